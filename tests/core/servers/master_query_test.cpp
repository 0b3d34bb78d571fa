#include "core/servers/master_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <memory>
#include <set>

#include "app/dispatcher.h"
#include "tests/peers/child_program.h"
#include "tests/peers/game_server_peer.h"
#include "tests/peers/master_server_peer.h"
#include "tests/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// For cases that end by waiting out a receive: short, since loopback answers take microseconds.
constexpr auto kQuick = 150ms;
// For cases where an answer must come: never the reason a test fails, and costs nothing.
constexpr auto kPatient = 3000ms;

// The request on the wire, written out byte by byte.
const std::string kInfoRequest = "\xFF\xFF\xFF\xFF" "TSource Engine Query\0"s;

// The address stays empty and the ping is 0 because neither is known when the case tables are
// built: `at` fills in the address later and `shown` evens out the ping.
ServerInfo full_info(const InfoFields& fields = {}) {
  return ServerInfo{"", true, 0, fields.name, fields.map, fields.players, fields.max_players,
                    fields.game};
}

// Online with a ping but no details: what a server gets when something came back that could not be
// read as a full info reply. kOffline differs from it in having no ping either.
const ServerInfo kAnswered{"", true, 0};
const ServerInfo kOffline{};

// The record as JSON with the ping's value left out: only whether there is one can be known.
std::string shown(ServerInfo info) {
  // A measured ping of, say, 3 becomes 0 and matches the 0 in the expected records, while a
  // missing ping stays null. A record that wrongly has or lacks a ping therefore still fails the
  // comparison.
  if (info.ping_ms) info.ping_ms = 0;
  return nlohmann::ordered_json(info).dump();
}

ServerInfo at(ServerInfo info, std::string address) {
  info.address = std::move(address);
  return info;
}

// Grows the reply with filler to an exact datagram size, to sit on either side of a receive limit.
// A size below the reply's own length would cut it instead.
std::string padded(std::string reply, std::size_t size) {
  reply.resize(size, 'x');
  return reply;
}

// The count must not exceed the reply's length: the subtraction is unsigned and would wrap to a
// huge size.
std::string without_last(std::string reply, std::size_t count) {
  reply.resize(reply.size() - count);
  return reply;
}

// Index 4 is the first byte after the four FF bytes, the one that tells the reply layouts apart.
std::string with_layout_byte(std::string reply, char layout) {
  reply[4] = layout;
  return reply;
}

InfoFields named(std::string name, std::string map = "de_dust2") {
  InfoFields fields;
  fields.name = std::move(name);
  fields.map = std::move(map);
  return fields;
}

// Wraps one reply without naming a socket, for the common case of a server that sends a single
// datagram from the port it was asked on.
std::vector<PeerReply> own(std::string reply) { return {PeerReply{std::move(reply)}}; }

}  // namespace

TEST(ProbeServer, EveryReplyShapeGivesItsServerInfo) {
  // 4 FF bytes, 20 characters of text and the closing zero make 25. The zero survives only through
  // the `s` suffix: a string built from a plain literal would stop before it.
  ASSERT_EQ(kInfoRequest.size(), 25u);
  // Zero and FF bytes: the challenge must go back exactly as it came.
  const std::string challenge = "\x00\xFF\x41\x0A"s;
  InfoFields extreme_counts;
  extreme_counts.players = 0;
  extreme_counts.max_players = 255;
  // Carries another name than the default reply, so accepting the stranger's datagram would show
  // up as a wrong name in the record.
  InfoFields impostor = named("Impostor");
  // Cases that end in silence set kQuick, since they always wait the timeout out; the others fall
  // back to kPatient. Byte strings such as "\xFF" "A" are split because A is a hex digit and would
  // otherwise be read as part of the escape.
  const struct {
    const char* name;
    GameServerBehaviour behaviour;
    ServerInfo expected;
    std::chrono::milliseconds timeout = kPatient;
  } kCases[] = {
      {"layout I at once", {own(info_reply(InfoLayout::I))}, full_info()},
      {"layout m at once", {own(info_reply(InfoLayout::M))}, full_info()},
      {"layout I after a challenge", {own(info_reply(InfoLayout::I)), challenge}, full_info()},
      {"layout m after a challenge", {own(info_reply(InfoLayout::M)), challenge}, full_info()},
      {"player counts are single bytes", {own(info_reply(InfoLayout::I, extreme_counts))},
       full_info(extreme_counts)},
      {"challenge, then silence", {{}, challenge}, kAnswered, kQuick},
      {"eight-byte challenge is read as an info reply",
       {own("\xFF\xFF\xFF\xFF" "A\x01\x02\x03")}, kAnswered},
      {"reply of 1400 bytes", {own(padded(info_reply(InfoLayout::I), 1400))}, full_info()},
      {"reply of 1401 bytes is a failed receive", {own(padded(info_reply(InfoLayout::I), 1401))},
       kOffline},
      {"layout m without the maxPlayers byte",
       {own(without_last(info_reply(InfoLayout::M), 8))}, kAnswered},
      {"layout I with the players byte last", {own(without_last(info_reply(InfoLayout::I), 14))},
       kAnswered},
      {"cut inside the name", {own(info_reply(InfoLayout::I).substr(0, 12))}, kAnswered},
      {"name of 160 bytes", {own(info_reply(InfoLayout::I, named(std::string(160, 'n'))))},
       full_info(named(std::string(160, 'n')))},
      {"name of 161 bytes", {own(info_reply(InfoLayout::M, named(std::string(161, 'n'))))},
       kAnswered},
      {"invalid UTF-8 shown replaced", {own(info_reply(InfoLayout::I, named("Caf\xE9 \xFF")))},
       full_info(named("Caf\uFFFD \uFFFD"))},
      {"white space trimmed", {own(info_reply(InfoLayout::I, named(" \u3000Arena\t")))},
       full_info(named("Arena"))},
      {"blank name and empty map are null", {own(info_reply(InfoLayout::I, named("   ", "")))},
       ServerInfo{"", true, 0, std::nullopt, std::nullopt, 7, 32, "Counter-Strike"}},
      {"another type byte", {own(with_layout_byte(info_reply(InfoLayout::I), 'D'))}, kAnswered},
      {"five bytes", {own("\xFF\xFF\xFF\xFF" "I")}, kAnswered},
      {"silent server", {}, kOffline, kQuick},
      {"reply from another port only", {{{info_reply(InfoLayout::I), ReplySocket::Second}}},
       kOffline, kQuick},
      {"a stranger first, then the server",
       {{{info_reply(InfoLayout::I, impostor), ReplySocket::Second},
         {info_reply(InfoLayout::I), ReplySocket::Own}}},
       full_info()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    GameServerPeer server(c.behaviour);
    EXPECT_EQ(shown(probe_server(server.address(), c.timeout)),
              shown(at(c.expected, server.address())));
    // The challenged request goes out only when the server asked for one.
    std::vector<std::string> requests = {kInfoRequest};
    // The second request is the whole first one with the challenge appended, here 25 + 4 = 29
    // bytes. The eight-byte challenge case sends its datagram as a plain reply and leaves
    // `challenge` unset, so it expects one request only: the client must not follow it up.
    if (c.behaviour.challenge) requests.push_back(kInfoRequest + *c.behaviour.challenge);
    EXPECT_EQ(server.received(), requests);
  }
}

// The record must carry the caller's text, not a normalised form: a port written as "+0" and the
// number reaches the server, yet comes back spelled the same way. Text that is no valid address is
// not an error but an offline record under that same text.
TEST(ProbeServer, KeepsTheAddressAsGivenAndResolvesNamesToIpv4) {
  GameServerPeer server({own(info_reply(InfoLayout::I))});
  const std::string port = std::to_string(server.port());
  const struct {
    const char* name;
    std::string address;
    ServerInfo expected;
  } kCases[] = {
      {"sign and leading zero in the port", "127.0.0.1:+0" + port, full_info()},
      {"a name", "localhost:" + port, full_info()},
      {"a blank in front is no address", " 127.0.0.1:" + port, kOffline},
      {"port zero", "127.0.0.1:0", kOffline},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(probe_server(c.address, kPatient)), shown(at(c.expected, c.address)));
  }
}

// Compares the dumped text rather than parsed values, because only the text shows member order.
// The second record leaves all but the address at their defaults and proves that absent values are
// written as null instead of being left out.
TEST(ServerInfoJson, MembersInOrderWithNulls) {
  EXPECT_EQ(nlohmann::ordered_json(ServerInfo{"a.lan:27015", true, 12, "Arena", "de_dust2", 3,
                                              16, "Counter-Strike"})
                .dump(),
            R"({"address":"a.lan:27015","online":true,"pingMs":12,"name":"Arena",)"
            R"("map":"de_dust2","players":3,"maxPlayers":16,"game":"Counter-Strike"})");
  EXPECT_EQ(nlohmann::ordered_json(ServerInfo{"a.lan:27015"}).dump(),
            R"({"address":"a.lan:27015","online":false,"pingMs":null,"name":null,)"
            R"("map":null,"players":null,"maxPlayers":null,"game":null})");
}

TEST(ProbeServers, KeepsTrimmedDistinctAddressesUpTo48) {
  // Port 0 is no address: these are offline at once and send nothing.
  std::vector<std::string> fifty;
  // Gives h0:0 to h49:0, two more than the limit, so the expected list ends with h47:0.
  for (int i = 0; i < 50; ++i) fifty.push_back("h" + std::to_string(i) + ":0");
  const std::vector<std::string> first_48(fifty.begin(), fifty.begin() + 48);
  const struct {
    const char* name;
    std::vector<std::string> addresses;
    std::vector<std::string> probed;
  } kCases[] = {
      {"nothing", {}, {}},
      {"blanks trimmed, empties and repeats dropped", {" a.lan:0 ", "", "a.lan:0", " \t"},
       {"a.lan:0"}},
      {"letter case ignored, first spelling kept", {"Game.LAN:0", "game.lan:0", "GAME.lan:0"},
       {"Game.LAN:0"}},
      {"only ASCII letters fold", {"\u00C9.lan:0", "\u00E9.lan:0"},
       {"\u00C9.lan:0", "\u00E9.lan:0"}},
      {"the first 48 distinct", fifty, first_48},
      {"repeats do not count against the 48", [&] {
         // 60 copies of h0:0 come before the fifty. If the limit were applied before repeats are
         // dropped, only h0:0 would be left; dropping repeats first gives h0:0 to h47:0 again.
         auto list = std::vector<std::string>(60, "h0:0");
         list.insert(list.end(), fifty.begin(), fifty.end());
         return list;
       }(), first_48},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> probed;
    for (const ServerInfo& info : probe_servers(c.addresses, kQuick)) {
      EXPECT_FALSE(info.online);
      // Collects addresses in the order of the results, so the comparison below checks order and
      // spelling as well as which addresses were kept.
      probed.push_back(info.address);
    }
    EXPECT_EQ(probed, c.probed);
  }
}

// Each of the first six servers answers only after the one behind it has: if the six were not
// probed at once, the first would wait in vain.
TEST(ProbeServers, AnswersInInputOrderWhenLaterServersAnswerFirst) {
  // Sized once and never grown, because the behaviours keep pointers to its elements. It is
  // declared before the servers so that it is destroyed after them.
  std::vector<Gate> gates(6);
  std::vector<std::unique_ptr<GameServerPeer>> servers;
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < 7; ++i) {
    GameServerBehaviour behaviour{
        own(info_reply(InfoLayout::I, named("server " + std::to_string(i))))};
    // Server 5 waits for nobody and its answer frees server 4, which frees server 3, and so on
    // down to server 0. Answers thus arrive in the order 5, 4, 3, 2, 1, 0, while the results must
    // still run from 0 upwards. Server 6 takes no part in the chain.
    if (i < 5) behaviour.waits_for = &gates[i];
    if (i > 0 && i < 6) behaviour.opens = &gates[i - 1];
    servers.push_back(std::make_unique<GameServerPeer>(behaviour));
    addresses.push_back(servers.back()->address());
  }
  // Shorter than a stand-in waits at its gate, so probes one after another would come back offline.
  const std::vector<ServerInfo> results = probe_servers(addresses, 1000ms);
  ASSERT_EQ(results.size(), addresses.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].address, addresses[i]);
    EXPECT_EQ(results[i].name, "server " + std::to_string(i));
  }
}

// The first server answers only once the seventh has: probed in waves of six, the seventh would
// wait for the first and the first would come back offline. With a window the seventh takes the
// slot of whichever of the others ends first.
TEST(ProbeServers, ASlowServerHoldsUpOnlyItsOwnSlot) {
  Gate seventh_answered;
  std::vector<std::unique_ptr<GameServerPeer>> servers;
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < 7; ++i) {
    GameServerBehaviour behaviour{own(info_reply(InfoLayout::I, named("server " + std::to_string(i))))};
    // Servers 1 to 5 answer at once and give up their slots, so server 6 can be probed while
    // server 0 is still waiting. Its answer then opens the gate for server 0 within the timeout.
    if (i == 0) behaviour.waits_for = &seventh_answered;
    if (i == 6) behaviour.opens = &seventh_answered;
    servers.push_back(std::make_unique<GameServerPeer>(behaviour));
    addresses.push_back(servers.back()->address());
  }
  const std::vector<ServerInfo> results = probe_servers(addresses, 1500ms);
  ASSERT_EQ(results.size(), addresses.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(results[i].online);
    EXPECT_EQ(results[i].name, "server " + std::to_string(i));
  }
}

// 13 servers are two full sets of six and one more, so there are always further addresses waiting
// for a slot. The 30 ms delay keeps each probe open long enough for an excess one to overlap with
// it and be counted.
TEST(ProbeServers, NeverHasMoreThanSixProbesOutstanding) {
  ConcurrencyGauge gauge;
  std::vector<std::unique_ptr<GameServerPeer>> servers;
  std::vector<std::string> addresses;
  for (int i = 0; i < 13; ++i) {
    GameServerBehaviour behaviour{own(info_reply(InfoLayout::I))};
    behaviour.delay = 30ms;
    behaviour.gauge = &gauge;
    servers.push_back(std::make_unique<GameServerPeer>(behaviour));
    addresses.push_back(servers.back()->address());
  }
  for (const ServerInfo& info : probe_servers(addresses, kPatient)) EXPECT_TRUE(info.online);
  // Only the upper bound is checked, since a slow machine may overlap fewer. That six really do
  // run at once is shown by the test with the chain of gates.
  EXPECT_LE(gauge.most(), 6);
}

namespace {

// The parts are joined as std::string because the request holds zero bytes: one ends the seed and
// one ends the filter.
std::string master_request(const std::string& seed, const std::string& filter) {
  return "1\xFF"s + seed + '\0' + filter + '\0';
}

// The seeds a master was asked with, in order.
std::vector<std::string> seeds_of(const std::vector<std::string>& requests) {
  std::vector<std::string> seeds;
  for (const std::string& request : requests) {
    seeds.push_back(request.substr(2, request.find('\0', 2) - 2));
  }
  return seeds;
}

std::vector<std::string> seeds_for_pages(std::size_t pages) {
  std::vector<std::string> seeds = {"0.0.0.0:0"};
  for (std::size_t page = 1; page < pages; ++page) seeds.push_back(master_list_address(page * 249));
  return seeds;
}

}  // namespace

// List names are matched exactly: "Menu" with a capital and "favorites " with a blank at the end
// fall through to the same filter as any unknown name. Two servers and the end mark fit in one
// reply, so a single request is expected.
TEST(QueryMasterServers, ListChoosesTheFilter) {
  const struct {
    const char* list;
    const char* filter;
  } kCases[] = {
      {"menu", "\\list\\gamemenu"},         {"gamemenu", "\\list\\gamemenu"},
      {"game_menu", "\\list\\gamemenu"},    {"favorite", "\\list\\favorites"},
      {"favorites", "\\list\\favorites"},   {"Menu", "\\gamedir\\cstrike"},
      {"favorites ", "\\gamedir\\cstrike"}, {"", "\\gamedir\\cstrike"},
      {"internet", "\\gamedir\\cstrike"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.list);
    MasterServerPeer master({.servers = 2});
    const auto listed = query_master_servers(master.address(), c.list, kPatient);
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(*listed, master_list(1, 2));
    EXPECT_EQ(master.received(), std::vector<std::string>{master_request("0.0.0.0:0", c.filter)});
  }
}

// 300 servers come as 249 and then 51 with the end mark, hence two requests. 498 are exactly two
// full pages, so the end shows only in a third reply that lists nothing. The master with 50 pages
// is left after 40 requests, and the 40 * 249 = 9960 addresses read so far are a success, not an
// error.
TEST(QueryMasterServers, PagesOnFromTheLastRecordUntilTheEndOrTheCap) {
  const struct {
    const char* name;
    MasterBehaviour behaviour;
    std::size_t listed;  // the first so many of the master's list
    std::size_t requests;
  } kCases[] = {
      {"end mark after the records", {.servers = 300}, 300, 2},
      {"end mark alone after two full pages", {.servers = 498}, 498, 3},
      {"header alone after two full pages", {.servers = 498, .end_mark = false}, 498, 3},
      {"empty list", {.servers = 0}, 0, 1},
      {"endless full pages stop at 40", {.servers = 50 * 249, .end_mark = false}, 40 * 249, 40},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MasterServerPeer master(c.behaviour);
    const auto listed = query_master_servers(master.address(), "internet", kPatient);
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(*listed, master_list(1, c.listed));
    EXPECT_EQ(seeds_of(master.received()), seeds_for_pages(c.requests));
  }
}

// The header and each record take six bytes. Eleven bytes are thus one short of a first record,
// and seventeen hold one record with five bytes left over that are dropped. An all-zero record
// ends the list even with more records behind it. A page with a single record does not end it,
// which is why those cases script a closing header for the next request.
TEST(QueryMasterServers, ShortAndOddRepliesEndTheList) {
  const std::string header = "\xFF\xFF\xFF\xFF\x66\x0A";
  const std::string one_record = master_reply({"10.1.2.3:27015"});
  const struct {
    const char* name;
    std::vector<std::string> replies;
    std::vector<std::string> listed;
  } kCases[] = {
      {"header alone", {header}, {}},
      {"eleven bytes", {header + "\x0A\x01\x02\x03\x69"}, {}},
      {"first record all zero", {master_reply({"0.0.0.0:0", "10.1.2.3:27015"})}, {}},
      {"seventeen bytes hold one record", {one_record + "\x01\x02\x03\x04\x05", header},
       {"10.1.2.3:27015"}},
      {"repeats kept", {one_record, one_record, header}, {"10.1.2.3:27015", "10.1.2.3:27015"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MasterServerPeer master({.scripted_replies = c.replies});
    const auto listed = query_master_servers(master.address(), "internet", kPatient);
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(*listed, c.listed);
  }
}

// A failure on any page makes the whole query fail, so the 498 addresses read before the silent
// third page are not returned. A datagram that is too long or comes from another port gives the
// same sentence as no answer at all, while one that arrives with a wrong or cut header is reported
// as malformed.
TEST(QueryMasterServers, FailuresAnswerTheirSentenceAndDropEarlierPages) {
  const std::string silent = "Мастер-сервер не ответил";
  const std::string malformed = "Некорректный ответ мастер-сервера";
  const struct {
    const char* name;
    MasterBehaviour behaviour;
    std::string error;
    std::chrono::milliseconds timeout = kPatient;
  } kCases[] = {
      {"silent on the third page", {.servers = 3 * 249, .silent_on_request = 3}, silent, kQuick},
      {"silent from the start", {.servers = 3, .silent_on_request = 1}, silent, kQuick},
      {"reply from another port", {.servers = 3, .from = ReplySocket::Second}, silent, kQuick},
      {"reply of 1501 bytes",
       {.scripted_replies = {padded(master_reply({"10.1.2.3:27015"}), 1501)}}, silent},
      {"another header",
       {.scripted_replies = {"\xFF\xFF\xFF\xFF\x66\x0B" + std::string(6, '\1')}}, malformed},
      {"five bytes", {.scripted_replies = {"\xFF\xFF\xFF\xFF\x66"}}, malformed},
      {"bad reply on the second page",
       {.scripted_replies = {master_reply(master_list(1, 249)), "\xFF\xFF\xFF\xFF"}}, malformed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MasterServerPeer master(c.behaviour);
    const auto listed = query_master_servers(master.address(), "internet", c.timeout);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message, c.error);
  }
}

// The text has no colon, so the sentence comes from parsing the address and not from waiting for a
// reply.
TEST(QueryMasterServers, BadMasterAddressAnswersTheParserSentence) {
  const auto listed = query_master_servers("master.lan", "internet", kQuick);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message, "Адрес мастер-сервера должен быть host:port");
}

namespace {

// quakestat, the reference client from Debian's qstat package.
ProgramRun quakestat(const std::vector<std::string>& arguments) {
  // "-nocfg" keeps configuration files on the machine from changing the outcome. The client gives
  // up by itself after five seconds, well inside the 20 seconds it is given to run. Checks here
  // are EXPECT because ASSERT returns without a value and cannot be used in a function that
  // returns one.
  std::vector<std::string> command = {"quakestat", "-nocfg", "-timeout", "5"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const ProgramRun run = run_program(command, 20s);
  EXPECT_TRUE(run.started) << "quakestat is missing: scripts/setup installs it";
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0);
  return run;
}

}  // namespace

TEST(ReferenceClient, ReadsTheGameServerStandInAsWeDo) {
  for (const InfoLayout layout : {InfoLayout::I, InfoLayout::M}) {
    SCOPED_TRACE(layout == InfoLayout::I ? "layout I" : "layout m");
    InfoFields fields = named("Reference Arena", "cs_italy");
    // Both counts differ from the defaults and from each other, so swapped or unread counts cannot
    // pass.
    fields.players = 11;
    fields.max_players = 20;
    const GameServerBehaviour behaviour{own(info_reply(layout, fields)), "\x12\x00\x9A\xFF"s};
    GameServerPeer ours_server(behaviour);
    GameServerPeer reference_server(behaviour);

    const ServerInfo ours = probe_server(ours_server.address(), kPatient);
    const ProgramRun run = quakestat({"-json", "-a2s", reference_server.address()});
    // With exceptions turned off, text that is not JSON gives a discarded value. It is not an
    // array, so the next check fails and prints the raw output instead of throwing.
    const auto report = nlohmann::json::parse(run.output, nullptr, false);
    ASSERT_TRUE(report.is_array() && report.size() == 1) << run.output;
    const auto& server = report[0];
    EXPECT_EQ(server.value("status", ""), "online");
    EXPECT_EQ(ours.name, server.value("name", ""));
    EXPECT_EQ(ours.map, server.value("map", ""));
    EXPECT_EQ(ours.players, server.value("numplayers", -1));
    EXPECT_EQ(ours.max_players, server.value("maxplayers", -1));
    EXPECT_EQ(ours.name, fields.name);
    // Both clients sent the same datagrams and followed the challenge.
    EXPECT_EQ(reference_server.received(), ours_server.received());
  }
}

TEST(ReferenceClient, ReadsTheMasterStandInAsWeDo) {
  // 300 servers need two pages, so the comparison of requests also covers the seed of a second
  // page.
  const MasterBehaviour behaviour{.servers = 300};
  MasterServerPeer ours_master(behaviour);
  MasterServerPeer reference_master(behaviour);
  TempFolder folder;
  const std::string list_file = (folder.path() / "servers.txt").string();

  const auto ours = query_master_servers(ours_master.address(), "internet", kPatient);
  ASSERT_TRUE(ours) << ours.error().message;
  // Its master filter "game" is the one the launcher sends for lists other than menu and
  // favourites; with an empty filter it writes later pages' seeds without their zero byte.
  quakestat({"-stm,game=cstrike,outfile", reference_master.address() + "," + list_file});
  std::ifstream written(list_file);
  std::vector<std::string> reference;
  for (std::string line; std::getline(written, line);) {
    // Takes what follows the last blank as the address. On a line without a blank, rfind gives
    // npos, adding 1 wraps it to 0, and the whole line is taken.
    reference.push_back(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(reference, *ours);
  EXPECT_EQ(*ours, master_list(1, 300));
  EXPECT_EQ(reference_master.received(), ours_master.received());
}

namespace {

LanDiscovery lan_targets(std::vector<std::string> targets) {
  LanDiscovery discovery;
  discovery.targets = std::move(targets);
  discovery.receive_timeout = 300ms;
  return discovery;
}

}  // namespace

// The first target is held back until the second has answered, so the expected order is the
// reverse of the target order. The second is asked twice but listed once, the silent one is asked
// but not listed, and the target that is no address does not make the search fail.
TEST(DiscoverLanServers, ListsEachSenderOnceInTheOrderOfFirstAnswer) {
  Gate second_answered;
  GameServerBehaviour late{own(challenge_reply("\x01\x02\x03\x04"))};
  late.waits_for = &second_answered;
  GameServerBehaviour early{own(info_reply(InfoLayout::I))};
  early.opens = &second_answered;
  GameServerPeer first(late);
  GameServerPeer second(early);
  GameServerPeer silent({});

  const auto found = discover_lan_servers(lan_targets(
      {first.address(), second.address(), silent.address(), second.address(), "no address"}));
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, (std::vector<std::string>{second.address(), first.address()}));
  // This server replied with a challenge. That is enough to be listed, and the single request
  // shows that the search does not follow the challenge up.
  EXPECT_EQ(first.received(), std::vector<std::string>{kInfoRequest});
  EXPECT_EQ(silent.received(), std::vector<std::string>{kInfoRequest});
}

TEST(DiscoverLanServers, PassesOverDatagramsThatAreNoAnswer) {
  // Four bytes, a foreign protocol and an overlong datagram, then a five-byte answer.
  GameServerPeer noisy({{{"\xFF\xFF\xFF\xFF"},
                         {"hello"},
                         {padded(info_reply(InfoLayout::I), 1401)},
                         {"\xFF\xFF\xFF\xFF" "A"}}});
  const auto found = discover_lan_servers(lan_targets({noisy.address()}));
  ASSERT_TRUE(found) << found.error().message;
  // The valid answer comes last, so the search has to keep receiving after the three datagrams it
  // passes over.
  EXPECT_EQ(*found, std::vector<std::string>{noisy.address()});
}

TEST(DiscoverLanServers, StopsAtItsDeadlineThoughNoiseGoesOn) {
  GameServerBehaviour chatter{{{info_reply(InfoLayout::I)}, {"noise"}}};
  // A datagram every 20 ms keeps the 300 ms receive timeout from ever running out, so only the
  // overall deadline can end this search.
  chatter.repeat_every = 20ms;
  chatter.repeat_for = 5s;
  GameServerPeer server(chatter);
  LanDiscovery discovery = lan_targets({server.address()});
  discovery.deadline = 300ms;
  const auto found = discover_lan_servers(discovery);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, std::vector<std::string>{server.address()});
  // The noise would go on for 5 s. That it is still going shows the search returned because of its
  // deadline and not because the server fell quiet.
  EXPECT_TRUE(server.is_repeating());
}

// One server more than the limit. Which of the 33 is left out depends on arrival order, so the
// test checks the count, that no address repeats, and that each one was a target.
TEST(DiscoverLanServers, KeepsAtMost32Answers) {
  std::vector<std::unique_ptr<GameServerPeer>> servers;
  std::vector<std::string> targets;
  for (int i = 0; i < 33; ++i) {
    servers.push_back(
        std::make_unique<GameServerPeer>(GameServerBehaviour{own(info_reply(InfoLayout::I))}));
    targets.push_back(servers.back()->address());
  }
  const auto found = discover_lan_servers(lan_targets(targets));
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->size(), 32u);
  const std::set<std::string> distinct(found->begin(), found->end());
  EXPECT_EQ(distinct.size(), 32u);
  for (const std::string& address : distinct) {
    EXPECT_NE(std::find(targets.begin(), targets.end(), address), targets.end()) << address;
  }
}

namespace {

// The page's view: a command sent through the bridge, answered from the task pool.
Answer call_command(const std::string& command, std::string_view json) {
  TaskPool tasks(1);
  AppContext app;
  app.tasks = &tasks;
  std::promise<Answer> answered;
  std::future<Answer> answer = answered.get_future();
  auto arguments = parse_arguments(json);
  EXPECT_TRUE(arguments) << json;
  auto channel = std::make_shared<AnswerChannel>(
      [&](Answer given) { answered.set_value(std::move(given)); });
  EXPECT_TRUE(dispatch_command(app, Request{command, std::move(*arguments), "main", channel}));
  return answer.get();
}

}  // namespace

// With both keys absent the error names `master`, and with only `master` given it names `list`,
// which fixes the order in which arguments are read. The bad master case shows that the query's
// own sentence reaches the page unchanged, without the "invalid args" prefix.
TEST(ServerCommands, MasterServersReadsMasterThenList) {
  MasterServerPeer master({.servers = 2});
  const struct {
    const char* name;
    std::string json;
    Answer::Kind kind;
    std::string text;
  } kCases[] = {
      {"the list", R"({"master":")" + master.address() + R"(","list":"internet"})",
       Answer::Kind::Value, R"(["10.0.0.1:27015","10.0.0.2:27015"])"},
      {"bad master", R"({"master":"master.lan","list":"internet"})", Answer::Kind::Error,
       "Адрес мастер-сервера должен быть host:port"},
      {"master first", R"({})", Answer::Kind::Error,
       "invalid args `master` for command `master_servers`: command master_servers missing "
       "required key master"},
      {"then list", R"({"master":"a.lan:1"})", Answer::Kind::Error,
       "invalid args `list` for command `master_servers`: command master_servers missing "
       "required key list"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Answer answer = call_command("master_servers", c.json);
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.text, c.text);
  }
}

TEST(ServerCommands, ProbeServerInfoAnswersOneRecordPerAddress) {
  GameServerPeer server({own(info_reply(InfoLayout::M))});
  const Answer answer = call_command(
      "probe_server_info", R"({"addresses":[")" + server.address() + R"(", "x.lan:0"]})");
  ASSERT_EQ(answer.kind, Answer::Kind::Value) << answer.text;
  auto records = nlohmann::ordered_json::parse(answer.text);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0]["pingMs"].is_number_unsigned());
  // The ping was just checked to be an unsigned number; setting it to 0 makes the rest of the
  // record comparable as text, member order included.
  records[0]["pingMs"] = 0;
  EXPECT_EQ(records[0].dump(), R"({"address":")" + server.address() +
                                   R"(","online":true,"pingMs":0,"name":"Loopback Arena",)"
                                   R"("map":"de_dust2","players":7,"maxPlayers":32,)"
                                   R"("game":"Counter-Strike"})");
  EXPECT_EQ(records[1].dump(), shown(ServerInfo{"x.lan:0"}));

  // A single string is not taken as a list of one: the command refuses it and names the type it
  // found.
  const Answer refused = call_command("probe_server_info", R"({"addresses":"x.lan:1"})");
  EXPECT_EQ(refused.text,
            "invalid args `addresses` for command `probe_server_info`: invalid type: expected a "
            "list of strings, found a string");
}
