/*
 * Talks to game and master servers over UDP and turns their datagrams into server records or
 * address lists. A probe sends the information request, follows one challenge if it gets one, and
 * hands the last reply to a parser that touches no socket; many probes run side by side on a few
 * threads, with results stored by index. The master query loops, using the last address of one
 * page as the seed of the next request. The local search sends to several targets and gathers
 * senders until the network goes quiet. Replies are views into a receive buffer, so text is copied
 * out before the next receive.
 */
#include "core/servers/master_query.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/text.h"
#include "base/threads.h"
#include "core/servers/server_address.h"
#include "platform/udp.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::string_view_literals;

constexpr std::string_view kReplyHeader = "\xFF\xFF\xFF\xFF"sv;
// The sv suffix takes the length from the literal, so the closing zero byte is part of the
// request; a view made from a plain char pointer would stop before it.
constexpr std::string_view kInfoRequest = "\xFF\xFF\xFF\xFFTSource Engine Query\0"sv;
constexpr std::size_t kProbeBufferSize = 1400;
constexpr std::size_t kReplyStringLimit = 160;
constexpr std::size_t kChallengeReplySize = 9;

constexpr std::size_t kMostProbedAddresses = 48;
constexpr std::size_t kProbesAtOnce = 6;

constexpr std::string_view kFirstSeed = "0.0.0.0:0";
constexpr std::string_view kMasterReplyHeader = "\xFF\xFF\xFF\xFF\x66\x0A"sv;
// A full buffer holds 249 records after the header: 6 + 249 * 6 = 1500.
constexpr std::size_t kMasterBufferSize = 1500;
constexpr std::size_t kMasterRecordSize = 6;
constexpr std::size_t kMostMasterPages = 40;
constexpr std::string_view kMasterSilent = "Мастер-сервер не ответил";

constexpr std::size_t kLanBufferSize = 1400;
constexpr std::size_t kMostLanAnswers = 32;

// Plain char may be signed, so FF could widen to -1 and spoil counts and ports; the cast keeps 0
// to 255. The caller checks that `at` is inside.
std::uint8_t byte_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]);
}

// Waits for the reply of `server` until the time-out. Datagrams from anyone else are dropped and
// the wait goes on: a stranger must not be able to answer for the server, nor cut its answer off.
// A reply longer than the buffer counts as none.
std::optional<std::string_view> receive_reply(const UdpSocket& socket, const Ipv4Endpoint& server,
                                              std::span<char> buffer,
                                              std::chrono::milliseconds timeout) {
  // Fixed once before the loop, so dropped datagrams use up the wait instead of renewing it.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto datagram = receive_datagram(socket, buffer, deadline);
    if (!datagram) return std::nullopt;
    if (datagram->sender != server) continue;
    if (datagram->truncated) return std::nullopt;
    // A view into the caller's buffer, valid until the next receive into it.
    return std::string_view(buffer.data(), datagram->size);
  }
}

// Sends to the first address the server's name gives now; names are resolved before every send.
std::optional<Ipv4Endpoint> send_to_server(const UdpSocket& socket, const ServerAddress& server,
                                           std::string_view request) {
  const auto endpoint = resolve_ipv4(server.host, server.port);
  if (!endpoint || !send_datagram(socket, *endpoint, request)) return std::nullopt;
  // The caller passes this endpoint to receive_reply, which compares senders with it; a name may
  // resolve differently on the next send.
  return endpoint;
}

struct ReplyString {
  std::string text;
  std::size_t next = 0;  // just past its NUL
};

// Reads the zero-ended string at `at`. With no zero byte left, or more than 160 bytes before it,
// the whole reply counts as unreadable; an `at` past the end also finds none, so a cut-off reply
// stops here.
std::optional<ReplyString> read_reply_string(std::string_view reply, std::size_t at) {
  const std::size_t nul = reply.find('\0', at);
  if (nul == std::string_view::npos || nul - at > kReplyStringLimit) return std::nullopt;
  return ReplyString{std::string(trim(to_display_text(reply.substr(at, nul - at)))), nul + 1};
}

// Owns its strings, so it outlives the receive buffer.
struct InfoReply {
  std::string name;
  std::string map;
  std::string game;
  std::uint8_t players = 0;
  std::uint8_t max_players = 0;
};

// Layout "m" reads address, name, map, folder and game; layout "I" has a protocol byte first,
// no address, and the two-byte application id between the strings and the player counts.
std::optional<InfoReply> parse_info_reply(std::string_view reply) {
  if (reply.size() < 6 || !reply.starts_with(kReplyHeader)) return std::nullopt;
  const char layout = reply[4];
  if (layout != 'm' && layout != 'I') return std::nullopt;
  // Byte 4 is the layout letter, so strings start at 5 for "m"; "I" has the protocol byte at 5 and
  // starts at 6.
  std::size_t at = layout == 'm' ? 5 : 6;
  std::vector<std::string> strings;
  const std::size_t count = layout == 'm' ? 5 : 4;
  while (strings.size() < count) {
    auto read = read_reply_string(reply, at);
    if (!read) return std::nullopt;
    strings.push_back(std::move(read->text));
    at = read->next;
  }
  // Dropping the address gives both layouts the same order: name 0, map 1, folder 2, game 3.
  if (layout == 'm') strings.erase(strings.begin());
  if (layout == 'I') at += 2;
  // Both count bytes must be present: with `at` 50 the reply needs at least 52 bytes.
  if (at + 1 >= reply.size()) return std::nullopt;
  return InfoReply{std::move(strings[0]), std::move(strings[1]), std::move(strings[3]),
                   byte_at(reply, at), byte_at(reply, at + 1)};
}

// Nine bytes are the header, the letter "A" and the four challenge bytes that probe_server sends
// back.
bool is_challenge(std::string_view reply) {
  return reply.size() >= kChallengeReplySize && reply.starts_with(kReplyHeader) && reply[4] == 'A';
}

ServerInfo offline_server_info(std::string_view address) {
  ServerInfo offline;
  offline.address = address;
  return offline;
}

ServerInfo answered_server_info(std::string_view address, std::uint32_t ping_ms) {
  ServerInfo answered = offline_server_info(address);
  answered.online = true;
  answered.ping_ms = ping_ms;
  return answered;
}

std::optional<std::string> unless_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

ServerInfo build_server_info(std::string_view address, std::uint32_t ping_ms, InfoReply info) {
  ServerInfo built = answered_server_info(address, ping_ms);
  built.name = unless_empty(std::move(info.name));
  built.map = unless_empty(std::move(info.map));
  built.players = info.players;
  built.max_players = info.max_players;
  built.game = unless_empty(std::move(info.game));
  return built;
}

std::uint32_t milliseconds_since(Clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // Clamped, since a plain cast would wrap a huge value to a small ping. The template argument is
  // spelled out because the two operands may differ in type.
  return static_cast<std::uint32_t>(std::min<std::chrono::milliseconds::rep>(
      elapsed.count(), std::numeric_limits<std::uint32_t>::max()));
}

void probe_thread_main(std::string_view address, std::chrono::milliseconds receive_timeout,
                       ServerInfo& slot) noexcept {
  try {
    slot = probe_server(address, receive_timeout);
  } catch (...) {
    // An exception leaving this noexcept function would end the process, so it becomes a default
    // record, whose address is empty as well.
    slot = ServerInfo{};
  }
}

// The limit counts kept addresses, so blanks and repeats do not use it up: " a:1 ", "", "A:1",
// "b:2" gives "a:1", "b:2". The first spelling wins.
std::vector<std::string> keep_probed_addresses(const std::vector<std::string>& addresses) {
  std::vector<std::string> kept;
  for (const std::string& address : addresses) {
    if (kept.size() == kMostProbedAddresses) break;
    const std::string_view trimmed = trim(address);
    if (trimmed.empty()) continue;
    const bool repeated = std::any_of(kept.begin(), kept.end(), [&](const std::string& earlier) {
      return equals_ignoring_ascii_case(earlier, trimmed);
    });
    if (!repeated) kept.emplace_back(trimmed);
  }
  return kept;
}

// Matching is exact and case-sensitive; a name not listed here, the empty one included, gets the
// game directory filter.
std::string_view master_filter(std::string_view list) {
  if (list == "menu" || list == "gamemenu" || list == "game_menu") return "\\list\\gamemenu";
  if (list == "favorite" || list == "favorites") return "\\list\\favorites";
  return "\\gamedir\\cstrike";
}

// Message type "1", region FF (all), the seed and the filter, each ended by a zero byte.
std::string master_request(std::string_view seed, std::string_view filter) {
  std::string request = "1\xFF";
  request.append(seed);
  request += '\0';
  request.append(filter);
  request += '\0';
  return request;
}

// Any datagram of the query protocol: a challenge counts as an answer too.
bool is_lan_answer(const ReceivedDatagram& datagram, std::string_view bytes) {
  return !datagram.truncated && bytes.size() >= 5 && bytes.starts_with(kReplyHeader);
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const ServerInfo& info) {
  // An absent value is written as null, so the object has the same keys whether or not the server
  // answered.
  const auto or_null = [](const auto& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  json = nlohmann::ordered_json::object();
  json["address"] = info.address;
  json["online"] = info.online;
  json["pingMs"] = or_null(info.ping_ms);
  json["name"] = or_null(info.name);
  json["map"] = or_null(info.map);
  json["players"] = or_null(info.players);
  json["maxPlayers"] = or_null(info.max_players);
  json["game"] = or_null(info.game);
}

ServerInfo read_server_info_reply(std::string_view address, std::uint32_t ping_ms,
                                  std::string_view reply) {
  auto info = parse_info_reply(reply);
  if (!info) return answered_server_info(address, ping_ms);
  return build_server_info(address, ping_ms, std::move(*info));
}

// Whole six-byte records from byte 6 on, up to the all-zero one.
MasterPage read_master_page(std::string_view reply) {
  MasterPage page;
  if (reply.size() < kMasterReplyHeader.size() + kMasterRecordSize) {
    page.ends_list = true;
    return page;
  }
  for (std::size_t at = kMasterReplyHeader.size(); at + kMasterRecordSize <= reply.size();
       at += kMasterRecordSize) {
    Ipv4Endpoint record;
    for (std::size_t i = 0; i < record.address.size(); ++i) {
      record.address[i] = byte_at(reply, at + i);
    }
    // High byte first: 69 87 in hex is 105 * 256 + 135 = 27015.
    record.port = static_cast<std::uint16_t>(byte_at(reply, at + 4) << 8 | byte_at(reply, at + 5));
    if (record == Ipv4Endpoint{}) break;
    page.addresses.push_back(endpoint_text(record));
  }
  // The length check above leaves at least 12 bytes, so this cannot start before the reply. It
  // looks at the raw last six bytes, apart from where the loop stopped.
  const std::string_view tail = reply.substr(reply.size() - kMasterRecordSize);
  page.ends_list = std::all_of(tail.begin(), tail.end(), [](char c) { return c == '\0'; });
  return page;
}

ServerInfo probe_server(std::string_view address, std::chrono::milliseconds receive_timeout) {
  const auto server = parse_server_address(address);
  if (!server) return offline_server_info(address);
  // A socket of its own keeps this probe's replies apart from those of probes running at the same
  // time.
  const auto socket = bind_any_udp();
  if (!socket) return offline_server_info(address);
  // The ping includes the name resolution.
  const auto start = Clock::now();
  const auto endpoint = send_to_server(*socket, *server, kInfoRequest);
  if (!endpoint) return offline_server_info(address);
  std::array<char, kProbeBufferSize> buffer;
  auto reply = receive_reply(*socket, *endpoint, buffer, receive_timeout);
  if (!reply) return offline_server_info(address);
  // Taken after the first reply, so a challenge round does not add to the ping.
  const std::uint32_t ping_ms = milliseconds_since(start);

  if (is_challenge(*reply)) {
    // The four challenge bytes are copied into a new string here, before the second receive
    // overwrites the buffer `reply` points into.
    const std::string challenged = std::string(kInfoRequest).append(reply->substr(5, 4));
    const auto again = send_to_server(*socket, *server, challenged);
    if (!again) return answered_server_info(address, ping_ms);
    reply = receive_reply(*socket, *again, buffer, receive_timeout);
    if (!reply) return answered_server_info(address, ping_ms);
  }
  // A second challenge is not followed: its letter "A" is neither layout, so it reads as online
  // with only the ping.
  return read_server_info_reply(address, ping_ms, *reply);
}

std::vector<ServerInfo> probe_servers(const std::vector<std::string>& addresses,
                                      std::chrono::milliseconds receive_timeout) {
  const std::vector<std::string> kept = keep_probed_addresses(addresses);
  // Sized before the threads start, so the slots never move; an index goes to one worker, which
  // writes that slot alone.
  std::vector<ServerInfo> results(kept.size());
  // A window of six, not waves of six: each worker takes the next address as soon as its probe
  // ends, so one slow server holds up only its own slot.
  ItemQueue items(kept.size());
  const auto work = [&]() noexcept {
    while (const auto i = items.take()) probe_thread_main(kept[*i], receive_timeout, results[*i]);
  };
  // Three addresses ask for three threads, an empty list for none. The workers use locals by
  // reference, so they must have finished before this function returns.
  run_on_threads(std::min(kProbesAtOnce, kept.size()), work);
  return results;
}

Result<std::vector<std::string>> query_master_servers(std::string_view master,
                                                      std::string_view list,
                                                      std::chrono::milliseconds receive_timeout) {
  const auto server = parse_server_address(master);
  if (!server) return server.error();
  const std::string_view filter = master_filter(list);
  const auto socket = bind_any_udp();
  if (!socket) return CoreError{"Не удалось открыть UDP для мастер-сервера"};

  std::vector<std::string> gathered;
  std::string seed(kFirstSeed);
  std::array<char, kMasterBufferSize> buffer;
  // Counting from 1 means at most 40 requests, which bounds a master that never sends the closing
  // zero record.
  for (std::size_t page_count = 1;; ++page_count) {
    const auto endpoint = send_to_server(*socket, *server, master_request(seed, filter));
    if (!endpoint) return CoreError{std::string(kMasterSilent)};
    const auto reply = receive_reply(*socket, *endpoint, buffer, receive_timeout);
    if (!reply) return CoreError{std::string(kMasterSilent)};
    if (!reply->starts_with(kMasterReplyHeader)) {
      return CoreError{"Некорректный ответ мастер-сервера"};
    }
    if (reply->size() < kMasterReplyHeader.size() + kMasterRecordSize) return gathered;
    MasterPage page = read_master_page(*reply);
    // Must come before back(), which is undefined on an empty vector. A page that opens with the
    // zero record ends here.
    if (page.addresses.empty()) return gathered;
    // Copied before the move below, which leaves the page's strings unspecified. The next request
    // asks for what follows this address.
    seed = page.addresses.back();
    gathered.insert(gathered.end(), std::make_move_iterator(page.addresses.begin()),
                    std::make_move_iterator(page.addresses.end()));
    if (page.ends_list || page_count == kMostMasterPages) return gathered;
  }
}

Result<std::vector<std::string>> discover_lan_servers(const LanDiscovery& discovery) {
  const auto socket = bind_any_udp();
  if (!socket) return CoreError{"Не удалось открыть UDP для локальной сети"};
  if (!allow_broadcast(*socket)) return CoreError{"Широковещательный запрос недоступен"};
  for (const std::string& target : discovery.targets) {
    if (const auto address = parse_server_address(target)) {
      send_to_server(*socket, *address, kInfoRequest);
    }
  }

  const auto deadline = Clock::now() + discovery.deadline;
  std::vector<std::string> found;
  std::array<char, kLanBufferSize> buffer;
  while (found.size() < kMostLanAnswers) {
    // The quiet wait restarts after a datagram but never passes the deadline: with the defaults,
    // one arriving at 1800 ms leaves 200 ms, not 400.
    const auto quiet_until = std::min(Clock::now() + discovery.receive_timeout, deadline);
    const auto datagram = receive_datagram(*socket, buffer, quiet_until);
    if (!datagram) break;
    // Anyone on the network can send anything here: a datagram that is no answer is passed
    // over instead of ending the search for everyone else.
    if (!is_lan_answer(*datagram, std::string_view(buffer.data(), datagram->size))) continue;
    std::string sender = endpoint_text(datagram->sender);
    // A server reached by more than one request may answer repeatedly; repeats do not count
    // towards the 32.
    if (std::find(found.begin(), found.end(), sender) == found.end()) {
      found.push_back(std::move(sender));
    }
  }
  return found;
}
