// server_address.h: the one reader of "host:port" server addresses, for master and game servers
// alike, and the cleaning of a one-line text a form sends. Probing servers is master_query.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

struct ServerAddress {
  std::string host;
  std::uint16_t port = 0;
};

// Splits at the last ":"; the text is taken as it is, not trimmed. The error sentences name the
// master server for game-server addresses too.
Result<ServerAddress> parse_server_address(std::string_view text);

// Drops every control character (U+0000-U+001F, U+007F-U+009F), keeps the first `limit` characters
// of what remains, then trims white space at both ends. Bytes that are not UTF-8 become U+FFFD.
std::string clean_text(std::string_view text, std::size_t limit);
