// master_query.h: the server browser's talk with servers over UDP: the information probe of one
// game server, the probe of many at once, the master server's list of addresses and the search
// of the local network. Reading "host:port" is server_address.h's; the commands' arms are in
// app/commands/servers.h. Replies are taken only from the address a request went to.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

// What one probe learned. A default record is the entry of a probe that ended abnormally.
struct ServerInfo {
  std::string address;  // as handed to the probe, not normalised
  bool online = false;  // any reply came back
  std::optional<std::uint32_t> ping_ms{};
  std::optional<std::string> name{};
  std::optional<std::string> map{};
  std::optional<std::uint32_t> players{};
  std::optional<std::uint32_t> max_players{};
  std::optional<std::string> game{};
};

void to_json(nlohmann::ordered_json& json, const ServerInfo& info);

// What probe_server makes of a reply that is not a challenge: the full record when it reads as
// either layout of the information reply, else online with nothing but the ping. Apart from the
// socket, so that any bytes a server may send can be tried on it.
ServerInfo read_server_info_reply(std::string_view address, std::uint32_t ping_ms,
                                  std::string_view reply);

constexpr std::chrono::milliseconds kProbeReceiveTimeout{800};
constexpr std::chrono::milliseconds kMasterReceiveTimeout{1200};

// Never fails: a bad address or no reply is the offline shape; a reply that cannot be read, or a
// challenge that is not followed through, is online with nothing but the ping.
ServerInfo probe_server(std::string_view address,
                        std::chrono::milliseconds receive_timeout = kProbeReceiveTimeout);

// Trims the addresses, drops empty ones and repeats (ASCII letter case ignored), keeps the first
// 48 and probes them with six probes in flight at any time. One entry per kept address, in their
// order.
std::vector<ServerInfo> probe_servers(
    const std::vector<std::string>& addresses,
    std::chrono::milliseconds receive_timeout = kProbeReceiveTimeout);

// One reply page of the master server: its records as "a.b.c.d:port" up to the all-zero one, and
// whether its last six bytes are zero, the end of the list. The header is the caller's to check;
// a datagram too short for one record holds none and ends the list. Apart from the socket, for
// the same reason as read_server_info_reply.
struct MasterPage {
  std::vector<std::string> addresses;
  bool ends_list = false;
};
MasterPage read_master_page(std::string_view reply);

// The addresses the master server lists for `list`, page by page, in its order, repeats kept.
// A failure on any page is the answer, whatever earlier pages gave.
Result<std::vector<std::string>> query_master_servers(
    std::string_view master, std::string_view list,
    std::chrono::milliseconds receive_timeout = kMasterReceiveTimeout);

struct LanDiscovery {
  // Where the information request goes; a target that cannot be reached is passed over.
  std::vector<std::string> targets = {"255.255.255.255:27015", "127.0.0.1:27015"};
  // Listening ends when the network stays quiet this long...
  std::chrono::milliseconds receive_timeout{400};
  // ...or at this point, since datagrams that are not answers do not end it.
  std::chrono::milliseconds deadline{2000};
};

// The senders that answered, as "a.b.c.d:port", in the order of their first answer, at most 32.
Result<std::vector<std::string>> discover_lan_servers(const LanDiscovery& discovery = {});
