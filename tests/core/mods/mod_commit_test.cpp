/*
 * Runs commit_mod_transaction against a real game folder, backup store and database, and checks
 * files and rows together. A run has two phases: an undo journal with the present content is
 * written first, then the commit writes the planned files and records layers, originals and the
 * game root. Success clears the journal. A failure after the files are written leaves it pending,
 * and recovery uses it to restore the old files. The last test ends a child process at successive
 * file calls to check this at every step.
 */
#include "core/mods/mod_commit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/mods/mod_recovery.h"
#include "tests/core/mods/mod_fixture.h"
#include "tests/file_call_faults.h"

namespace fs = std::filesystem;

namespace {

const std::string kOwnerX = "XXXXXXXXXXXXXXXXXXXXXXXXXX";
const std::string kOwnerY = "YYYYYYYYYYYYYYYYYYYYYYYYYY";

// For commits that have nothing of their own to add; it succeeds without touching the database.
const CommitStep kNoStep = [](Connection&) { return Result<void>(); };

Result<void> commit(ModFixture& fixture, const ModChange& change,
                    const CommitStep& step = kNoStep) {
  // New listings for each commit, so nothing seen in one run carries over into the next.
  FolderListings listings;
  return commit_mod_transaction(fixture.db, fixed_clock(), listings, fixture.game, fixture.backup,
                                change, step);
}

// The journal a run writes before its commit: every planned path with its content now.
void write_journal(ModFixture& fixture, const ModChange& change) {
  std::vector<UndoEntry> entries;
  for (const auto& [path, target] : change.plan) {
    // A path that does not exist yet is journalled with nullopt, so undoing the change means that
    // the file is gone again. For an existing file the present bytes are stored as a blob first,
    // because the entry holds only the blob's id.
    const fs::path file = fixture.game / path;
    entries.push_back({path, fs::exists(file) ? std::optional(fixture.blob(read_file(file)))
                                               : std::nullopt});
  }
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE(write_undo_journal(fixture.db, journal_root_text(fixture.game), entries));
}

}  // namespace

TEST(CommitModTransaction, WritesThePlanAndRecordsTheNewLayers) {
  ModFixture fixture;
  write_file(fixture.game / "cstrike" / "sound" / "a.wav", "pre-mod");
  const std::string pre = fixture.blob("pre-mod");
  const std::string first = fixture.blob("first");
  const std::string second = fixture.blob("second");
  ModChange change;
  // Both owners bring b.wav. The later list entry lies on top, so the plan below gives that path
  // Y's content, "second".
  change.new_layers = {{kOwnerX, {{"cstrike/sound/a.wav", first}, {"cstrike/sound/b.wav", first}}},
                       {kOwnerY, {{"cstrike/sound/b.wav", second}}}};
  // a.wav was there before, so its old bytes are recorded; b.wav was not, which is stored as
  // existed 0 with a NULL blob.
  change.originals = {{"cstrike/sound/a.wav", pre}, {"cstrike/sound/b.wav", std::nullopt}};
  change.plan = {{"cstrike/sound/a.wav", first}, {"cstrike/sound/b.wav", second}};
  write_journal(fixture, change);

  ASSERT_TRUE(commit(fixture, change));
  EXPECT_EQ(read_file(fixture.game / "cstrike" / "sound" / "a.wav"), "first");
  EXPECT_EQ(read_file(fixture.game / "cstrike" / "sound" / "b.wav"), "second");
  EXPECT_EQ(fixture.column("SELECT owner || ' ' || state || ' ' || created_at FROM "
                           "mod_transactions ORDER BY id"),
            (std::vector<std::string>{kOwnerX + " applied 1700000000",
                                      kOwnerY + " applied 1700000000"}));
  EXPECT_EQ(fixture.column("SELECT path || ' ' || existed || ' ' || ifnull(blob_sha256, 'NULL') "
                           "FROM mod_originals ORDER BY path"),
            (std::vector<std::string>{"cstrike/sound/a.wav 1 " + pre,
                                      "cstrike/sound/b.wav 0 NULL"}));
  // Both layers of b.wav are kept, the later one in list order on top.
  const auto layers = read_path_layers(fixture.db, "cstrike/sound/b.wav");
  ASSERT_TRUE(layers);
  ASSERT_EQ(layers->size(), 2u);
  EXPECT_EQ((*layers)[0].owner, kOwnerY);
  EXPECT_EQ((*layers)[1].owner, kOwnerX);
  EXPECT_EQ(*read_setting(fixture.db, "mod_game_root"), fixture.game.string());
  // The journal goes once the commit succeeds; left pending, it would make the next recovery undo
  // these files.
  EXPECT_FALSE(*read_undo_root(fixture.db));
}

// Without full reset only the replaced owner's rows go; with it every owner's do. A pre-mod
// record is forgotten once no layer needs it, and mod_game_root is empty with none left.
TEST(CommitModTransaction, RemovesTheReplacedLayers) {
  // owners_left is compared with three tables, because an owner's transaction, layers and preset
  // items must disappear together.
  const struct {
    const char* name;
    FullReset full_reset;
    std::vector<std::string> owners_left;
    std::string game_root;  // "game" for the game folder
  } kCases[] = {
      {"the replaced owner", FullReset::No, {kOwnerY}, "game"},
      {"full reset", FullReset::Yes, {}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ModFixture fixture;
    const std::string mod = fixture.blob("mod");
    // Neither file existed before its mod, so taking the mod away means deleting the file.
    fixture.seed_original("cstrike/x.txt", std::nullopt);
    fixture.seed_original("cstrike/y.txt", std::nullopt);
    fixture.seed_layer(kOwnerX, "applied", {{"cstrike/x.txt", mod}});
    fixture.seed_layer(kOwnerY, "applied", {{"cstrike/y.txt", mod}});
    write_file(fixture.game / "cstrike" / "x.txt", "mod");
    write_file(fixture.game / "cstrike" / "y.txt", "mod");
    ASSERT_TRUE(execute_sql(fixture.db,
                            "INSERT INTO preset_items (preset, owner) VALUES ('p', "
                            "'XXXXXXXXXXXXXXXXXXXXXXXXXX'), ('p', 'YYYYYYYYYYYYYYYYYYYYYYYYYY')"));
    ModChange change;
    change.full_reset = c.full_reset;
    // X alone is named even for the full reset; Y's rows must go because of the flag.
    change.replaced_owners = {kOwnerX};
    change.recomputed = {"cstrike/x.txt"};
    change.plan = {{"cstrike/x.txt", std::nullopt}};
    if (c.full_reset == FullReset::Yes) {
      // The plan is the test's own work: for a full reset Y's file has to be listed here as well.
      change.recomputed.insert("cstrike/y.txt");
      change.plan["cstrike/y.txt"] = std::nullopt;
    }
    write_journal(fixture, change);

    ASSERT_TRUE(commit(fixture, change));
    EXPECT_FALSE(fs::exists(fixture.game / "cstrike" / "x.txt"));
    EXPECT_EQ(fixture.column("SELECT owner FROM mod_transactions"), c.owners_left);
    EXPECT_EQ(fixture.column("SELECT owner FROM mod_layers"), c.owners_left);
    EXPECT_EQ(fixture.column("SELECT owner FROM preset_items"), c.owners_left);
    // The record for y.txt stays as long as Y's layer needs it; the one for x.txt has no layer
    // left.
    EXPECT_EQ(fixture.column("SELECT path FROM mod_originals"),
              c.owners_left.empty() ? std::vector<std::string>{}
                                    : std::vector<std::string>{"cstrike/y.txt"});
    // After the full reset the setting is a row with empty text, not a missing row.
    EXPECT_EQ(*read_setting(fixture.db, "mod_game_root"),
              c.game_root.empty() ? "" : fixture.game.string());
  }
}

// A commit that fails once the files are written changes no row and leaves the journal pending,
// so the replay puts the files back.
TEST(CommitModTransaction, AFailedCommitLeavesTheJournalToPutTheFilesBack) {
  // Each case fails for one reason: a missing pre-mod record, a failing step, or a folder name
  // with the byte 0xFF. All three are noticed only after a.txt has been written.
  const struct {
    const char* name;
    const char* game_folder;
    bool original_missing;
    bool step_fails;
    std::string error;
  } kCases[] = {
      {"a layer file without its pre-mod entry", "game", true, false, "Не найден исходный файл"},
      {"the commit step", "game", false, true, "Шаг фиксации отказал"},
      {"a game folder that is not Unicode", "game\xff", false, false, "Некорректная папка игры"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ModFixture fixture;
    // The game folder is replaced before anything is journalled, so journal, commit and recovery
    // all use the same path.
    fixture.game = make_game_folder(fixture.folder.path() / c.game_folder, "// config\n");
    write_file(fixture.game / "cstrike" / "a.txt", "before");
    const std::string mod = fixture.blob("mod");
    ModChange change;
    change.new_layers = {{kOwnerX, {{"cstrike/a.txt", mod}}}};
    // Without this the new layer's file has neither a pre-mod record in the store nor one in the
    // change.
    if (!c.original_missing) change.originals = {{"cstrike/a.txt", fixture.blob("before")}};
    change.plan = {{"cstrike/a.txt", mod}};
    write_journal(fixture, change);
    const auto before = fixture.game_files();
    const CommitStep step = [&](Connection&) -> Result<void> {
      // The step's own error has to reach the caller word for word.
      if (c.step_fails) return CoreError{"Шаг фиксации отказал"};
      return {};
    };

    expect_error(commit(fixture, change, step), c.error);
    // The new content is already on disk although the commit failed, which is why the journal must
    // still be pending.
    EXPECT_EQ(read_file(fixture.game / "cstrike" / "a.txt"), "mod");
    EXPECT_TRUE(fixture.column("SELECT owner FROM mod_transactions").empty());
    EXPECT_TRUE(fixture.column("SELECT path FROM mod_originals").empty());
    EXPECT_FALSE(*read_setting(fixture.db, "mod_game_root"));
    ASSERT_TRUE(*read_undo_root(fixture.db));

    ASSERT_TRUE(finish_interrupted_restore(fixture.db, fixture.game, fixture.backup));
    // Compares all files of the game folder, so a stray leftover would show up too.
    EXPECT_EQ(fixture.game_files(), before);
  }
}

TEST(CommitModTransaction, AFailedPlanChangesNoRow) {
  // No blob is stored in this fixture, so the plan names content that the backup cannot supply.
  ModFixture fixture;
  ModChange change;
  change.new_layers = {{kOwnerX, {{"cstrike/a.txt", std::string(64, '0')}}}};
  change.originals = {{"cstrike/a.txt", std::nullopt}};
  change.plan = {{"cstrike/a.txt", std::string(64, '0')}};
  expect_error(commit(fixture, change), "Контрольная сумма резервной копии не совпала");
  EXPECT_TRUE(fixture.column("SELECT owner FROM mod_transactions").empty());
  EXPECT_FALSE(*read_setting(fixture.db, "mod_game_root"));
}

// A commit in another process that ends at any of its file calls: the next recovery finds the
// files and the layer store as they were, or the commit went through and both show the new layer.
TEST(CommitModTransaction, AProcessEndedAtAnyCallLeavesTheOldStateOrTheNew) {
  bool went_through = false;
  // Each round uses a new fixture and ends the child one file call later. If a commit makes N such
  // calls, rounds 1 to N are cut short and round N + 1 goes through, which stops the loop. The
  // bound of 100 keeps it finite.
  for (int call = 1; !went_through && call < 100; ++call) {
    SCOPED_TRACE("ended at call " + std::to_string(call));
    ModFixture fixture;
    write_file(fixture.game / "cstrike" / "sound" / "a.wav", "pre-mod");
    const std::string mod = fixture.blob(std::string(20000, 'm'));
    ModChange change;
    // One file replaces an existing one and the other lies in a folder that does not exist yet, so
    // both kinds of write are interrupted.
    change.new_layers = {{kOwnerX, {{"cstrike/sound/a.wav", mod}, {"cstrike/new/b.wav", mod}}}};
    change.originals = {{"cstrike/sound/a.wav", fixture.blob("pre-mod")},
                        {"cstrike/new/b.wav", std::nullopt}};
    change.plan = {{"cstrike/sound/a.wav", mod}, {"cstrike/new/b.wav", mod}};
    // Written before the fork, so the journal is complete whichever call ends the child.
    write_journal(fixture, change);
    const auto before = fixture.game_files();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A connection of its own: one is never carried across fork.
      auto db = open_database(fixture.folder.path() / "launcher.db");
      // Set up after the database is opened, so that opening it does not use up the counted calls.
      const FileCallFaults faults(call, FileCallFault::EndProcess);
      FolderListings listings;
      ::_exit(db && commit_mod_transaction(*db, fixed_clock(), listings, fixture.game,
                                           fixture.backup, change, kNoStep)
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The special exit code separates a child ended by the fault from one that returned 0 or 1 by
    // itself.
    went_through = WEXITSTATUS(status) != kEndedAtFileCall;

    ASSERT_TRUE(recover_mod_transactions(fixture.db, fixed_clock(), fixture.game, fixture.backup));
    EXPECT_FALSE(*read_undo_root(fixture.db));
    if (went_through) {
      // A child that met no fault must also have committed; exit code 1 would mean that it failed
      // by itself.
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(read_file(fixture.game / "cstrike" / "new" / "b.wav"), std::string(20000, 'm'));
      // One row for each of the two files, both of the same owner.
      EXPECT_EQ(fixture.column("SELECT owner FROM mod_layers"),
                (std::vector<std::string>{kOwnerX, kOwnerX}));
    } else {
      EXPECT_EQ(fixture.game_files(), before);
      EXPECT_TRUE(fixture.column("SELECT owner FROM mod_layers").empty());
    }
  }
  // Without this, a loop that used up its bound without one complete commit would still pass.
  EXPECT_TRUE(went_through);
}
