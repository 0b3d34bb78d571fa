/*
 * Wraps the IPv4 datagram calls of the socket API, with Ipv4Endpoint as the address form callers
 * see and sockaddr_in the form the system sees. A socket comes from bind_any_udp, may be allowed
 * to broadcast, and then sends and receives; sending to a name needs resolve_ipv4 first. Failures
 * come back as false or nothing, without the reason.
 */
#include "platform/udp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

sockaddr_in to_sockaddr(const Ipv4Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint.port);
  // Both sides hold the address most significant byte first, so it is copied as it stands; only
  // the port needs its byte order changed.
  std::memcpy(&address.sin_addr, endpoint.address.data(), endpoint.address.size());
  return address;
}

Ipv4Endpoint to_endpoint(const sockaddr_in& address) {
  Ipv4Endpoint endpoint;
  std::memcpy(endpoint.address.data(), &address.sin_addr, endpoint.address.size());
  endpoint.port = ntohs(address.sin_port);
  return endpoint;
}

// Whole milliseconds left, rounded up, so a wait never ends just before its deadline.
int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  // A passed deadline must give 0, which makes poll return at once; a negative time-out would make
  // it wait without end.
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // With 0.3 ms left this gives 1, where cutting the fraction off would give 0.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

std::string endpoint_text(const Ipv4Endpoint& endpoint) {
  std::string text;
  for (const std::uint8_t part : endpoint.address) {
    if (!text.empty()) text += '.';
    text += std::to_string(part);
  }
  return text + ":" + std::to_string(endpoint.port);
}

UdpSocket::~UdpSocket() {
  // A socket that was moved from holds -1, so the descriptor is closed once, by its last owner.
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::optional<UdpSocket> bind_any_udp() {
  // Owned from the start, so the early returns below close it.
  UdpSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  // The port stays zero, which asks the system to pick a free one.
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return std::nullopt;
  }
  return socket;
}

bool allow_broadcast(const UdpSocket& socket) {
  const int on = 1;
  // Without this option Linux refuses a send to a broadcast address.
  return ::setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

std::optional<Ipv4Endpoint> resolve_ipv4(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // The port goes in as service text, so the answer's sockaddr already carries it and to_endpoint
  // reads both parts back.
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return std::nullopt;
  }
  std::optional<Ipv4Endpoint> first;
  if (found != nullptr && found->ai_family == AF_INET) {
    first = to_endpoint(*reinterpret_cast<const sockaddr_in*>(found->ai_addr));
  }
  ::freeaddrinfo(found);
  return first;
}

bool send_datagram(const UdpSocket& socket, const Ipv4Endpoint& to, std::string_view bytes) {
  const sockaddr_in address = to_sockaddr(to);
  const ssize_t sent = ::sendto(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // An empty datagram counts as sent: 0 bytes out of 0.
  return sent >= 0 && static_cast<std::size_t>(sent) == bytes.size();
}

std::optional<ReceivedDatagram> receive_datagram(const UdpSocket& socket, std::span<char> buffer,
                                                 std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd waiting{socket.get(), POLLIN, 0};
    // The time left is worked out anew on each pass, so interruptions don't push the deadline
    // back. A deadline already passed still polls once and can pick up a waiting datagram.
    const int ready = ::poll(&waiting, 1, milliseconds_until(deadline));
    if (ready == 0) return std::nullopt;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    sockaddr_in sender{};
    socklen_t sender_size = sizeof sender;
    // MSG_TRUNC gives the datagram's real length, so one longer than the buffer is told apart.
    const ssize_t length = ::recvfrom(socket.get(), buffer.data(), buffer.size(),
                                      MSG_TRUNC | MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&sender), &sender_size);
    if (length < 0) {
      // Linux may report a datagram as ready and then drop it, for a bad checksum for instance.
      // MSG_DONTWAIT turns that into EAGAIN, and the wait goes back to poll, which keeps to the
      // deadline.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(length);
    // 1500 bytes arriving for a 1400-byte buffer give size 1400 and truncated true.
    return ReceivedDatagram{to_endpoint(sender), std::min(size, buffer.size()),
                            size > buffer.size()};
  }
}
