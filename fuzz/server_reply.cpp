// The readers of what servers send, on any datagram: the game server's information reply and the
// master server's page. Whatever arrives, the record is one the command bridge can carry, its texts
// cleaned and bounded, its counts bytes of the reply, and every listed address a record of the
// page.
#include <charconv>
#include <string>

#include <nlohmann/json.hpp>

#include "core/servers/master_query.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kAddress = "Game.example:27015";
constexpr std::uint32_t kPing = 42;
constexpr std::size_t kMostTextBytes = 160;
constexpr std::size_t kMasterHeaderSize = 6;
constexpr std::size_t kRecordSize = 6;

// Unicode White_Space, the set the cleaned texts are trimmed of.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The scalar values of text the bridge accepted as UTF-8.
std::u32string scalar_values(std::string_view text) {
  std::u32string values;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      value = value << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    values += value;
    at += length;
  }
  return values;
}

// How many scalar values a reply's text holds: present ones are checked on the way.
std::size_t checked_text(const std::optional<std::string>& text) {
  if (!text) return 0;
  require(!text->empty(), "an empty text is null");
  require(text->find('\0') == std::string::npos, "a text stops at its NUL");
  const std::u32string values = scalar_values(*text);
  require(values.size() <= kMostTextBytes, "a text holds at most one character per reply byte");
  require(!is_white_space(values.front()) && !is_white_space(values.back()),
          "a text is trimmed at both ends");
  return values.size();
}

void check_info_reply(std::string_view reply) {
  const ServerInfo info = read_server_info_reply(kAddress, kPing, reply);
  require(info.address == kAddress && info.online && info.ping_ms == kPing,
          "any reply is the server online, with its address as given and the ping");
  // Throws on text that is not UTF-8.
  const std::string json = nlohmann::ordered_json(info).dump();
  require(!json.empty(), "the record crosses the bridge");

  if (!info.players) {
    require(!info.max_players && !info.name && !info.map && !info.game,
            "an unreadable reply gives nothing but the ping");
    return;
  }
  require(info.max_players.has_value(), "both counts are read together");
  require(*info.players <= 0xFF && *info.max_players <= 0xFF, "each count is one byte");
  require(reply.starts_with("\xFF\xFF\xFF\xFF"sv), "only a reply of the protocol is read");
  const char layout = reply[4];
  require(layout == 'm' || layout == 'I', "only the two layouts are read");
  // Header, type, then for "m" five strings; for "I" the protocol byte, four strings and the
  // application id; two count bytes at the end. Each character came from at least one byte.
  const std::size_t fixed = layout == 'm' ? 5 + 5 + 2 : 6 + 4 + 2 + 2;
  const std::size_t characters = checked_text(info.name) + checked_text(info.map) +
                                 checked_text(info.game);
  require(reply.size() >= fixed + characters, "the record is no more than the reply holds");

  const ServerInfo longer = read_server_info_reply(kAddress, kPing, std::string(reply) +
                                                                         std::string(reply));
  require(longer.name == info.name && longer.map == info.map && longer.game == info.game &&
              longer.players == info.players && longer.max_players == info.max_players,
          "bytes after the counts change nothing");
}

// "a.b.c.d:port" in decimal without sign or leading zeros, as the six bytes of its record.
std::optional<std::string> record_of(std::string_view text) {
  std::string record;
  for (std::size_t part = 0; part < 5; ++part) {
    const char end = part < 3 ? '.' : part == 3 ? ':' : '\0';
    const std::size_t stop = end == '\0' ? text.size() : text.find(end);
    if (stop == std::string_view::npos) return std::nullopt;
    const std::string_view digits = text.substr(0, stop);
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    unsigned value = 0;
    const auto [next, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || next != digits.data() + digits.size()) return std::nullopt;
    if (value > (part < 4 ? 0xFFu : 0xFFFFu)) return std::nullopt;
    if (part == 4) record += static_cast<char>(value >> 8);
    record += static_cast<char>(value & 0xFF);
    text.remove_prefix(end == '\0' ? stop : stop + 1);
  }
  return record;
}

void check_master_page(std::string_view reply) {
  const MasterPage page = read_master_page(reply);
  const std::size_t whole_records =
      reply.size() < kMasterHeaderSize ? 0 : (reply.size() - kMasterHeaderSize) / kRecordSize;
  require(page.addresses.size() <= whole_records, "only whole records are read");
  constexpr std::string_view kZeroRecord = "\0\0\0\0\0\0"sv;
  for (std::size_t k = 0; k < page.addresses.size(); ++k) {
    const auto record = record_of(page.addresses[k]);
    require(record.has_value(), "an address is dotted decimal, a colon and the port");
    require(*record == reply.substr(kMasterHeaderSize + k * kRecordSize, kRecordSize),
            "the addresses are the page's records in order");
    require(*record != kZeroRecord, "the all-zero record is no address");
  }
  if (page.addresses.size() < whole_records) {
    require(reply.substr(kMasterHeaderSize + page.addresses.size() * kRecordSize, kRecordSize) ==
                kZeroRecord,
            "only the all-zero record stops a page early");
  }
  if (whole_records == 0) {
    require(page.ends_list, "a page without a record ends the list");
  } else {
    require(page.ends_list == reply.ends_with(kZeroRecord), "six zero bytes at the end end it");
  }
  const std::string json = nlohmann::ordered_json(page.addresses).dump();
  require(!json.empty(), "the addresses cross the bridge");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  check_info_reply(reply);
  check_master_page(reply);
  return 0;
}
