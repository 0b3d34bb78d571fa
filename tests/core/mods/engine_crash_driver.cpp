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
#include <string>
#include <string_view>

#include "core/mods/plan_checks.h"
#include "tests/core/mods/engine_scenarios.h"
#include "tests/file_call_faults.h"

namespace {

int stop_at = 0;
int file_calls_passed = 0;
int commits = 0;
FileCalls real_calls{};

int end_before_commit(void*) {
  if (++commits == stop_at) ::_exit(kEndedAtCommit);
  return 0;
}

// Called once a commit is in the write-ahead log, so the change is durable when the process ends.
int end_after_commit(void*, sqlite3*, const char*, int) {
  if (++commits == stop_at) ::_exit(kEndedAtCommit);
  return SQLITE_OK;
}

int count_commit(void*) {
  ++commits;
  return 0;
}

// Counting wrappers of the real file calls.
FileCalls counting_file_calls() {
  real_calls = file_calls();
  return FileCalls{
      [](int folder, const char* name, int flags, mode_t mode) {
        ++file_calls_passed;
        return real_calls.open_at(folder, name, flags, mode);
      },
      [](int descriptor, const void* bytes, std::size_t size) {
        ++file_calls_passed;
        return real_calls.write(descriptor, bytes, size);
      },
      [](int descriptor) {
        ++file_calls_passed;
        return real_calls.sync(descriptor);
      },
      [](int descriptor, mode_t mode) {
        ++file_calls_passed;
        return real_calls.set_mode(descriptor, mode);
      },
      [](int from_folder, const char* from, int to_folder, const char* to) {
        ++file_calls_passed;
        return real_calls.rename_at(from_folder, from, to_folder, to);
      },
      [](int folder, const char* name, int flags) {
        ++file_calls_passed;
        return real_calls.unlink_at(folder, name, flags);
      },
      [](int folder, const char* name, mode_t mode) {
        ++file_calls_passed;
        return real_calls.make_folder_at(folder, name, mode);
      },
  };
}

std::optional<EngineOperation> operation_named(std::string_view name) {
  for (const EngineScenario& scenario : kEngineScenarios) {
    if (name == scenario.name) return scenario.operation;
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
  stop_at = std::atoi(argv[4]);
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
  if (mode == "count") {
    install_file_calls(counting_file_calls());
    sqlite3_commit_hook(db->handle(), count_commit, nullptr);
  } else if (mode == "file-call") {
    faults.emplace(stop_at, FileCallFault::EndProcess);
  } else if (mode == "before-commit") {
    sqlite3_commit_hook(db->handle(), end_before_commit, nullptr);
  } else if (mode == "after-commit") {
    sqlite3_wal_hook(db->handle(), end_after_commit, nullptr);
  } else {
    std::cerr << "unknown mode\n";
    return 2;
  }

  const Result<void> done = [&]() -> Result<void> {
    if (!run) return lock_and_recover_game_folder(*db, folder.game(), folder.backup());
    return run_engine_operation(*db, folder, *operation, *run);
  }();
  if (mode == "count") {
    install_file_calls(system_file_calls());
    std::ofstream(folder.root / "points") << file_calls_passed << " " << commits << "\n";
  }
  if (!done) {
    std::cerr << done.error().message << "\n";
    return 1;
  }
  return 0;
}
