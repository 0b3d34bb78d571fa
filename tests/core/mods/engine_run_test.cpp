/*
 * Runs run_mod_transaction against a game folder, a backup store and a database, and checks that
 * the four stay in step: game files, layer rows, originals rows and the undo journal. A test turns
 * bytes into stored blobs, wraps their digests in a StagedArchive, puts that in a ModRun and runs
 * it. The check step can refuse or extend the plan, and the commit step can still fail the run
 * after it. Most tests take the state before an operation and compare it afterwards, so set-up
 * must be finished before that state is read.
 */
#include "core/mods/engine_run.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/game_folder/game_operation_lock.h"
#include "tests/core/mods/mod_fixture.h"
#include "tests/file_call_faults.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFirst = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
constexpr std::string_view kSecond = "01BX5ZZKBKACTAV9WEVGEMMVRZ";

// Both steps return success, which lets the run go on with the plan it worked out itself.
Result<void> no_check_step(OriginalsMap&, FilePlan&, std::vector<StagedArchive>&) { return {}; }
Result<void> no_commit_step(Connection&) { return {}; }

// The two stock files give mods something to cover. Other paths the tests use start out absent, so
// taking a mod off must delete those files instead of restoring them.
struct EngineFixture : ModFixture {
  EngineFixture() {
    write_file(game / "cstrike/sound/hit.wav", "stock hit");
    write_file(game / "cstrike/gfx/logo.tga", "stock logo");
  }

  // Stores the bytes before the run, so the archive carries only paths and digests. A test can
  // therefore damage the stored object afterwards through files[i].blob_sha256 while the layer
  // still names the old digest.
  StagedArchive layer(std::string_view owner,
                      const std::vector<std::pair<std::string, std::string>>& files) {
    StagedArchive archive{std::string(owner), {}};
    for (const auto& [path, bytes] : files) archive.files.push_back({path, blob(bytes)});
    return archive;
  }

  Result<std::uint64_t> run(ModRun settings, const CheckStep& check = no_check_step,
                            const CommitStep& commit = no_commit_step) {
    return run_mod_transaction(db, fixed_clock(), game, backup, std::move(settings), check,
                               commit);
  }
  // Names the archive's own owner as replaced, so layers that this owner already has would give
  // way to the new ones instead of piling up.
  Result<std::uint64_t> install(StagedArchive archive) {
    ModRun settings;
    // The owner has to be copied out before the next line moves the archive.
    settings.replaced_owners = {archive.owner};
    settings.new_layers = {std::move(archive)};
    return run(std::move(settings));
  }
  // With an owner to replace and no new layer, the run only takes that owner's layers off.
  Result<std::uint64_t> remove(std::string_view owner) {
    ModRun settings;
    settings.replaced_owners = {std::string(owner)};
    return run(std::move(settings));
  }

  // Ordered by id, so for a path that two mods cover the lower layer comes first.
  std::vector<std::string> layers() {
    return column("SELECT owner || ' ' || path FROM mod_layers ORDER BY id");
  }
  // The flag after the path is 1 when the game had the file before mods covered it, and 0 when a
  // mod brought it.
  std::vector<std::string> originals() {
    return column("SELECT path || ' ' || existed FROM mod_originals ORDER BY path");
  }
  // An undo root in the database means a change began and was not closed. The Result is
  // dereferenced unchecked, so the read itself has to succeed.
  bool journal_pending() { return read_undo_root(db)->has_value(); }
};

}  // namespace

TEST(EngineRun, LayersGoOnTopAndComeOffInAnyOrder) {
  EngineFixture f;
  const auto stock = f.game_files();
  auto installed = f.install(f.layer(kFirst, {{"cstrike/sound/hit.wav", "first hit"},
                                              {"cstrike/models/a/a.mdl", "first model"}}));
  ASSERT_TRUE(installed) << installed.error().message;
  // Two files were written and the result is still 0, so it is not a count of written files. The
  // removal below returns 2 for the two paths the first mod had.
  EXPECT_EQ(*installed, 0u);
  installed = f.install(f.layer(kSecond, {{"cstrike/sound/hit.wav", "second hit"}}));
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(read_file(f.game / "cstrike/sound/hit.wav"), "second hit");
  // Two layers cover hit.wav, but it has one original, the stock file. The second install must not
  // record the first mod's file as an original.
  EXPECT_EQ(f.originals(),
            (std::vector<std::string>{"cstrike/models/a/a.mdl 0", "cstrike/sound/hit.wav 1"}));
  EXPECT_EQ(*read_setting(f.db, "mod_game_root"), f.game.string());

  // The first mod lies under the second on hit.wav: that path is recomputed but keeps the
  // second's file, and only the model, which the first alone brought, goes.
  const auto before_removal = fs::last_write_time(f.game / "cstrike/sound/hit.wav");
  const auto removed = f.remove(kFirst);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(read_file(f.game / "cstrike/sound/hit.wav"), "second hit");
  EXPECT_EQ(fs::last_write_time(f.game / "cstrike/sound/hit.wav"), before_removal);
  EXPECT_FALSE(fs::exists(f.game / "cstrike/models/a/a.mdl"));
  EXPECT_EQ(f.layers(),
            (std::vector<std::string>{std::string(kSecond) + " cstrike/sound/hit.wav"}));
  EXPECT_EQ(f.originals(), (std::vector<std::string>{"cstrike/sound/hit.wav 1"}));

  ASSERT_TRUE(f.remove(kSecond));
  EXPECT_EQ(f.game_files(), stock);
  EXPECT_TRUE(f.originals().empty());
  // The recorded game root goes back to empty once the last layer is off.
  EXPECT_EQ(*read_setting(f.db, "mod_game_root"), "");
  EXPECT_FALSE(f.journal_pending());
}

// The reset names no owners, yet it covers the paths of both: hit.wav, logo.tga and new.txt, hence
// 3. The first two return to stock and new.txt, which had no original, is deleted.
TEST(EngineRun, AFullResetBringsEveryTrackedPathBack) {
  EngineFixture f;
  const auto stock = f.game_files();
  ASSERT_TRUE(f.install(f.layer(kFirst, {{"cstrike/sound/hit.wav", "first hit"}})));
  ASSERT_TRUE(f.install(f.layer(kSecond, {{"cstrike/gfx/logo.tga", "second logo"},
                                          {"cstrike/new.txt", "second's own"}})));
  ModRun reset;
  reset.full_reset = FullReset::Yes;
  // run takes its settings by value, so reset is copied here and can be used again below.
  const auto count = f.run(reset);
  ASSERT_TRUE(count) << count.error().message;
  EXPECT_EQ(*count, 3u);
  EXPECT_EQ(f.game_files(), stock);
  EXPECT_TRUE(f.layers().empty());
  EXPECT_TRUE(f.column("SELECT id FROM mod_transactions").empty());

  // Once more on the empty layer store: nothing to plan.
  const auto again = f.run(reset);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
}

// The two layers spell one path in different letter case. The second is recorded as Sound/Hit.wav,
// the spelling already tracked, so both rows stand for one path and the upper one wins.
TEST(EngineRun, ANewFileTakesTheSpellingOfItsTrackedPath) {
  EngineFixture f;
  ASSERT_TRUE(f.install(f.layer(kFirst, {{"cstrike/Sound/Hit.wav", "first hit"}})));
  ASSERT_TRUE(f.install(f.layer(kSecond, {{"cstrike/sound/hit.wav", "second hit"}})));
  EXPECT_EQ(f.layers(),
            (std::vector<std::string>{std::string(kFirst) + " cstrike/Sound/Hit.wav",
                                      std::string(kSecond) + " cstrike/Sound/Hit.wav"}));
  EXPECT_EQ(read_file(f.game / "cstrike/sound/hit.wav"), "second hit");
}

TEST(EngineRun, ARunThatChangesNoFileStillRecordsItsLayer) {
  EngineFixture f;
  const auto before = fs::last_write_time(f.game / "cstrike/sound/hit.wav");
  // The mod's bytes equal the stock file's, so there is nothing to write, but the layer row is
  // still needed to know that the mod is installed.
  ASSERT_TRUE(f.install(f.layer(kFirst, {{"cstrike/sound/hit.wav", "stock hit"}})));
  EXPECT_EQ(fs::last_write_time(f.game / "cstrike/sound/hit.wav"), before);
  EXPECT_EQ(f.layers(), (std::vector<std::string>{std::string(kFirst) + " cstrike/sound/hit.wav"}));
  EXPECT_FALSE(f.journal_pending());
}

TEST(EngineRun, ARefusedRunChangesNothing) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string check_step_error;  // the check step refuses with it when not empty
    bool damage_a_blob;
    std::string error;
  } kCases[] = {
      {"two new files the game takes for one",
       {{"cstrike/sound/a.wav", "1"}, {"cstrike/sound/A.wav", "2"}}, "", false,
       "Файлы мода имеют совпадающие имена"},
      {"a new file that another needs as a folder",
       {{"cstrike/sound/x", "1"}, {"cstrike/sound/x/y.wav", "2"}}, "", false,
       "Файлы мода пересекаются с каталогами"},
      {"the check step refuses", {{"cstrike/sound/hit.wav", "1"}}, "Пресет не разрешает", false,
       "Пресет не разрешает"},
      {"a damaged blob", {{"cstrike/sound/hit.wav", "1"}}, "", true,
       "Контрольная сумма резервной копии не совпала"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EngineFixture f;
    // An earlier mod makes the layers and originals non-empty, so a refusal that wiped them,
    // instead of leaving them alone, would show up.
    ASSERT_TRUE(f.install(f.layer(kFirst, {{"cstrike/gfx/logo.tga", "first logo"}})));
    const auto files = f.game_files();
    const auto layers = f.layers();
    const auto originals = f.originals();
    StagedArchive archive = f.layer(kSecond, c.files);
    if (c.damage_a_blob) {
      // The object keeps its place in the store but its bytes no longer match the digest the layer
      // names.
      write_file(backup_object_path(f.backup, archive.files[0].blob_sha256), "?");
    }
    ModRun settings;
    settings.new_layers = {archive};
    const auto refused = f.run(
        settings, [&](OriginalsMap&, FilePlan&, std::vector<StagedArchive>&) -> Result<void> {
          // An empty text lets the plan through, so in those cases the refusal has to come from
          // the engine's own checks.
          if (c.check_step_error.empty()) return {};
          return CoreError{c.check_step_error};
        });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, c.error);
    EXPECT_EQ(f.game_files(), files);
    EXPECT_EQ(f.layers(), layers);
    EXPECT_EQ(f.originals(), originals);
    EXPECT_FALSE(f.journal_pending());
  }
}

// A stored blob that a run puts back is proved whole before any game file is written; one that a
// new layer brings is checked as it is copied instead (ARefusedRunChangesNothing).
TEST(EngineRun, ADamagedStoredBlobIsRefusedBeforeAnyFileIsWritten) {
  EngineFixture f;
  // Kept in a variable because the digest of files[1], the hit sound, is needed after the install.
  const StagedArchive first = f.layer(
      kFirst, {{"cstrike/gfx/logo.tga", "first logo"}, {"cstrike/sound/hit.wav", "first hit"}});
  ASSERT_TRUE(f.install(first));
  ASSERT_TRUE(f.install(f.layer(
      kSecond, {{"cstrike/gfx/logo.tga", "second logo"}, {"cstrike/sound/hit.wav", "second hit"}})));
  // Only the second of the two files to put back is damaged. A run that checked each blob just
  // before writing it could already have replaced the logo by then.
  write_file(backup_object_path(f.backup, first.files[1].blob_sha256), "?");
  const auto files = f.game_files();
  const auto layers = f.layers();
  // Set up after the installs, since they write game files of their own and only the removal is
  // under test.
  const FileCallFaults notes(0);
  expect_error(f.remove(kSecond), "Контрольная сумма резервной копии не совпала");
  // A temporary written and then deleted would leave the folder looking unchanged, so the created
  // names are checked as well.
  for (const std::string& name : FileCallFaults::created_names()) {
    EXPECT_FALSE(name.ends_with(".part")) << name << " is a game file's temporary";
  }
  EXPECT_EQ(f.game_files(), files);
  EXPECT_EQ(f.layers(), layers);
  EXPECT_FALSE(f.journal_pending());
}

TEST(EngineRun, AFailedCommitPutsTheFilesBackAtOnce) {
  EngineFixture f;
  const auto stock = f.game_files();
  const auto failed = f.run(
      ModRun{FullReset::No, {}, {f.layer(kFirst, {{"cstrike/sound/hit.wav", "first hit"},
                                                  {"cstrike/new/new.txt", "new"}})},
             {}},
      no_check_step, [](Connection&) -> Result<void> { return CoreError{"Шаг не удался"}; });
  // The commit step's own message comes back, the files and layer rows are as before, and no
  // journal is left: the undo happens within this run and does not wait for the next one.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Шаг не удался");
  EXPECT_EQ(f.game_files(), stock);
  EXPECT_TRUE(f.layers().empty());
  EXPECT_FALSE(f.journal_pending());
}

// snapshot_tree shows folders too: a change taken back must leave no folder it made, and keep
// one that was there, empty, before it.
TEST(EngineRun, AChangeTakenBackLeavesTheFolderTreeAsItWas) {
  const auto failing_commit = [](Connection&) -> Result<void> {
    return CoreError{"Шаг не удался"};
  };
  // The three files cover the three cases for a folder: a new chain (models/neon/deep), one that
  // exists but is empty (maps), and one that already holds a stock file (sound).
  const auto mod = [](EngineFixture& f) {
    return f.layer(kFirst, {{"cstrike/models/neon/deep/x.mdl", "model"},
                            {"cstrike/maps/a.bsp", "map"},
                            {"cstrike/sound/hit.wav", "first hit"}});
  };
  const struct {
    const char* name;
    std::function<void(EngineFixture&)> change_and_take_back;
  } kCases[] = {
      {"a failed commit",
       [&](EngineFixture& f) {
         EXPECT_FALSE(f.run(ModRun{FullReset::No, {}, {mod(f)}, {}}, no_check_step, failing_commit));
       }},
      {"a removal",
       [&](EngineFixture& f) {
         // A failed ASSERT returns from this lambda only; the tree comparison in the loop below
         // still runs.
         ASSERT_TRUE(f.install(mod(f)));
         ASSERT_TRUE(fs::is_directory(f.game / "cstrike/models/neon/deep"));
         ASSERT_TRUE(f.remove(kFirst));
       }},
      {"a full restore",
       [&](EngineFixture& f) {
         ASSERT_TRUE(f.install(mod(f)));
         ASSERT_TRUE(f.install(f.layer(kSecond, {{"cstrike/gfx/violet/a.tga", "tile"}})));
         ASSERT_TRUE(f.run(ModRun{FullReset::Yes, {}, {}, {}}));
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EngineFixture f;
    // Made before the snapshot, so the empty maps folder belongs to the expected tree although the
    // mod's only file there is removed again.
    fs::create_directories(f.game / "cstrike/maps");
    const auto before = snapshot_tree(f.game);
    c.change_and_take_back(f);
    EXPECT_EQ(snapshot_tree(f.game), before);
    // No row may remain for a folder the engine made, since those folders are gone.
    EXPECT_TRUE(f.column("SELECT path FROM mod_folders").empty());
  }
}

TEST(EngineRun, AFolderItMadeStaysWhileItHoldsThePlayersFile) {
  EngineFixture f;
  ASSERT_TRUE(f.install(f.layer(kFirst, {{"cstrike/models/neon/deep/x.mdl", "model"}})));
  // This file belongs to no layer. It keeps neon, and so models above it, in place, while the
  // empty deep can go.
  write_file(f.game / "cstrike/models/neon/mine.txt", "mine");
  ASSERT_TRUE(f.remove(kFirst));
  EXPECT_FALSE(fs::exists(f.game / "cstrike/models/neon/deep"));
  EXPECT_EQ(read_file(f.game / "cstrike/models/neon/mine.txt"), "mine");
  // Once the player's file is gone, the next change takes the folder away.
  fs::remove(f.game / "cstrike/models/neon/mine.txt");
  // This mod touches only the sound folder, so neon and models can go only because the engine
  // still remembers having made them.
  ASSERT_TRUE(f.install(f.layer(kSecond, {{"cstrike/sound/hit.wav", "second hit"}})));
  EXPECT_FALSE(fs::exists(f.game / "cstrike/models"));
}

// The paths stay tracked under the layer that takes their files out, yet the folders the first
// mod made are left empty and go.
TEST(EngineRun, AFolderGoesWhenALayerTakesOutItsLastFile) {
  constexpr std::string_view kThird = "01CX5ZZKBKACTAV9WEVGEMMVRZ";
  // A layer entry with kAbsentBlob in place of a digest says that the path has no file while this
  // layer is on top.
  const auto take_out = [](std::string_view owner, const std::string& path) {
    return StagedArchive{std::string(owner), {{path, std::string(kAbsentBlob)}}};
  };
  const struct {
    const char* name;
    std::function<void(EngineFixture&)> change;
  } kCases[] = {
      {"spelled as the folder",
       [&](EngineFixture& f) {
         ASSERT_TRUE(f.install(f.layer(kFirst, {{"cstrike/models/neon/x.mdl", "model"}})));
         ASSERT_TRUE(f.install(take_out(kSecond, "cstrike/models/neon/x.mdl")));
       }},
      {"spelled in other letter case than the folder",
       [&](EngineFixture& f) {
         ASSERT_TRUE(f.install(f.layer(kFirst, {{"cstrike/models/neon/x.mdl", "model"}})));
         // Its folders already exist as models/neon, so the file goes there while the layer's path
         // says MODELS/Neon. The folder clean-up has to match the two regardless of case.
         ASSERT_TRUE(f.install(f.layer(kSecond, {{"cstrike/MODELS/Neon/y.mdl", "model"}})));
         // y.mdl still sits in the folder, so this removal must not take it away.
         ASSERT_TRUE(f.remove(kFirst));
         ASSERT_TRUE(fs::exists(f.game / "cstrike/models/neon/y.mdl"));
         ASSERT_TRUE(f.install(take_out(kThird, "cstrike/MODELS/Neon/y.mdl")));
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EngineFixture f;
    c.change(f);
    EXPECT_FALSE(fs::exists(f.game / "cstrike/models"));
    EXPECT_TRUE(f.column("SELECT path FROM mod_folders").empty());
  }
}

TEST(EngineRun, TheCheckStepSeesThePlanAndMayAddToIt) {
  EngineFixture f;
  // Stored ahead of the run because the plan refers to content by digest.
  const std::string logo = f.blob("check step's logo");
  ModRun settings{
      FullReset::No, {}, {f.layer(kFirst, {{"cstrike/sound/hit.wav", "first hit"}})}, {}};
  const auto installed = f.run(
      settings, [&](OriginalsMap& originals, FilePlan& plan, std::vector<StagedArchive>& layers) {
        EXPECT_EQ(plan.size(), 1u);
        EXPECT_TRUE(originals.contains("cstrike/sound/hit.wav"));
        // The three additions belong together: the original is what a removal puts back, the plan
        // entry is what gets written now, and the layer file ties the path to its owner. The
        // removal at the end relies on the original and the layer.
        originals["cstrike/gfx/logo.tga"] = f.blob("stock logo");
        plan["cstrike/gfx/logo.tga"] = logo;
        layers[0].files.push_back({"cstrike/gfx/logo.tga", logo});
        return Result<void>();
      });
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(read_file(f.game / "cstrike/gfx/logo.tga"), "check step's logo");
  ASSERT_TRUE(f.remove(kFirst));
  EXPECT_EQ(read_file(f.game / "cstrike/gfx/logo.tga"), "stock logo");
}

TEST(EngineRun, FinishesAnInterruptedChangeBeforeItPlans) {
  EngineFixture f;
  // Recreates what an interrupted change leaves: a journal naming the blob to put back for the
  // logo, followed by a partly written file.
  ASSERT_TRUE(write_undo_journal(f.db, journal_root_text(f.game),
                                 {{"cstrike/gfx/logo.tga", f.blob("stock logo")}}));
  write_file(f.game / "cstrike/gfx/logo.tga", "half-written logo");
  // The mod does not touch the logo, so its stock bytes can only return through the journal, which
  // is closed before the new change is planned.
  const auto installed = f.install(f.layer(kFirst, {{"cstrike/sound/hit.wav", "first hit"}}));
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(read_file(f.game / "cstrike/gfx/logo.tga"), "stock logo");
  EXPECT_EQ(read_file(f.game / "cstrike/sound/hit.wav"), "first hit");
  EXPECT_FALSE(f.journal_pending());
}

TEST(EngineRun, RefusesWhileAnotherOperationHoldsTheLock) {
  EngineFixture f;
  // Stays in scope to the end of the test, so the lock is still held when the install asks for it.
  // It is taken on the same backup folder that the run uses.
  const auto held = acquire_game_operation_lock(f.backup);
  ASSERT_TRUE(held);
  const auto refused = f.install(f.layer(kFirst, {{"cstrike/sound/hit.wav", "first hit"}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Операция с файлами игры уже выполняется");
  EXPECT_EQ(read_file(f.game / "cstrike/sound/hit.wav"), "stock hit");
}
