/*
 * Checks how a game folder is brought back to order after an interrupted change, using a fixture
 * that holds a database, a game folder and a backup store of blobs. One group writes an undo
 * journal and replays it: files are put back from their blobs, and the replay stops at a missing
 * blob or at a root or path it may not touch. The other group seeds transactions in the state
 * "applying" and expects each path rebuilt from the remaining layers or the recorded original. In
 * the journal tests, read_undo_root tells a pending replay from a finished one.
 */
#include "core/mods/mod_recovery.h"

#include <gtest/gtest.h>

#include "core/mods/layer_store.h"
#include "tests/core/mods/mod_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOtherFolder =
    "Откройте папку, где были установлены моды, и восстановите её перед сменой папки игры.";

// Folds each row into one string, such as "warn text", so a whole log can be compared with a
// vector of strings.
constexpr const char* kLogLines = "SELECT level || ' ' || message FROM logs ORDER BY id";

// Gives the same folder in the other separator style: "/tmp/game" becomes "\tmp\game", which must
// still count as the same root.
std::string with_backslashes(std::string text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// The cast to unsigned char is required: std::toupper is undefined for negative values other than
// EOF, and a plain char above 0x7F may be negative.
std::string upper_cased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// The setting mod_game_root is weighed against the folder in use. A missing or empty value blocks
// nothing, and a different separator style or a trailing separator is still the same folder, but
// another letter case counts as another folder.
TEST(RecoverModTransactions, RefusesAnotherGameFolderThanTheLayerStoresOnly) {
  ModFixture fixture;
  const std::string game = fixture.game.string();
  const struct {
    const char* name;
    // nullopt writes no row, while "" writes a row with an empty value; both must let recovery go
    // ahead.
    std::optional<std::string> stored;
    bool refused;
  } kCases[] = {
      {"no setting", std::nullopt, false},
      {"empty", "", false},
      {"the same", game, false},
      {"a trailing separator", game + "/", false},
      {"backslashes", with_backslashes(game), false},
      {"another letter case", upper_cased(game), true},
      {"another folder", game + "-old", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so a row left by an earlier case would otherwise decide the
    // next one.
    ASSERT_TRUE(execute_sql(fixture.db, "DELETE FROM settings"));
    if (c.stored) {
      ASSERT_TRUE(write_setting(fixture.db, "mod_game_root", *c.stored));
    }
    const auto recovered =
        recover_mod_transactions(fixture.db, fixed_clock(), fixture.game, fixture.backup);
    if (c.refused) {
      expect_error(recovered, std::string(kOtherFolder));
    } else {
      EXPECT_TRUE(recovered) << recovered.error().message;
    }
  }
}

// Entries whose file already holds what they record are skipped; the others are put back; a
// second replay finds nothing pending.
TEST(FinishInterruptedRestore, PutsEveryEntryBackOnceAndClearsTheJournal) {
  ModFixture fixture;
  const fs::path sound = fixture.game / "cstrike" / "sound";
  // back.wav already holds the bytes of its journal blob, as if an earlier replay had stopped
  // after this file.
  write_file(sound / "back.wav", "original back");
  write_file(sound / "changed.wav", "mod's version");
  write_file(sound / "added.wav", "added by the mod");
  // config.cfg is not in the journal, so the replay has to leave it as it is.
  write_file(sound / "config.cfg", "left alone");
  // An entry pairs a path with the blob to put back; nullopt says there was no file, so whatever
  // lies there is removed. never.wav has nullopt and no file on disk, so it is already as
  // recorded.
  ASSERT_TRUE(write_undo_journal(fixture.db, journal_root_text(fixture.game),
                                 {{"cstrike/sound/back.wav", fixture.blob("original back")},
                                  {"cstrike/sound/changed.wav", fixture.blob("original changed")},
                                  {"cstrike/sound/added.wav", std::nullopt},
                                  {"cstrike/sound/never.wav", std::nullopt}}));
  // Derived from the tree before the replay, so that a change to a file not named below would show
  // up too.
  auto expected = fixture.game_files();
  expected["cstrike/sound/changed.wav"] = "original changed";
  expected.erase("cstrike/sound/added.wav");

  for (int replay = 1; replay <= 2; ++replay) {
    SCOPED_TRACE(replay);
    ASSERT_TRUE(finish_interrupted_restore(fixture.db, fixture.game, fixture.backup));
    EXPECT_EQ(fixture.game_files(), expected);
    // The star unwraps the Result; the optional inside is empty once no journal is pending.
    EXPECT_FALSE(*read_undo_root(fixture.db));
  }
}

// Entries are replayed in order, and a failure keeps what was done before it. The journal stays,
// so a later call can finish the rest.
TEST(FinishInterruptedRestore, AMissingBlobStopsTheReplayUntilItIsThere) {
  ModFixture fixture;
  write_file(fixture.game / "cstrike" / "a.txt", "mod a");
  write_file(fixture.game / "cstrike" / "b.txt", "mod b");
  const std::string a = fixture.blob("original a");
  const std::string b = fixture.blob("original b");
  // The journal is about to name a blob whose object is gone from the store.
  fs::remove(backup_object_path(fixture.backup, b));
  ASSERT_TRUE(write_undo_journal(fixture.db, journal_root_text(fixture.game),
                                 {{"cstrike/a.txt", a}, {"cstrike/b.txt", b}}));

  expect_error(finish_interrupted_restore(fixture.db, fixture.game, fixture.backup),
               "Контрольная сумма резервной копии не совпала");
  EXPECT_EQ(read_file(fixture.game / "cstrike" / "a.txt"), "original a");
  EXPECT_EQ(read_file(fixture.game / "cstrike" / "b.txt"), "mod b");
  // The root must outlive the failed replay, as it marks that b.txt still has to be put back.
  EXPECT_TRUE(*read_undo_root(fixture.db));

  // An id depends on the content alone, so storing the same bytes again brings the object back
  // under the id the journal holds.
  EXPECT_EQ(fixture.blob("original b"), b);
  ASSERT_TRUE(finish_interrupted_restore(fixture.db, fixture.game, fixture.backup));
  EXPECT_EQ(read_file(fixture.game / "cstrike" / "b.txt"), "original b");
  EXPECT_FALSE(*read_undo_root(fixture.db));
}

// A refusal has to come before anything is written: after each case the game tree, the folder
// outside it and the pending journal are checked to be unchanged.
TEST(FinishInterruptedRestore, RefusesAJournalItMayNotReplay) {
  ModFixture fixture;
  // The blob exists in the store, so no case can fail merely for want of its content.
  const std::string blob = fixture.blob("x");
  const std::string game = journal_root_text(fixture.game);
  const struct {
    const char* name;
    std::string root;
    // "cstrike/../../a.txt" enters cstrike, returns to the game folder and then climbs one level
    // above it.
    std::string path;
    std::string error;
  } kCases[] = {
      {"another folder", game + "-old", "cstrike/a.txt",
       "Незавершённое восстановление относится к другой папке игры"},
      {"a backslash", game, "cstrike\\a.txt", "Запись за пределы папки игры запрещена"},
      {"a dot dot", game, "cstrike/../../a.txt", "Запись за пределы папки игры запрещена"},
      {"a link on the way", game, "linked/a.txt",
       "Ссылки и нестандартные пути в папке игры не изменяются"},
  };
  const fs::path outside = fixture.folder.path() / "outside";
  fs::create_directories(outside);
  // "linked/a.txt" looks like a path inside the game folder, but writing through this link would
  // land in the folder outside.
  fs::create_directory_symlink(outside, fixture.game / "linked");
  const auto before = fixture.game_files();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_undo_journal(fixture.db, c.root, {{c.path, blob}}));
    expect_error(finish_interrupted_restore(fixture.db, fixture.game, fixture.backup), c.error);
    EXPECT_TRUE(*read_undo_root(fixture.db));
    EXPECT_EQ(fixture.game_files(), before);
    EXPECT_TRUE(fs::is_empty(outside));
    // A refused journal stays pending, so both tables are emptied to keep its entry out of the
    // next case.
    ASSERT_TRUE(execute_sql(fixture.db, "DELETE FROM mod_undo; DELETE FROM mod_undo_root"));
  }
}

// A transaction left "applying" is undone path by path down to what the other layers, or the
// pre-mod content, give; then it is "failed" and has no layers.
TEST(RecoverModTransactions, RollsBackTransactionsLeftApplying) {
  ModFixture fixture;
  const fs::path cstrike = fixture.game / "cstrike";
  const std::string kept = fixture.blob("kept layer");
  // seed_original records what a path held before any mod; nullopt records that there was no file.
  fixture.seed_original("cstrike/under.txt", fixture.blob("pre-mod under"));
  fixture.seed_original("cstrike/original.txt", fixture.blob("pre-mod original"));
  fixture.seed_original("cstrike/new.txt", std::nullopt);
  fixture.seed_original("cstrike/absent.txt", fixture.blob("pre-mod absent"));
  // This finished layer must survive. Its kAbsentBlob entry says the path is deleted, which must
  // win over the recorded original "pre-mod absent".
  const std::int64_t applied = fixture.seed_layer(
      "AAAAAAAAAAAAAAAAAAAAAAAAAA", "applied",
      {{"cstrike/under.txt", kept}, {"cstrike/absent.txt", std::string(kAbsentBlob)}});
  const std::string half = fixture.blob("half applied");
  fixture.seed_layer("BBBBBBBBBBBBBBBBBBBBBBBBBB", "applying",
                     {{"cstrike/under.txt", half},
                      {"cstrike/original.txt", half},
                      {"cstrike/new.txt", half},
                      {"cstrike/absent.txt", half}});
  // Puts the disk in the state of a transaction that wrote its files but was stopped before it was
  // marked applied.
  for (const char* name : {"under.txt", "original.txt", "new.txt", "absent.txt"}) {
    write_file(cstrike / name, "half applied");
  }

  ASSERT_TRUE(recover_mod_transactions(fixture.db, fixed_clock(), fixture.game, fixture.backup));
  const std::vector<std::string> said = {
      "warn Прерванное изменение файлов игры отменено: файлы возвращены к прежнему состоянию."};
  EXPECT_EQ(fixture.column(kLogLines), said);
  // under.txt falls back to the applied layer. No other layer has original.txt or new.txt, so
  // their originals decide: content for the first, no file for the second. absent.txt goes because
  // the applied layer deletes it.
  EXPECT_EQ(read_file(cstrike / "under.txt"), "kept layer");
  EXPECT_EQ(read_file(cstrike / "original.txt"), "pre-mod original");
  EXPECT_FALSE(fs::exists(cstrike / "new.txt"));
  EXPECT_FALSE(fs::exists(cstrike / "absent.txt"));
  EXPECT_EQ(fixture.column("SELECT state FROM mod_transactions ORDER BY id"),
            (std::vector<std::string>{"applied", "failed"}));
  // The two rows left are the applied layer's under.txt and absent.txt; the four rows of the
  // undone transaction are gone.
  EXPECT_EQ(fixture.column("SELECT transaction_id FROM mod_layers ORDER BY id"),
            (std::vector<std::string>{std::to_string(applied), std::to_string(applied)}));

  // Nothing left to recover: a second recovery changes nothing.
  const auto files = fixture.game_files();
  ASSERT_TRUE(recover_mod_transactions(fixture.db, fixed_clock(), fixture.game, fixture.backup));
  EXPECT_EQ(fixture.game_files(), files);
  EXPECT_EQ(fixture.column("SELECT state FROM mod_transactions ORDER BY id"),
            (std::vector<std::string>{"applied", "failed"}));
  // Comparing the whole log again also shows that the second run added no second warning.
  EXPECT_EQ(fixture.column(kLogLines), said);
}

// When a path cannot be put back, the transaction must not be marked "failed": it would then no
// longer be picked up by a later recovery.
TEST(RecoverModTransactions, KeepsARowApplyingWhenItsPreModRecordIsBroken) {
  ModFixture fixture;
  // The row claims that a file existed but names no blob, so there is no content to return to.
  Statement broken(fixture.db,
                   "INSERT INTO mod_originals (path, existed, blob_sha256) VALUES "
                   "('cstrike/a.txt', 1, NULL)");
  ASSERT_EQ(broken.step(), Statement::Step::Done);
  fixture.seed_layer("BBBBBBBBBBBBBBBBBBBBBBBBBB", "applying",
                     {{"cstrike/a.txt", fixture.blob("half")}});
  expect_error(recover_mod_transactions(fixture.db, fixed_clock(), fixture.game, fixture.backup),
               "Резервная копия файла не найдена");
  EXPECT_EQ(fixture.column("SELECT state FROM mod_transactions"),
            std::vector<std::string>{"applying"});
}
