/*
 * Installs layers through the real mod transaction, runs the full restore and compares the game
 * files, the engine's table rows and the settings with what was there before. A restore that goes
 * through has to bring back the original bytes, empty the engine's tables and clear the active
 * preset. One that is refused has to leave files, row counts and the active preset as they were.
 * The snapshots to compare with are therefore taken before the restore is called, at the point
 * each test needs.
 */
#include "core/mods/full_restore.h"

#include <gtest/gtest.h>

#include "core/mods/engine_run.h"
#include "tests/core/mods/mod_fixture.h"

namespace {

constexpr std::string_view kFirst = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
constexpr std::string_view kSecond = "01BX5ZZKBKACTAV9WEVGEMMVRZ";

// Adds a stock file for a mod to overwrite, so that a restore has bytes to bring back and not only
// new files to remove.
struct RestoreFixture : ModFixture {
  RestoreFixture() { write_file(game / "cstrike/sound/hit.wav", "stock hit"); }

  // Stores the bytes of each file as a blob and hands the engine the path with the blob's id. Both
  // callbacks do nothing but succeed. The assertion inside ends only this helper: the calling test
  // goes on after a failed install, with the failure recorded.
  void install(std::string_view owner,
               const std::vector<std::pair<std::string, std::string>>& files) {
    ModRun run;
    StagedArchive archive{std::string(owner), {}};
    for (const auto& [path, bytes] : files) archive.files.push_back({path, blob(bytes)});
    run.new_layers = {std::move(archive)};
    const auto installed = run_mod_transaction(
        db, fixed_clock(), game, backup, std::move(run),
        [](OriginalsMap&, FilePlan&, std::vector<StagedArchive>&) { return Result<void>(); },
        [](Connection&) { return Result<void>(); });
    ASSERT_TRUE(installed) << installed.error().message;
  }
  Result<std::uint64_t> restore(ProcessState game_process = ProcessState::NotRunning) {
    return restore_game_folder(db, fixed_clock(), game, backup, game_process);
  }
  // Row counts cannot be negative, so a sum of 0 means that each of the six tables is empty.
  std::int64_t engine_rows() {
    return count_rows(db, "mod_layers") + count_rows(db, "mod_transactions") +
           count_rows(db, "mod_originals") + count_rows(db, "preset_items") +
           count_rows(db, "mod_undo") + count_rows(db, "mod_undo_root");
  }
};

}  // namespace

TEST(FullRestore, EveryTrackedPathGetsItsOriginalBytesBackAndTheStoreEmpties) {
  RestoreFixture f;
  const auto stock = f.game_files();
  f.install(kFirst, {{"cstrike/sound/hit.wav", "first hit"}, {"cstrike/maps/a.bsp", "map"}});
  // The same file as in the first layer, spelled in other letter case: both layers have to lead
  // back to the one stock file.
  f.install(kSecond, {{"Cstrike/Sound/HIT.wav", "second hit"}});
  // Recorded without a layer, as the menu background import records its tiles.
  write_file(f.game / "cstrike/resource/background/800_1_a_loading.tga", "imported tile");
  f.seed_original("cstrike/resource/background/800_1_a_loading.tga", f.blob("stock tile"));
  ASSERT_TRUE(write_setting(f.db, "active_preset", "summer"));

  const auto restored = f.restore();
  ASSERT_TRUE(restored) << restored.error().message;
  // hit.wav counts once although two layers hold it, then a.bsp and the tile: 3 paths.
  EXPECT_EQ(*restored, 3u);
  auto expected = stock;
  // The stock snapshot was taken before the tile existed, so it is added here. a.bsp is in
  // neither, so the comparison also shows that the restore removed it.
  expected["cstrike/resource/background/800_1_a_loading.tga"] = "stock tile";
  EXPECT_EQ(f.game_files(), expected);
  EXPECT_EQ(f.engine_rows(), 0);
  EXPECT_EQ(*read_setting(f.db, "mod_game_root"), "");
  EXPECT_EQ(*read_setting(f.db, "active_preset"), "");
}

TEST(FullRestore, AnEmptyLayerStoreChangesNoFileAndStillClearsTheActivePreset) {
  RestoreFixture f;
  const auto before = f.game_files();
  ASSERT_TRUE(write_setting(f.db, "runtime_preset", ""));
  ASSERT_TRUE(write_setting(f.db, "active_preset", "summer"));
  const auto restored = f.restore();
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(*restored, 0u);
  EXPECT_EQ(f.game_files(), before);
  EXPECT_EQ(*read_setting(f.db, "active_preset"), "");
}

TEST(FullRestore, RefusesARunningGameAndAnAppliedPresetBeforeAnythingChanges) {
  // A game whose state cannot be determined is refused with the same sentence as a running one:
  // the restore needs to know that the game is not running.
  const struct {
    const char* name;
    ProcessState game;
    std::string runtime_preset;
    std::string error;
  } kCases[] = {
      {"running", ProcessState::Running, "",
       "Игра запущена. Закройте CS 1.6 перед восстановлением."},
      {"unknown", ProcessState::Undetermined, "",
       "Игра запущена. Закройте CS 1.6 перед восстановлением."},
      {"applied preset", ProcessState::NotRunning, "summer",
       "Используйте восстановление пресета или переход на стандартную версию"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RestoreFixture f;
    f.install(kFirst, {{"cstrike/sound/hit.wav", "first hit"}});
    ASSERT_TRUE(write_setting(f.db, "runtime_preset", c.runtime_preset));
    ASSERT_TRUE(write_setting(f.db, "active_preset", "summer"));
    const auto files = f.game_files();
    const auto rows = f.engine_rows();
    expect_error(f.restore(c.game), c.error);
    EXPECT_EQ(f.game_files(), files);
    EXPECT_EQ(f.engine_rows(), rows);
    EXPECT_EQ(*read_setting(f.db, "active_preset"), "summer");
  }
}
