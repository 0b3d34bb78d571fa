// udp_peer.h: the base of the loopback UDP stand-ins: a socket on 127.0.0.1 with a port the
// system picks, one thread that records every datagram and hands it to the stand-in's script,
// and a second socket for replies that must come from another port. It shares no code with the
// launcher, so what it accepts is an independent reading of the protocol.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <netinet/in.h>

enum class ReplySocket { Own, Second };

struct PeerReply {
  std::string bytes;
  ReplySocket from = ReplySocket::Own;
};

class UdpPeer {
 public:
  // Runs on the peer's thread, once per datagram, in arrival order.
  using Script = std::function<void(UdpPeer& peer, const std::string& datagram)>;

  // `port` 0 lets the system pick one; the second socket always gets a picked port.
  explicit UdpPeer(Script script, std::uint16_t port = 0);
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;
  ~UdpPeer();

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:PORT".
  std::string address() const;
  // Every datagram received so far, in order.
  std::vector<std::string> received() const;

  // For the script: answers the sender of the datagram being handled.
  void reply(const PeerReply& reply);
  // For the script: waits, and says false as soon as the peer is stopping.
  bool pause(std::chrono::milliseconds time);

 private:
  void serve();

  Script script_;
  int socket_ = -1;
  int second_socket_ = -1;
  int stop_event_ = -1;
  std::uint16_t port_ = 0;
  sockaddr_in sender_{};

  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::vector<std::string> received_;
  std::thread thread_;
};

// Opened once, by one stand-in, and awaited by another: orders replies across stand-ins.
class Gate {
 public:
  void open();
  // False when the gate stayed shut for the whole limit.
  bool wait(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable opened_changed_;
  bool opened_ = false;
};

// Shared by stand-ins: how many requests they were answering at one moment, at most.
class ConcurrencyGauge {
 public:
  void enter();
  void leave();
  int most() const;

 private:
  mutable std::mutex mutex_;
  int now_ = 0;
  int most_ = 0;
};
