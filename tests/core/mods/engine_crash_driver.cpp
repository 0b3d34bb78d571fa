// The crash tests' driver: runs one engine operation of a scenario folder (or only the recovery of
// its game folder) and ends itself, as a crash would, right at the k-th file-changing call, or just
// before or just after the k-th commit of the store. In counting mode it runs to the end and
// writes how many of each point it passed to the file "points" of the folder.
//
//   engine_crash_driver FOLDER OPERATION MODE K
//   OPERATION: a scenario's name, or "recover"; MODE: count, file-call, before-commit, after-commit
//
// Exit status: 0 when the operation succeeded, 1 when it answered an error (written to standard
// error), kEndedAtFileCall or kEndedAtCommit when it was ended.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/mods/plan_checks.h"
#include "tests/core/mods/engine_scenarios.h"
#include "tests/crash_points.h"

namespace {

std::optional<EngineOperation> operation_named(std::string_view name) {
  using Scenarios = std::span<const EngineScenario>;
  for (const Scenarios scenarios : {Scenarios(kEngineScenarios), Scenarios(kPresetRunScenarios)}) {
    for (const EngineScenario& scenario : scenarios) {
      if (name == scenario.name) return scenario.operation;
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: engine_crash_driver FOLDER OPERATION MODE K\n";
    return 2;
  }
  const EngineScenarioFolder folder{argv[1]};
  const std::string_view operation_name = argv[2];
  const std::string_view mode = argv[3];
  const std::optional<EngineOperation> operation = operation_named(operation_name);
  if (!operation && operation_name != "recover") {
    std::cerr << "unknown operation\n";
    return 2;
  }

  auto db = open_database(folder.store());
  if (!db) {
    std::cerr << db.error().message << "\n";
    return 2;
  }
  // Stored before any point is counted: the operation's blobs are part of the fixture.
  const std::optional<ModRun> run =
      operation ? std::optional<ModRun>(engine_scenario_run(*operation, folder)) : std::nullopt;

  std::optional<FileCallFaults> faults;
  if (!crash_points::arm(mode, std::atoi(argv[4]), db->handle(), faults)) {
    std::cerr << "unknown mode\n";
    return 2;
  }

  const Result<void> done = [&]() -> Result<void> {
    if (!run) {
      return lock_and_recover_game_folder(*db, fixed_clock(), folder.game(), folder.backup());
    }
    return run_engine_operation(*db, folder, *operation, *run);
  }();
  if (mode == "count") crash_points::write_counts(folder.root / "points");
  if (!done) {
    std::cerr << done.error().message << "\n";
    return 1;
  }
  return 0;
}
