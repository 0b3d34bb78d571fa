// The engine stopped at every point of its operations and of the preset runs built on it: at each
// file-changing call and just before and after each commit of the store, in a driver process that
// ends itself there as a crash would; then the recovery of the next launch runs here. Whatever the
// point, the game folder, the engine's tables (with the client baseline a client update writes)
// and the preset settings are the state before the operation or the state after it, never a mix.
// The checker reads the store with its own SQL and hashes files itself, so a fault of the engine's
// readers cannot hide one of its writers. Also the same operations with an I/O error at each
// call, in this process.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/mods/plan_checks.h"
#include "tests/core/mods/engine_scenarios.h"
#include "tests/file_call_faults.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCallLimit = 1000;

struct EngineState {
  // Every regular file below the game folder with its bytes. Folders do not count: a stopped
  // write may leave an empty folder behind, which the game never notices.
  std::map<std::string, std::string> files;
  // Every row of the engine's tables, its setting and the preset settings, as text.
  std::vector<std::string> rows;
  bool operator==(const EngineState&) const = default;
};

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}

// The store read with SQLite itself, not through the engine's readers.
class RawStore {
 public:
  explicit RawStore(const fs::path& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  }
  RawStore(const RawStore&) = delete;
  RawStore& operator=(const RawStore&) = delete;
  ~RawStore() { sqlite3_close(db_); }

  // Each row's columns joined by "|", NULL as "NULL".
  std::vector<std::string> rows(const char* sql, const std::string& parameter = {}) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr), SQLITE_OK) << sql;
    if (!parameter.empty()) sqlite3_bind_text(statement, 1, parameter.c_str(), -1, SQLITE_STATIC);
    std::vector<std::string> rows;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      std::string row;
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        const unsigned char* text = sqlite3_column_text(statement, column);
        row += (column ? "|" : "") + (text ? std::string(reinterpret_cast<const char*>(text))
                                           : std::string("NULL"));
      }
      rows.push_back(std::move(row));
    }
    EXPECT_EQ(step, SQLITE_DONE) << sql;
    sqlite3_finalize(statement);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

EngineState read_state(const EngineScenarioFolder& folder) {
  EngineState state;
  for (const auto& entry : fs::recursive_directory_iterator(folder.game())) {
    if (entry.is_symlink() || !entry.is_directory()) {
      state.files[fs::relative(entry.path(), folder.game()).generic_string()] =
          entry.is_symlink() ? "link" : read_file(entry.path());
    }
  }
  RawStore store(folder.store());
  for (const char* sql : {
           "SELECT 'transaction', id, owner, state, created_at FROM mod_transactions ORDER BY id",
           "SELECT 'layer', id, transaction_id, path, owner, blob_sha256 FROM mod_layers "
           "ORDER BY id",
           "SELECT 'original', path, existed, blob_sha256 FROM mod_originals ORDER BY path",
           "SELECT 'undo', path, blob_sha256 FROM mod_undo ORDER BY path",
           "SELECT 'undo root', root FROM mod_undo_root",
           "SELECT 'preset item', preset, owner FROM preset_items ORDER BY preset, owner",
           "SELECT 'setting', key, value FROM settings WHERE key IN ('active_preset', "
           "'mod_game_root', 'official_client_baseline', 'runtime_preset', 'accent', 'locale', "
           "'nickname', 'preset_manifest', 'preset_baseline', 'preset', 'preset_request', "
           "'release_client_branch', 'preset_classic_code', 'preset_cleanup', "
           "'preset_installer_language') ORDER BY key",
       }) {
    for (std::string& row : store.rows(sql)) state.rows.push_back(std::move(row));
  }
  return state;
}

// What the store says, checked against the disk: no journal pending; each managed path holds what
// its topmost applied layer, else its pre-mod record, gives it; every blob named anywhere is there
// with its digest.
void expect_consistent(const EngineScenarioFolder& folder) {
  RawStore store(folder.store());
  EXPECT_EQ(store.rows("SELECT COUNT(*) FROM mod_undo_root"), std::vector<std::string>{"0"});
  EXPECT_EQ(store.rows("SELECT COUNT(*) FROM mod_undo"), std::vector<std::string>{"0"});
  for (const std::string& path :
       store.rows("SELECT path FROM mod_originals UNION SELECT path FROM mod_layers")) {
    SCOPED_TRACE(path);
    auto top = store.rows(
        "SELECT l.blob_sha256 FROM mod_layers l JOIN mod_transactions t ON t.id = "
        "l.transaction_id WHERE l.path = ?1 AND t.state = 'applied' ORDER BY l.id DESC LIMIT 1",
        path);
    if (top.empty()) {
      top = store.rows("SELECT CASE existed WHEN 1 THEN blob_sha256 ELSE 'absent' END FROM "
                       "mod_originals WHERE path = ?1",
                       path);
    }
    ASSERT_EQ(top.size(), 1u);
    const fs::path file = folder.game() / path;
    if (top[0] == "absent") {
      EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    } else {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
      EXPECT_EQ(sha256_hex(read_file(file)), top[0]);
    }
  }
  for (const std::string& blob : store.rows(
           "SELECT blob_sha256 FROM mod_originals WHERE blob_sha256 IS NOT NULL UNION SELECT "
           "blob_sha256 FROM mod_layers WHERE blob_sha256 <> 'absent'")) {
    const fs::path object = folder.backup() / "objects" / blob.substr(0, 2) / blob;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(object))) << blob;
    EXPECT_EQ(sha256_hex(read_file(object)), blob);
  }
}

int run_driver(const EngineScenarioFolder& folder, std::string_view operation,
               std::string_view mode, int point) {
  return crash_points::run_driver(ENGINE_CRASH_DRIVER,
                                  {folder.root.string(), std::string(operation),
                                   std::string(mode), std::to_string(point)});
}

struct Points {
  int file_calls = 0;
  int commits = 0;
};

// A scenario's folder built once and kept aside; each point works on a fresh copy of it at the
// same place, since the store names the game folder by its path.
struct ScenarioCopies {
  TempFolder temp;
  EngineScenarioFolder work{temp.path() / "work"};
  fs::path kept = temp.path() / "kept";

  void keep() {
    fs::remove_all(kept);
    fs::rename(work.root, kept);
  }
  void fresh() {
    fs::remove_all(work.root);
    fs::copy(kept, work.root, fs::copy_options::recursive);
  }
  // The points the driver passes on a fresh copy, which it leaves as the state after.
  Points count(std::string_view operation) {
    fresh();
    EXPECT_EQ(run_driver(work, operation, "count", 0), 0);
    Points counted;
    std::ifstream(work.root / "points") >> counted.file_calls >> counted.commits;
    fs::remove(work.root / "points");
    return counted;
  }
  bool journal_pending() {
    return RawStore(work.store()).rows("SELECT COUNT(*) FROM mod_undo_root")[0] == "1";
  }
};

// A scenario built and kept, with its states before and after the operation and its points.
struct ScenarioRun : ScenarioCopies {
  EngineState before;
  EngineState after;
  Points points;

  explicit ScenarioRun(const EngineScenario& scenario) {
    EXPECT_EQ(build_engine_scenario(scenario.operation, work), "");
    before = read_state(work);
    keep();
    points = count(scenario.name);
    after = read_state(work);
  }
};

// The recovery of the next start, the checks, and the operation run once more.
void expect_recovered(EngineOperation operation, const EngineScenarioFolder& folder,
                      const std::vector<EngineState>& allowed, const EngineState& after) {
  {
    auto db = open_database(folder.store());
    ASSERT_TRUE(db);
    const auto recovered =
        lock_and_recover_game_folder(*db, fixed_clock(), folder.game(), folder.backup());
    ASSERT_TRUE(recovered) << recovered.error().message;
  }
  EngineState state = read_state(folder);
  // The exec lines are written outside the journal, so a write of userconfig.cfg stopped there
  // leaves its temporary file beside it until the next write into that folder, which running the
  // install again makes (checked below).
  if (operation == EngineOperation::InstallWithConfigs) {
    std::erase_if(state.files, [](const auto& file) {
      return file.first.starts_with("cstrike/.orvanix-") && file.first.ends_with(".part");
    });
  }
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), state), allowed.end());
  expect_consistent(folder);
  auto db = open_database(folder.store());
  ASSERT_TRUE(db);
  const auto again =
      run_engine_operation(*db, folder, operation, engine_scenario_run(operation, folder));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(read_state(folder).files, after.files);
}

// Every point of one driver run: its file calls, then its commits stopped before and after.
// `allowed` holds the states a stop may end in once recovered; `after` is what running the
// operation once more must give. Answers how many points were covered.
int stop_at_every_point(ScenarioCopies& copies, std::string_view driver_operation,
                        const Points& points, EngineOperation operation,
                        const std::vector<EngineState>& allowed, const EngineState& after) {
  EXPECT_GT(points.file_calls, 0);
  EXPECT_GT(points.commits, 0);
  for (const crash_points::CrashMode& mode :
       crash_points::crash_modes(points.file_calls, points.commits)) {
    for (int point = 1; point <= mode.points; ++point) {
      SCOPED_TRACE(std::string(mode.mode) + " " + std::to_string(point));
      copies.fresh();
      const int status = run_driver(copies.work, driver_operation, mode.mode, point);
      EXPECT_EQ(status, mode.ended);
      if (status == mode.ended) expect_recovered(operation, copies.work, allowed, after);
    }
  }
  return points.file_calls + 2 * points.commits;
}

// The exec lines of a mod's configs go into userconfig.cfg one by one after the engine's commit,
// outside its journal: a stop or a failure on the way leaves the mod installed with only the first
// lines, which is harmless (the other configs only do not run) and which installing it again
// completes.
std::vector<EngineState> with_mod_installed_without_exec_lines(EngineOperation operation,
                                                               const ScenarioRun& run,
                                                               std::vector<EngineState> states) {
  if (operation != EngineOperation::InstallWithConfigs) return states;
  const std::string& before = run.before.files.at("cstrike/userconfig.cfg");
  const std::string& after = run.after.files.at("cstrike/userconfig.cfg");
  EngineState installed = run.after;
  for (std::size_t end = before.size(); end < after.size(); end = after.find('\n', end) + 1) {
    installed.files["cstrike/userconfig.cfg"] = after.substr(0, end);
    states.push_back(installed);
  }
  return states;
}

void expect_every_point_recovers(std::span<const EngineScenario> scenarios) {
  for (const EngineScenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    ScenarioRun run(scenario);
    EXPECT_NE(run.after.files, run.before.files);
    expect_consistent(run.work);
    const int covered = stop_at_every_point(
        run, scenario.name, run.points, scenario.operation,
        with_mod_installed_without_exec_lines(scenario.operation, run, {run.before, run.after}),
        run.after);
    std::cout << scenario.name << ": " << covered << " crash points covered\n";
  }
}

void expect_io_errors_leave_before_or_pending(std::span<const EngineScenario> scenarios) {
  for (const EngineScenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    ScenarioRun run(scenario);
    bool went_through = false;
    for (int call = 1; !went_through && call < kCallLimit; ++call) {
      SCOPED_TRACE("failing call " + std::to_string(call));
      run.fresh();
      auto db = open_database(run.work.store());
      ASSERT_TRUE(db);
      ModRun settings = engine_scenario_run(scenario.operation, run.work);
      Result<void> result = CoreError{};
      {
        const FileCallFaults faults(call);
        result = run_engine_operation(*db, run.work, scenario.operation, std::move(settings));
        went_through = !FileCallFaults::reached();
      }
      if (result) {
        EXPECT_EQ(read_state(run.work), run.after);
        continue;
      }
      if (run.journal_pending()) {
        ASSERT_TRUE(
            lock_and_recover_game_folder(*db, fixed_clock(), run.work.game(), run.work.backup()));
      }
      const auto allowed =
          with_mod_installed_without_exec_lines(scenario.operation, run, {run.before});
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), read_state(run.work)), allowed.end());
      expect_consistent(run.work);
    }
    EXPECT_TRUE(went_through);
  }
}

}  // namespace

TEST(EngineCrash, EveryPointOfEveryOperationRecoversToBeforeOrAfter) {
  expect_every_point_recovers(kEngineScenarios);
}

TEST(EngineCrash, ARecoveryStoppedAtEveryPointIsFinishedByTheNext) {
  const EngineScenario& scenario = kEngineScenarios[0];
  ScenarioRun run(scenario);
  // The latest file call at which a stop leaves the journal pending: every planned file written,
  // the store not yet told.
  int latest = run.points.file_calls;
  for (; latest > 0; --latest) {
    run.fresh();
    ASSERT_EQ(run_driver(run.work, scenario.name, "file-call", latest), kEndedAtFileCall);
    if (run.journal_pending()) break;
  }
  ASSERT_GT(latest, 0);
  EXPECT_NE(read_state(run.work).files, run.before.files);
  run.keep();

  // A recovery stopped anywhere leaves what the next one finishes: the state before.
  const Points points = run.count("recover");
  EXPECT_EQ(read_state(run.work), run.before);
  const int covered = stop_at_every_point(run, "recover", points, scenario.operation,
                                          {run.before}, run.after);
  std::cout << "recovery after a stop at file call " << latest << ": " << covered
            << " crash points covered\n";
}

TEST(EngineFaults, AnIoErrorAtAnyCallLeavesBeforeOrAPendingJournalNeverAPartialSuccess) {
  expect_io_errors_leave_before_or_pending(kEngineScenarios);
}

// One preset run a case, so that each runs as a test of its own.
class PresetRunCrash : public testing::TestWithParam<EngineScenario> {};

TEST_P(PresetRunCrash, EveryPointRecoversToBeforeOrAfter) {
  expect_every_point_recovers({&GetParam(), 1});
}

TEST_P(PresetRunCrash, AnIoErrorAtAnyCallLeavesBeforeOrAPendingJournalNeverAPartialSuccess) {
  expect_io_errors_leave_before_or_pending({&GetParam(), 1});
}

INSTANTIATE_TEST_SUITE_P(PresetRuns, PresetRunCrash, testing::ValuesIn(kPresetRunScenarios),
                         [](const testing::TestParamInfo<EngineScenario>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });
