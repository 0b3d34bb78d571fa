// The client update's overlay over a game folder that the player and mods have changed: what
// it installs, replaces, deletes and leaves alone, the baseline and originals it commits, and
// what stops it before anything is written.
#include "core/releases/client_overlay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/backup/object_store.h"
#include "core/mods/engine_run.h"
#include "core/game_folder/client_baseline.h"
#include "tests/core/mods/mod_fixture.h"
#include "tests/flush_order.h"

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;  // client path key -> bytes

constexpr std::string_view kModOwner = "01ARZ3NDEKTSV4RRFFQ69G5FAV";

struct Overlay : ::testing::Test, ModFixture {
  fs::path root = fs::canonical(game);

  // Each file as a blob: client path key -> digest.
  std::map<std::string, std::string> digests(const Files& files) {
    std::map<std::string, std::string> map;
    for (const auto& [key, bytes] : files) map[key] = blob(bytes);
    return map;
  }

  // The old release installed as it was published.
  void install_old(const Files& files) {
    old_files = digests(files);
    for (const auto& [key, bytes] : files) write_file(game / key, bytes);
  }

  Result<std::uint64_t> install_mod(const std::vector<std::pair<std::string, std::string>>& files) {
    StagedArchive layer{std::string(kModOwner), {}};
    for (const auto& [path, bytes] : files) layer.files.push_back({path, blob(bytes)});
    ModRun run;
    run.replaced_owners = {layer.owner};
    run.new_layers = {std::move(layer)};
    return run_mod_transaction(
        db, fixed_clock(), root, backup, std::move(run),
        [](OriginalsMap&, FilePlan&, std::vector<StagedArchive>&) { return Result<void>(); },
        [](Connection&) { return Result<void>(); });
  }

  Result<std::uint64_t> remove_mod() {
    ModRun run;
    run.replaced_owners = {std::string(kModOwner)};
    return run_mod_transaction(
        db, fixed_clock(), root, backup, std::move(run),
        [](OriginalsMap&, FilePlan&, std::vector<StagedArchive>&) { return Result<void>(); },
        [](Connection&) { return Result<void>(); });
  }

  Result<ClientOverlayCounts> update(const Files& release_files, std::string version = "2.0",
                                     std::string code = "stable") {
    ClientRelease release;
    release.version = std::move(version);
    release.code = std::move(code);
    release_map = digests(release_files);
    return apply_client_overlay(db, fixed_clock(), root, backup, release, old_files, release_map);
  }

  std::optional<ClientBaseline> baseline() {
    auto read = read_client_baseline(db, root);
    EXPECT_TRUE(read) << (read ? "" : read.error().message);
    return read ? *read : std::nullopt;
  }

  std::map<std::string, std::string> old_files;
  std::map<std::string, std::string> release_map;
};

TEST_F(Overlay, LaysTheReleaseOverOfficialFilesAndLeavesThePlayersAndTheModsOwn) {
  install_old({{"cstrike.exe", "exe 1"},
               {"cstrike/config.cfg", "cfg 1"},
               {"cstrike/maps/de_a.bsp", "map 1"},
               {"cstrike/sound/a.wav", "wav 1"},
               {"cstrike/Звук/Б.dll", "cyrillic 1"},
               {"cstrike/gone.txt", "gone 1"},
               {"cstrike/kept.txt", "kept 1"},
               {"hl.exe", "hl 1"},
               {"velmora_engine_mini.dll", "engine"},
               {"same.txt", "same"}});
  // Keys are lower case; the folder keeps the spelling it has on disk.
  old_files["cstrike/звук/б.dll"] = old_files["cstrike/Звук/Б.dll"];
  old_files.erase("cstrike/Звук/Б.dll");
  ASSERT_TRUE(install_mod({{"cstrike/sound/a.wav", "mod wav"}, {"cstrike/Звук/Б.dll", "mod dll"}}));
  write_file(game / "cstrike/maps/de_a.bsp", "the player's map");
  write_file(game / "cstrike/kept.txt", "the player's notes");
  write_file(game / "platform/config/here.vdf", "the player's vdf");
  fs::remove(game / "cstrike.exe");
  fs::remove(game / "hl.exe");
  write_file(game / "same.txt", "changed but not in the update");

  const auto counts = update({{"cstrike.exe", "exe 2"},
                              {"cstrike/config.cfg", "cfg 2"},
                              {"cstrike/maps/de_a.bsp", "map 2"},
                              {"cstrike/sound/a.wav", "wav 2"},
                              {"cstrike/звук/б.dll", "cyrillic 2"},
                              {"hl.exe", "hl 1"},
                              {"platform/config/here.vdf", "official vdf"},
                              {"platform/config/new.vdf", "new vdf"},
                              {"velmora_engine_mini.dll", "engine"},
                              {"same.txt", "same"}});
  ASSERT_TRUE(counts) << counts.error().message;
  // Changed: cstrike.exe installed again, new.vdf installed, gone.txt deleted. Preserved:
  // config.cfg, the player's map, both mod paths, here.vdf, kept.txt.
  EXPECT_EQ(counts->changed_files, 3u);
  EXPECT_EQ(counts->preserved_files, 6u);

  const auto files = game_files();
  EXPECT_EQ(files.at("cstrike.exe"), "exe 2");
  EXPECT_FALSE(files.contains("hl.exe")) << "a release that does not change it leaves it missing";
  EXPECT_EQ(files.at("cstrike/config.cfg"), "cfg 1");
  EXPECT_EQ(files.at("cstrike/maps/de_a.bsp"), "the player's map");
  EXPECT_EQ(files.at("cstrike/sound/a.wav"), "mod wav");
  EXPECT_EQ(files.at("cstrike/Звук/Б.dll"), "mod dll");
  EXPECT_FALSE(files.contains("cstrike/gone.txt"));
  EXPECT_EQ(files.at("cstrike/kept.txt"), "the player's notes");
  EXPECT_EQ(files.at("platform/config/here.vdf"), "the player's vdf");
  EXPECT_EQ(files.at("platform/config/new.vdf"), "new vdf");
  EXPECT_EQ(files.at("same.txt"), "changed but not in the update");

  const auto recorded = baseline();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->version, "2.0");
  EXPECT_EQ(recorded->branch, "stable");
  EXPECT_EQ(recorded->updated_at, unix_time_text(fixed_clock()));
  std::map<std::string, std::string> expected = release_map;
  expected["cstrike/config.cfg"] = old_files["cstrike/config.cfg"];
  expected["cstrike/maps/de_a.bsp"] = old_files["cstrike/maps/de_a.bsp"];
  expected["cstrike/kept.txt"] = old_files["cstrike/kept.txt"];
  expected.erase("platform/config/here.vdf");
  EXPECT_EQ(recorded->files, expected);
  EXPECT_EQ(read_setting(db, "engine_mini_sha256")->value_or(""), release_map["velmora_engine_mini.dll"]);

  // The mods stay on top; taken off, they uncover the new release, the Cyrillic path too.
  EXPECT_EQ(column("SELECT owner FROM mod_layers"),
            (std::vector<std::string>{std::string(kModOwner), std::string(kModOwner)}));
  ASSERT_TRUE(remove_mod());
  EXPECT_EQ(read_file(game / "cstrike/sound/a.wav"), "wav 2");
  EXPECT_EQ(read_file(game / "cstrike/Звук/Б.dll"), "cyrillic 2");
}

TEST_F(Overlay, AnOriginalThatWasNotTheOfficialContentStaysAsItWas) {
  install_old({{"cstrike.exe", "exe 1"}, {"cstrike/sound/a.wav", "wav 1"}});
  // The player had changed the sound before the mod went over it.
  write_file(game / "cstrike/sound/a.wav", "the player's wav");
  ASSERT_TRUE(install_mod({{"cstrike/sound/a.wav", "mod wav"}}));
  const auto before = column("SELECT blob_sha256 FROM mod_originals");

  const auto counts = update({{"cstrike.exe", "exe 1"}, {"cstrike/sound/a.wav", "wav 2"}});
  ASSERT_TRUE(counts) << counts.error().message;
  EXPECT_EQ(counts->changed_files, 0u);
  EXPECT_EQ(counts->preserved_files, 1u);
  EXPECT_EQ(column("SELECT blob_sha256 FROM mod_originals"), before);
  EXPECT_EQ(baseline()->files.at("cstrike/sound/a.wav"), old_files["cstrike/sound/a.wav"]);
  ASSERT_TRUE(remove_mod());
  EXPECT_EQ(read_file(game / "cstrike/sound/a.wav"), "the player's wav");
}

TEST_F(Overlay, AProgramOrLibraryThePlayerChangedStopsTheUpdateBeforeAnyWrite) {
  for (const std::string key : {"cstrike/client.dll", "cstrike.exe"}) {
    SCOPED_TRACE(key);
    install_old({{"cstrike.exe", "exe 1"}, {"cstrike/client.dll", "dll 1"}, {"a.txt", "a 1"}});
    write_file(game / key, "patched by the player");
    const auto files = game_files();
    expect_error(update({{"cstrike.exe", "exe 2"}, {"cstrike/client.dll", "dll 2"}, {"a.txt", "a 2"}}),
                 "Исполняемый файл клиента изменён локально; обновление не применено");
    EXPECT_EQ(game_files(), files);
    EXPECT_FALSE(baseline());
    EXPECT_EQ(count_rows(db, "mod_undo"), 0);
  }
}

TEST_F(Overlay, ASwitchOfBranchWithTheSameFilesWritesOnlyTheBaseline) {
  install_old({{"cstrike.exe", "exe 1"}, {"cstrike/config.cfg", "cfg 1"}});
  const auto files = game_files();
  Files same = {{"cstrike.exe", "exe 1"}, {"cstrike/config.cfg", "cfg 1"}};
  const auto counts = update(same, "1.0", "beta");
  ASSERT_TRUE(counts) << counts.error().message;
  EXPECT_EQ(counts->changed_files, 0u);
  EXPECT_EQ(counts->preserved_files, 0u);
  EXPECT_EQ(game_files(), files);
  const auto recorded = baseline();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->branch, "beta");
  EXPECT_EQ(recorded->version, "1.0");
  EXPECT_EQ(recorded->updated_at, unix_time_text(fixed_clock()));
  EXPECT_EQ(recorded->files, release_map);
}

TEST_F(Overlay, ConfigCfgIsNeverWrittenWhetherOrNotThePlayerEditedIt) {
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "edited" : "as published");
    install_old({{"cstrike.exe", "exe 1"}, {"cstrike/config.cfg", "cfg 1"}});
    if (edited) write_file(game / "cstrike/config.cfg", "the player's binds");
    const std::string current = read_file(game / "cstrike/config.cfg");
    const auto counts = update({{"cstrike.exe", "exe 1"}, {"cstrike/config.cfg", "cfg 2"}});
    ASSERT_TRUE(counts) << counts.error().message;
    EXPECT_EQ(counts->preserved_files, 1u);
    EXPECT_EQ(read_file(game / "cstrike/config.cfg"), current);
    EXPECT_EQ(baseline()->files.at("cstrike/config.cfg"), old_files["cstrike/config.cfg"]);
  }
}

// The release's blobs were hashed as the check staged them, so the run does not read them again
// before the copy into the game folder, which checks them: one damaged since fails the update
// there, and nothing of the release stands.
TEST_F(Overlay, AReleaseBlobDamagedSinceItsCheckStopsTheUpdateAndChangesNothing) {
  install_old({{"cstrike.exe", "exe 1"}, {"cstrike/a.txt", "a 1"}, {"cstrike/b.txt", "b 1"}});
  const auto files = game_files();
  release_map =
      digests({{"cstrike.exe", "exe 1"}, {"cstrike/a.txt", "a 2"}, {"cstrike/b.txt", "b 2"}});
  write_file(backup_object_path(backup, release_map["cstrike/b.txt"]), "?");
  ClientRelease release;
  release.version = "2.0";
  release.code = "stable";
  expect_error(
      apply_client_overlay(db, fixed_clock(), root, backup, release, old_files, release_map),
      "Контрольная сумма резервной копии не совпала");
  EXPECT_EQ(game_files(), files);
  EXPECT_FALSE(baseline());
  EXPECT_EQ(count_rows(db, "mod_undo"), 0);
}

// The update copies every file it replaces into the store and writes the new ones, flushing them
// together: each copy must still be on disk before the journal names it, and each new file and
// folder before the commit, as a power cut would otherwise show. More files than one flush takes
// at once, a new folder and a deletion.
TEST_F(Overlay, EveryCopyAndFileIsFlushedBeforeTheStoreRecordsIt) {
  Files old_release = {{"cstrike.exe", "exe 1"}, {"cstrike/gone.txt", "gone"}};
  Files new_release = {{"cstrike.exe", "exe 1"}, {"cstrike/new/a.wav", "new"}};
  for (int i = 0; i < 150; ++i) {
    const std::string key = "cstrike/maps/m" + std::to_string(i % 3) + "/" + std::to_string(i);
    old_release[key] = "map 1 " + std::to_string(i);
    new_release[key] = "map 2 " + std::to_string(i);
  }
  install_old(old_release);
  Files expected = game_files();
  expected.erase("cstrike/gone.txt");
  for (const auto& [key, bytes] : new_release) expected[key] = bytes;
  {
    const FlushOrderCheck check(db.handle(), {root, backup / "objects"});
    const auto counts = update(new_release);
    ASSERT_TRUE(counts) << counts.error().message;
    EXPECT_EQ(counts->changed_files, 152u);
    EXPECT_EQ(FlushOrderCheck::faults(), std::vector<std::string>{});
    ASSERT_GT(FlushOrderCheck::commits(), 0);
  }
  EXPECT_EQ(game_files(), expected);
}

}  // namespace
