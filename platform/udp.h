// udp.h: IPv4 UDP for the server browser: sockets bound to the any-address, broadcast, names
// resolved to IPv4 addresses only, and a receive that waits until a deadline. Whom a reply is
// taken from, and with which sentence a failure is told, is the callers' business.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct Ipv4Endpoint {
  std::array<std::uint8_t, 4> address{};  // most significant byte first
  std::uint16_t port = 0;

  bool operator==(const Ipv4Endpoint&) const = default;
};

// Dotted decimal, ":" and the port in decimal: "10.0.0.5:27015".
std::string endpoint_text(const Ipv4Endpoint& endpoint);

// An open UDP socket, closed when dropped.
class UdpSocket {
 public:
  explicit UdpSocket(int descriptor) : descriptor_(descriptor) {}
  UdpSocket(UdpSocket&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  UdpSocket& operator=(UdpSocket&&) = delete;
  ~UdpSocket();

  int get() const { return descriptor_; }

 private:
  int descriptor_ = -1;
};

// Bound to 0.0.0.0 with a port the system picks; nothing when the system refuses.
std::optional<UdpSocket> bind_any_udp();

[[nodiscard]] bool allow_broadcast(const UdpSocket& socket);

// The first address the system's name resolution gives. Only IPv4 answers are asked for: the
// socket is IPv4, and an IPv6 first answer would make every send fail.
std::optional<Ipv4Endpoint> resolve_ipv4(const std::string& host, std::uint16_t port);

[[nodiscard]] bool send_datagram(const UdpSocket& socket, const Ipv4Endpoint& to,
                                 std::string_view bytes);

struct ReceivedDatagram {
  Ipv4Endpoint sender;
  std::size_t size = 0;    // bytes placed in the buffer
  bool truncated = false;  // the datagram was longer than the buffer; the rest is lost
};

// One datagram from anyone, waiting at most until `deadline`. Nothing on time-out or error.
std::optional<ReceivedDatagram> receive_datagram(const UdpSocket& socket, std::span<char> buffer,
                                                 std::chrono::steady_clock::time_point deadline);
