/*
 * Runs a scripted UDP server on a single thread, with helpers for ordering and counting work
 * across several of them. serve() waits on the socket and a stop event, notes the sender, records
 * the datagram and runs the script, which answers through reply() and waits through pause(). The
 * mutex guards the record and the stop flag, which other threads touch; the sender's address is
 * used by the peer's thread alone.
 */
#include "tests/peers/udp_peer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

int bind_loopback_udp(std::uint16_t port = 0) {
  const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) throw std::runtime_error("stand-in: no UDP socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // A port already in use ends here with an exception, and the descriptor is closed first because
  // no object owns it yet.
  if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(descriptor);
    throw std::runtime_error("stand-in: cannot bind 127.0.0.1");
  }
  return descriptor;
}

std::uint16_t bound_port(int descriptor) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

}  // namespace

UdpPeer::UdpPeer(Script script, std::uint16_t port)
    : script_(std::move(script)),
      socket_(bind_loopback_udp(port)),
      second_socket_(bind_loopback_udp()),
      stop_event_(::eventfd(0, EFD_CLOEXEC)),
      port_(bound_port(socket_)) {
  // Started in the body, when the members that serve() uses, the mutex and the condition among
  // them, already exist.
  thread_ = std::thread([this] { serve(); });
}

// The thread may be waiting in either of two places, so it is woken twice: the condition ends a
// pause() inside the script, the event ends the poll in serve(). The descriptors are closed only
// after the join.
UdpPeer::~UdpPeer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  const std::uint64_t one = 1;
  (void)!::write(stop_event_, &one, sizeof one);
  thread_.join();
  ::close(socket_);
  ::close(second_socket_);
  ::close(stop_event_);
}

std::string UdpPeer::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> UdpPeer::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void UdpPeer::reply(const PeerReply& reply) {
  const int from = reply.from == ReplySocket::Own ? socket_ : second_socket_;
  ::sendto(from, reply.bytes.data(), reply.bytes.size(), 0,
           reinterpret_cast<const sockaddr*>(&sender_), sizeof sender_);
}

bool UdpPeer::pause(std::chrono::milliseconds time) {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for returns the flag, so a full wait gives true and a stop gives false, at once if the
  // peer was already stopping.
  return !stopping_changed_.wait_for(lock, time, [this] { return stopping_; });
}

void UdpPeer::serve() {
  // Larger than any datagram the launcher may send, so an overlong request is seen whole.
  std::array<char, 65536> buffer;
  for (;;) {
    std::array<pollfd, 2> waiting{{{socket_, POLLIN, 0}, {stop_event_, POLLIN, 0}}};
    if (::poll(waiting.data(), waiting.size(), -1) < 0) continue;
    // Looked at before the socket, so datagrams still queued at a stop are neither recorded nor
    // answered.
    if (waiting[1].revents != 0) return;
    socklen_t sender_size = sizeof sender_;
    const ssize_t length = ::recvfrom(socket_, buffer.data(), buffer.size(), 0,
                                      reinterpret_cast<sockaddr*>(&sender_), &sender_size);
    if (length < 0) continue;
    std::string datagram(buffer.data(), static_cast<std::size_t>(length));
    {
      // The lock ends before the script runs: pause() and received() take the same mutex, which is
      // not recursive, and would deadlock.
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(datagram);
    }
    script_(*this, datagram);
  }
}

void Gate::open() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_ = true;
  }
  opened_changed_.notify_all();
}

bool Gate::wait(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A gate opened before the call lets the caller through without waiting, since the flag is never
  // cleared.
  return opened_changed_.wait_for(lock, limit, [this] { return opened_; });
}

void ConcurrencyGauge::enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counting and comparing under one lock keeps the peak exact: enter, enter, leave, enter gives
  // 2.
  most_ = std::max(most_, ++now_);
}

void ConcurrencyGauge::leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  --now_;
}

int ConcurrencyGauge::most() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return most_;
}
