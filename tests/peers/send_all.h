// send_all.h: the whole of a reply written to a TCP connection, for the HTTP peers. A client that
// went away ends it (no SIGPIPE).
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <string_view>

inline bool send_all(int connection, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}
