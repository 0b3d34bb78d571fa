// release_status_bench: the release status of a game folder whose official baseline lists
// 48,000 files (the most a release may have), beside a bare JSON parse of that stored row, the
// floor of any reader of it. Prints figures only.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/game_folder/client_baseline.h"
#include "core/releases/release_manifests.h"
#include "core/releases/release_status.h"
#include "core/site/site_origin.h"
#include "core/store/app_state.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Times get_release_status_command on a prepared application state, and a plain JSON parse of the
// same baseline row for comparison. Both benchmarks share one fixture: fill creates a small game
// folder, opens the store, and saves the large baseline and the game path as settings. The row's
// text is also kept in memory, so the parse benchmark involves no store access.
constexpr int kBaselineFiles = 48'000;

// folder is declared first and so destroyed last, after the state that holds the open store inside
// it.
struct Fixture {
  TempFolder folder;
  std::unique_ptr<AppState> state;
  std::string baseline_row;
};

void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void fill(Fixture& f) {
  const fs::path game = f.folder.path() / "game";
  write_bytes(game / "cstrike.exe", "MZ");
  write_bytes(game / "cstrike" / "config.cfg", "");
  auto db = open_database(f.folder.path() / "launcher.db");
  AppEnvironment environment;
  environment.site_origin = build_site_origin(std::nullopt);
  environment.builtin_site_origin = build_site_origin(std::nullopt);
  environment.update_origin = build_update_origin(std::nullopt);
  environment.clock = system_clock();
  // The connection moves into the state here, so the settings below are written through
  // f.state->db and no longer through db.
  f.state.reset(new AppState{f.folder.path() / "launcher.db", {}, {}, f.folder.path(),
                             std::move(environment), std::move(*db), {}, {}, {}});
  ClientBaseline baseline{fs::canonical(game), "2.0", "stable", "1700000000", {}};
  for (int i = 0; i < kBaselineFiles; ++i) {
    // Each digest is one hex digit repeated 64 times, so file 17 gets 64 ones. These model files
    // exist only in the baseline; the disk holds just the executable and the config.
    baseline.files["cstrike/models/player/p" + std::to_string(i) + ".mdl"] =
        std::string(64, "0123456789abcdef"[i % 16]);
  }
  f.baseline_row = serialize_client_baseline(baseline).value();
  (void)write_setting(f.state->db, "official_client_baseline", f.baseline_row);
  (void)write_setting(f.state->db, "game_path", game.string());
}

// Built once for both figures, and removed with its folder when the program ends.
Fixture& fixture() {
  static Fixture f;
  // The comma expression runs fill, then yields true. As a static initialiser it runs on the first
  // call only, and after f has been constructed.
  static const bool filled = (fill(f), true);
  (void)filled;
  return f;
}

void BM_GetReleaseStatus(benchmark::State& state) {
  // Fetched before the loop, so building the fixture is not timed.
  Fixture& f = fixture();
  for (auto _ : state) {
    auto status = get_release_status_command(*f.state);
    // A status without a managed client marks the benchmark as failed, so a shortcut through an
    // unrecognised folder cannot pass for a fast result.
    if (!status || !status->client_managed) state.SkipWithError("no managed client");
    benchmark::DoNotOptimize(status);
  }
  state.counters["row_bytes"] = static_cast<double>(f.baseline_row.size());
}

void BM_ParseBaselineRow(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // Builds the whole document tree on every pass, without checking what the row means.
    auto parsed = nlohmann::json::parse(f.baseline_row);
    benchmark::DoNotOptimize(parsed);
  }
}

}  // namespace

BENCHMARK(BM_GetReleaseStatus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBaselineRow)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
