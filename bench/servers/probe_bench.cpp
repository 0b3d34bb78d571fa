// probe_bench: the probe of many servers against 48 loopback game servers that each answer after
// a fixed delay. Six probes at a time make eight rounds, so eight delays are the floor; quakestat
// (Debian's qstat) on the same 48 addresses is the reference beside it. Prints figures only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/servers/master_query.h"
#include "tests/peers/child_program.h"
#include "tests/peers/game_server_peer.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kReplyDelay = 50ms;
constexpr int kServers = 48;
constexpr int kRounds = 8;

struct StandIns {
  std::vector<std::unique_ptr<GameServerPeer>> servers;
  std::vector<std::string> addresses;
};

StandIns start_stand_ins() {
  StandIns stand_ins;
  for (int i = 0; i < kServers; ++i) {
    GameServerBehaviour behaviour{{{info_reply(InfoLayout::I)}}};
    behaviour.delay = kReplyDelay;
    stand_ins.servers.push_back(std::make_unique<GameServerPeer>(behaviour));
    stand_ins.addresses.push_back(stand_ins.servers.back()->address());
  }
  return stand_ins;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The mean run beside the floor of eight rounds, and how many of the 48 answered.
void report(benchmark::State& state, double total_seconds, int answered) {
  const double floor_ms = static_cast<double>(kRounds * kReplyDelay.count());
  const double mean_ms = total_seconds * 1000 / static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floor_ms;
  state.counters["over_floor"] = mean_ms / floor_ms;
  state.counters["answered"] = answered;
}

void BM_ProbeServerInfo48(benchmark::State& state) {
  const StandIns stand_ins = start_stand_ins();
  double total = 0;
  int answered = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<ServerInfo> results = probe_servers(stand_ins.addresses);
    const double elapsed = seconds_since(start);
    state.SetIterationTime(elapsed);
    total += elapsed;
    answered = 0;
    for (const ServerInfo& info : results) answered += info.online ? 1 : 0;
  }
  report(state, total, answered);
}

void BM_Quakestat48(benchmark::State& state) {
  const StandIns stand_ins = start_stand_ins();
  std::vector<std::string> command = {"quakestat", "-nocfg", "-json", "-timeout", "5"};
  for (const std::string& address : stand_ins.addresses) {
    command.push_back("-a2s");
    command.push_back(address);
  }
  double total = 0;
  int answered = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = run_program(command, 20s);
    const double elapsed = seconds_since(start);
    state.SetIterationTime(elapsed);
    total += elapsed;
    if (!run.finished) {
      state.SkipWithError("quakestat did not finish; is Debian's qstat installed?");
      return;
    }
    answered = 0;
    const auto servers = nlohmann::json::parse(run.output, nullptr, false);
    if (servers.is_array()) {
      for (const auto& server : servers) answered += server.value("status", "") == "online";
    }
  }
  report(state, total, answered);
}

BENCHMARK(BM_ProbeServerInfo48)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Quakestat48)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
