// master_server_peer.h: a scriptable master server on loopback. It holds a list of game-server
// addresses and answers each well-formed request (message type "1", region FF, seed and filter,
// each ended by a zero byte, nothing after) with the records that follow the seed; a request of
// any other form, or with a seed it never sent, goes unanswered.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tests/peers/udp_peer.h"

struct MasterBehaviour {
  // The list: master_list_address(1) ... master_list_address(servers).
  std::size_t servers = 0;
  // When not empty, the list instead, in this order.
  std::vector<std::string> list{};
  std::size_t records_per_page = 249;  // a full 1500-byte datagram
  // The list closes with the all-zero record, on the last page or, when that is full, on a page
  // of its own. Without it, asking past the end gets a reply of the header alone.
  bool end_mark = true;
  // The request of this number (from 1) goes unanswered.
  std::optional<std::size_t> silent_on_request{};
  // When not empty, these are sent instead, one per well-formed request in turn; later requests
  // go unanswered.
  std::vector<std::string> scripted_replies{};
  ReplySocket from = ReplySocket::Own;
  // Holds each reply until this is open (waiting at most `wait_limit`): a master that is slow to
  // answer for as long as a test needs.
  Gate* waits_for = nullptr;
  std::chrono::milliseconds wait_limit = std::chrono::seconds(2);
  // 0: a port the system picks.
  std::uint16_t port = 0;
};

class MasterServerPeer {
 public:
  explicit MasterServerPeer(MasterBehaviour behaviour);

  std::string address() const { return peer_.address(); }
  std::vector<std::string> received() const { return peer_.received(); }

 private:
  void answer(UdpPeer& peer, const std::string& request);
  std::optional<std::string> page_after(const std::string& seed) const;

  MasterBehaviour behaviour_;
  std::vector<std::string> list_;
  std::size_t requests_ = 0;
  std::size_t well_formed_ = 0;
  UdpPeer peer_;  // last: its thread stops before the rest goes
};

// Server `index` (from 1) of a stand-in's list: "10.B.C.D:27015" with B.C.D the index in bytes.
std::string master_list_address(std::size_t index);
std::vector<std::string> master_list(std::size_t first, std::size_t last);

// The bytes of one page: the reply header and a record per address ("a.b.c.d:port" texts).
std::string master_reply(const std::vector<std::string>& addresses);
