/*
 * Drives restore_game over a throwaway game folder and checks the count it returns, the files it
 * puts back and the sentences it refuses with. RestoreFixture keeps a stock folder and an AppState
 * in one temp folder; install and import_background lay mod files over it while their pre-mod
 * content is recorded, and files() gives the snapshots that are compared. A snapshot of the
 * expected result therefore has to be taken before the first change. Tests that need a preset
 * really laid use PresetRestoreFixture and compare with the folder as the preset left it, not with
 * stock.
 */
#include "core/game/game_restore.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/mods/engine_run.h"
#include "core/mods/game_files.h"
#include "core/backup/object_store.h"
#include "core/client/menu_tiles.h"
#include "platform/registry.h"
#include "core/presets/preset_transactions.h"
#include "core/store/app_state.h"
#include "tests/core/presets/preset_restore_fixture.h"
#include "tests/core/presets/preset_run_fixture.h"
#include "tests/peers/file_server_peer.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// The index must lie within menu_tile_table(); the tests here use 0 and 1.
std::string tile_path(std::size_t index) {
  return "cstrike/resource/background/" + std::string(menu_tile_table()[index].name);
}

constexpr std::string_view kHalfLifeSettings = "Software\\Valve\\Half-Life\\Settings";

// A game folder with stock files, the launcher's state beside it, and mods laid through the
// engine as the catalog and the background import lay them.
struct RestoreFixture {
  // Declared first: state and game are initialised from its path, and it outlives the AppState
  // whose data lies inside it.
  TempFolder folder;
  std::unique_ptr<AppState> state = make_state(folder.path() / "data");
  // canonical needs a path that exists, so it wraps the call that makes the folder.
  fs::path game = fs::canonical(make_game_folder(folder.path() / "game", "exec userconfig.cfg\n"));

  RestoreFixture() {
    // Two files with stock bytes of their own, so a restore has to write content back and not
    // merely delete: layers later cover hit.wav, the background import covers tile 0.
    write_file(game / "cstrike/sound/hit.wav", "stock hit");
    write_file(game / tile_path(0), "stock tile");
  }

  std::string blob(std::string_view bytes) {
    const fs::path source = folder.path() / "blob-source";
    write_file(source, bytes);
    // The source file is overwritten by the next call, so from here on the content is known by its
    // id alone. A failed store is reported with EXPECT, since ASSERT cannot return from a function
    // with a value, and gives an empty id.
    const auto id = store_backup_object(state->backup_dir, source);
    EXPECT_TRUE(id) << id.error().message;
    return id ? *id : std::string();
  }

  void install(std::string_view owner,
               const std::vector<std::pair<std::string, std::string>>& files) {
    StagedArchive archive{std::string(owner), {}};
    for (const auto& [path, bytes] : files) archive.files.push_back({path, blob(bytes)});
    ModRun settings;
    // Copies the owner before the next statement moves the archive away; swapped, the two lines
    // would read a moved-from string.
    settings.replaced_owners = {archive.owner};
    settings.new_layers = {std::move(archive)};
    const auto installed = run_mod_transaction(
        state->db, state->environment.clock, game, state->backup_dir, std::move(settings),
        [](OriginalsMap&, FilePlan&, std::vector<StagedArchive>&) { return Result<void>(); },
        [](Connection&) { return Result<void>(); });
    // ASSERT leaves install only. The calling test records the failure and goes on.
    ASSERT_TRUE(installed) << installed.error().message;
  }

  // As the background import writes its tiles: no layer, only their pre-mod content recorded.
  void import_background(const std::vector<std::pair<std::string, std::string>>& tiles) {
    for (const auto& [path, bytes] : tiles) {
      // Has to come before write_file below, or the new tile would be recorded as its own
      // original. An empty inner optional means the path had no file, and is stored as existed 0
      // with a null blob.
      const auto before = capture_game_file(game, state->backup_dir, path);
      ASSERT_TRUE(before) << before.error().message;
      // DO NOTHING keeps the first row of a path: if a layer already tracks it, the bytes captured
      // now are the mod's, not the stock ones.
      Statement insert(state->db,
                       "INSERT INTO mod_originals (path, existed, blob_sha256) VALUES (?1, ?2, ?3) "
                       "ON CONFLICT(path) DO NOTHING");
      ASSERT_TRUE(insert.bind_text(1, path) && insert.bind_int64(2, *before ? 1 : 0) &&
                  (*before ? insert.bind_text(3, **before) : insert.bind_null(3)));
      ASSERT_EQ(insert.step(), Statement::Step::Done);
      write_file(game / path, bytes);
    }
  }

  void start_game() {
    // A made-up process entry for pid 4242, so the check for a running cstrike.exe finds one
    // though none was started.
    write_file(state->environment.proc_root / "4242" / "comm", "cstrike.exe\n");
    write_file(state->environment.proc_root / "4242" / "stat", "4242 (cstrike.exe) S 1 4242 0");
  }

  void apply_preset() {
    // Only the settings of an applied preset, with no files laid; that is enough to change the
    // sentence restore_game refuses with.
    ASSERT_TRUE(write_setting(state->db, "runtime_preset", "neon"));
    ASSERT_TRUE(write_setting(state->db, "preset_manifest", sign_manifest(plain_manifest("neon"))));
    ASSERT_TRUE(write_setting(state->db, "preset_baseline",
                              R"({"accent":"a","locale":"ru","branch":"b"})"));
  }

  Result<std::uint64_t> restore() { return restore_game(*state, game.string()); }

  std::optional<RegistryData> hdmodels() {
    return query_registry_value(state->environment.registry_file, kHalfLifeSettings, "hdmodels")
        .data;
  }

  std::map<std::string, std::string> files() {
    std::map<std::string, std::string> present;
    for (const auto& [name, content] : snapshot_tree(game)) {
      // Entries given as "/" are dropped; the rest compare by path and bytes, so a file added,
      // removed or changed shows up.
      if (content != "/") present[name] = content;
    }
    return present;
  }
};

}  // namespace

TEST(RestoreGame, TakesTwoModsAndABackgroundOffAndPutsTheHdModelsValueBack) {
  RestoreFixture f;
  const auto stock = f.files();
  // As the catalog leaves it after a player-model mod: the value kept, then switched off.
  ASSERT_TRUE(write_setting(f.state->db, "hdmodels_before_player_mods", "1"));
  // The registry now says 0 and only the setting still says 1, so the 1 expected at the end can
  // come from nowhere else.
  ASSERT_EQ(set_registry_value(f.state->environment.registry_file, kHalfLifeSettings, "hdmodels",
                               std::uint32_t{0}),
            RegistryStatus::Done);
  f.install("01ARZ3NDEKTSV4RRFFQ69G5FAV", {{"cstrike/sound/hit.wav", "first hit"},
                                          {"cstrike/models/player/x/x.mdl", "model"}});
  // Covers hit.wav a second time: the restore must reach the stock bytes, not the "first hit"
  // underneath.
  f.install("01BX5ZZKBKACTAV9WEVGEMMVRZ",
            {{"cstrike/sound/hit.wav", "second hit"}, {"cstrike/maps/de_x.bsp", "map"}});
  f.import_background({{tile_path(0), "new tile 0"}, {tile_path(1), "new tile 1"}});
  // Without this check the test would also pass if nothing had been laid.
  ASSERT_NE(f.files(), stock);

  const auto restored = f.restore();
  ASSERT_TRUE(restored) << restored.error().message;
  // Counts paths, not writes: hit.wav once although both mods laid it, x.mdl, de_x.bsp and two
  // tiles make 5.
  EXPECT_EQ(*restored, 5u);  // every tracked path
  EXPECT_EQ(f.files(), stock);
  EXPECT_EQ(f.hdmodels(), std::optional<RegistryData>(std::uint32_t{1}));
  // The kept value goes once it is back in the registry, so a second restore has none to apply.
  EXPECT_EQ(*read_setting(f.state->db, "hdmodels_before_player_mods"), std::nullopt);

  // Nothing is left to restore.
  const auto again = f.restore();
  ASSERT_TRUE(again) << again.error().message;
  // Having nothing tracked is a success with 0, not an error.
  EXPECT_EQ(*again, 0u);
}

TEST(RestoreGame, RefusesWhileTheGameRuns) {
  const struct {
    const char* name;
    bool preset;
    std::string error;
  } kCases[] = {
      {"no preset", false, "Игра запущена. Закройте CS 1.6 перед восстановлением."},
      {"a preset", true, "Закройте CS 1.6 перед восстановлением."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RestoreFixture f;
    // Gives the restore something to undo, so that unchanged files prove the refusal.
    f.install("01ARZ3NDEKTSV4RRFFQ69G5FAV", {{"cstrike/sound/hit.wav", "mod hit"}});
    f.start_game();
    if (c.preset) f.apply_preset();
    const auto before = f.files();
    const auto restored = f.restore();
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message, c.error);
    EXPECT_EQ(f.files(), before);
  }
}

TEST(RestoreGame, AnEmptyRuntimePresetIsNoAppliedPreset) {
  RestoreFixture f;
  const auto stock = f.files();
  f.install("01ARZ3NDEKTSV4RRFFQ69G5FAV", {{"cstrike/sound/hit.wav", "mod hit"}});
  // No manifest or baseline is stored beside it, unlike in apply_preset; the stock files coming
  // back show the plain restore ran.
  ASSERT_TRUE(write_setting(f.state->db, "runtime_preset", ""));
  const auto restored = f.restore();
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(*restored, 1u);
  EXPECT_EQ(f.files(), stock);
}

TEST(RestoreGame, LaysTheAppliedPresetAgainWithoutTheCatalogMods) {
  PresetRestoreFixture f;
  f.lay();
  // Taken after lay(), as the target is the preset's state and not stock.
  const auto files = f.files();
  const auto rows = f.recorded();
  // A catalog mod over the preset's file, and the player's own change of a preset file.
  StagedArchive mod{"01BX5ZZKBKACTAV9WEVGEMMVS0", {}};
  const fs::path source = f.folder.path() / "mod-hit";
  write_file(source, "mod hit");
  mod.files.push_back({"cstrike/sound/hit.wav", *store_backup_object(f.state->backup_dir, source)});
  ModRun run;
  run.new_layers = {mod};
  ASSERT_TRUE(run_mod_transaction(
      f.db(), f.state->environment.clock, f.game, f.state->backup_dir, std::move(run),
      [](OriginalsMap&, FilePlan&, std::vector<StagedArchive>&) { return Result<void>(); },
      [](Connection&) { return Result<void>(); }));
  // Written past the engine, so no layer accounts for this change.
  write_file(f.game / "cstrike/mine.cfg", "changed\n");
  ASSERT_NE(f.files(), files);

  const auto restored = restore_game(*f.state, f.game.string());
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(*restored, 3u);  // the archives' files, not the generated ones
  EXPECT_EQ(f.files(), files);
  EXPECT_EQ(f.recorded(), rows);
}

// A row the client saved in a single-byte code page is the player's: it blocks no restore and
// stays as it was.
TEST(RestoreGame, AVdfRowInAnotherCodePageStaysThroughThePresetRestore) {
  PresetRestoreFixture f;
  f.lay();
  const fs::path vdf = f.game / "platform/config/velmoraclient.vdf";
  // These bytes are not valid UTF-8: D1 would need a continuation byte and F2 is none. A step that
  // insisted on UTF-8 or re-encoded the file would fail or alter the row.
  const std::string row = "\t\t\"player\"\t\t\"\xD1\xF2\xF0\xE5\xEB\xEE\xEA\"\n";
  std::string text = read_file(vdf);
  // Stops the test here, because insert at npos would throw.
  ASSERT_NE(text.find("\t\t\"language\""), std::string::npos) << text;
  text.insert(text.find("\t\t\"language\""), row);
  write_file(vdf, text);

  const auto restored = restore_game(*f.state, f.game.string());
  ASSERT_TRUE(restored) << restored.error().message;
  // Searches for the row with its tabs and line end, so it must have survived byte for byte.
  EXPECT_NE(read_file(vdf).find(row), std::string::npos) << read_file(vdf);
}
