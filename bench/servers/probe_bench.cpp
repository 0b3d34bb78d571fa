// probe_bench: the probe of 48 loopback game servers that each ask for a challenge first, as real
// servers do (answered at once), and answer the query after a fixed delay. Ours against quakestat
// (Debian's qstat) with six probes in flight (-maxsim 6), in pairs with the order alternated,
// beside the floor: with six at a time, eight delays. Prints figures only.
//
//   bench_servers [PAIRS]     (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/servers/master_query.h"
#include "tests/peers/child_program.h"
#include "tests/peers/game_server_peer.h"

namespace {

using namespace std::chrono_literals;

// Served as the wait before each query answer; main also takes its count as milliseconds for the
// floor, 8 * 50 = 400 ms.
constexpr auto kReplyDelay = 50ms;
constexpr int kServers = 48;
// 48 servers at six a time make 48 / 6 = 8 rounds. It is written out by hand, so it changes
// together with kServers, the "6" given to -maxsim and the printed "8 rounds of six".
constexpr int kRounds = 8;

// addresses[i] belongs to servers[i]. The peers are owned here, so this must outlive every probe
// of those addresses.
struct StandIns {
  std::vector<std::unique_ptr<GameServerPeer>> servers;
  std::vector<std::string> addresses;
};

StandIns start_stand_ins() {
  StandIns stand_ins;
  for (int i = 0; i < kServers; ++i) {
    GameServerBehaviour behaviour{{{info_reply(InfoLayout::I)}}};
    // The explicit length keeps all four bytes whatever their values; without it the string would
    // end at the first zero byte.
    behaviour.challenge = std::string("\x01\x02\x03\x04", 4);
    behaviour.delay = kReplyDelay;
    stand_ins.servers.push_back(std::make_unique<GameServerPeer>(behaviour));
    stand_ins.addresses.push_back(stand_ins.servers.back()->address());
  }
  return stand_ins;
}

struct Run {
  double ms = 0;
  int answered = 0;
};

// The clock stops before the answers are counted, so only probe_servers is timed.
Run ours(const StandIns& stand_ins) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<ServerInfo> results = probe_servers(stand_ins.addresses);
  Run run;
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  for (const ServerInfo& info : results) run.answered += info.online ? 1 : 0;
  return run;
}

// Nothing when quakestat could not run.
std::optional<Run> quakestat(const StandIns& stand_ins) {
  // Seven fixed words, then a pair of -a2s and address for each server: 7 + 2 * 48 = 103 in all.
  std::vector<std::string> command = {"quakestat", "-nocfg", "-json", "-maxsim", "6", "-timeout", "5"};
  for (const std::string& address : stand_ins.addresses) {
    command.push_back("-a2s");
    command.push_back(address);
  }
  const auto start = std::chrono::steady_clock::now();
  // The measured time includes starting the process and collecting its output, which ours has no
  // counterpart for.
  const ProgramRun program = run_program(command, 20s);
  Run run;
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!program.finished) return std::nullopt;
  // With exceptions off, output that is not JSON gives a value that is no array: the run keeps its
  // time and counts 0 answered.
  const auto servers = nlohmann::json::parse(program.output, nullptr, false);
  if (servers.is_array()) {
    for (const auto& server : servers) run.answered += server.value("status", "") == "online";
  }
  return run;
}

// Takes a copy, so the caller's order stays. The values must not be empty; an even count gives the
// upper middle one, the third smallest of four.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, and max lifts that to one pair, so our_ms is never
  // empty.
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const StandIns stand_ins = start_stand_ins();
  std::vector<double> our_ms, their_ms;
  int our_answered = 0, their_answered = 0;
  bool peer_ran = true;
  for (int i = 0; i < pairs; ++i) {
    std::optional<Run> theirs;
    Run mine;
    // Alternating keeps either side from always running second on a warmed machine: with 5 pairs,
    // ours goes first in 0, 2 and 4.
    if (i % 2 == 0) {
      mine = ours(stand_ins);
      theirs = quakestat(stand_ins);
    } else {
      theirs = quakestat(stand_ins);
      mine = ours(stand_ins);
    }
    our_ms.push_back(mine.ms);
    // The count printed is the last pair's, not a sum over pairs.
    our_answered = mine.answered;
    // One failed run drops quakestat's line for the whole benchmark, while ours is still measured
    // in the remaining pairs.
    if (!theirs) {
      peer_ran = false;
      continue;
    }
    their_ms.push_back(theirs->ms);
    their_answered = theirs->answered;
  }
  const double floor_ms = kRounds * static_cast<double>(kReplyDelay.count());
  const double mine = median(our_ms);
  std::printf("probe of %d servers (challenge, %lld ms per answer), median of %d pairs:\n", kServers,
              static_cast<long long>(kReplyDelay.count()), pairs);
  std::printf("  floor (8 rounds of six): %.0f ms\n", floor_ms);
  std::printf("  ours: %.0f ms, %d answered, %.2f times the floor\n", mine, our_answered, mine / floor_ms);
  if (!peer_ran || their_ms.empty()) {
    std::printf("  quakestat: not measured (is Debian's qstat installed?)\n");
    return 0;
  }
  const double theirs = median(their_ms);
  std::printf("  quakestat -maxsim 6: %.0f ms, %d answered, %.2f times the floor\n", theirs,
              their_answered, theirs / floor_ms);
  std::printf("  ours / quakestat: %.2f\n", mine / theirs);
  return 0;
}
