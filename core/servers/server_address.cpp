/*
 * Splits "host:port" into a checked host and a port number, and cleans one-line text for storing
 * or showing. The address reader takes the port after the last colon and refuses the whole text if
 * either half is bad, so a returned address has a non-empty host and a port from 1 to 65535.
 */
#include "core/servers/server_address.h"

#include <algorithm>
#include <optional>

#include "base/text.h"

namespace {

constexpr std::size_t kHostLimit = 253;

bool is_host_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

// Letters, digits, dots and hyphens only: an IPv6 literal, a blank or a second colon is refused.
bool is_valid_host(std::string_view host) {
  return !host.empty() && host.size() <= kHostLimit && host.front() != '.' &&
         host.back() != '.' && host.find("..") == std::string_view::npos &&
         std::all_of(host.begin(), host.end(), is_host_byte);
}

// An optional "+", then decimal digits; leading zeros are allowed, 0 is not a port.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after every digit, so the value stays far below the 32-bit limit however long the
    // text is. "+0080" gives 80, "65536" is refused.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<ServerAddress> parse_server_address(std::string_view text) {
  // In "a:b:80" the host part is "a:b", which is_valid_host then refuses for its colon.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return CoreError{"Адрес мастер-сервера должен быть host:port"};
  }
  const std::string_view host = text.substr(0, colon);
  if (!is_valid_host(host)) return CoreError{"Некорректный адрес мастер-сервера"};
  const auto port = parse_port(text.substr(colon + 1));
  if (!port) return CoreError{"Некорректный порт мастер-сервера"};
  return ServerAddress{std::string(host), *port};
}

std::string clean_text(std::string_view text, std::size_t limit) {
  const std::string readable = to_display_text(text);
  std::string kept;
  kept.reserve(readable.size());
  for (std::size_t at = 0; at < readable.size();) {
    if (const std::size_t control = control_character_length(readable, at); control != 0) {
      at += control;
      continue;
    }
    kept += readable[at++];
  }
  // Cut comes before trim, so blanks at the start count towards the limit and the result may be
  // shorter than it.
  return std::string(trim(cut_to_scalar_values(kept, limit)));
}
