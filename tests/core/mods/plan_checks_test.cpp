/*
 * Checks the rules a file plan must meet, then the step that locks the game folder and recovers
 * it. A plan maps each game path to a blob to write, or to nothing for a deletion. Two writes may
 * not differ by letter case alone, and a written file may not also serve as a folder of another
 * written path. The lock tests pair a pending journal or a foreign folder setting with a free or a
 * held lock, and look at the error, the files and the lock afterwards.
 */
#include "core/mods/plan_checks.h"

#include <gtest/gtest.h>

#include "core/game_folder/game_operation_lock.h"
#include "tests/core/mods/mod_fixture.h"

namespace {

// Has the length of a SHA-256 in hex. No object is stored under it: the plan tests need a value
// that marks a write, not content.
const std::string kBlob(64, 'a');

}  // namespace

// Names are compared after case folding and by whole path parts. "cstrike/models" clashes with
// "cstrike/Models/a.mdl", whose folder folds to the same text, but "cstrike/map" does not clash
// with "cstrike/maps/de_dust2.bsp". Deletions take no part in either rule.
TEST(PlanChecks, RefuseNamesTheGameWouldTakeForOneFileOrAFileUsedAsAFolder) {
  const std::string duplicate = "Файлы мода имеют совпадающие имена";
  const std::string overlap = "Файлы мода пересекаются с каталогами";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, bool>> entries;  // path, written (else deleted)
    // Empty means that the plan must be accepted.
    std::string error;
  } kCases[] = {
      {"only deletions", {{"cstrike/a.wav", false}, {"cstrike/A.wav", false}}, ""},
      {"a deletion beside a write in other case",
       {{"cstrike/sound/a.wav", true}, {"cstrike/sound/A.wav", false}}, ""},
      {"two writes in other case", {{"cstrike/sound/a.wav", true}, {"cstrike/sound/A.wav", true}},
       duplicate},
      {"Cyrillic letters fold too", {{"cstrike/sound/Ё.wav", true}, {"cstrike/sound/ё.wav", true}},
       duplicate},
      {"a capital sigma ending a part folds to the final form",
       {{"cstrike/ΟΔΟΣ/x.wav", true}, {"cstrike/οδος/x.wav", true}}, duplicate},
      {"a file that is a folder of another",
       {{"cstrike/maps", true}, {"cstrike/maps/de_dust2.bsp", true}}, overlap},
      {"the folder test ignores letter case",
       {{"cstrike/models", true}, {"cstrike/Models/a.mdl", true}}, overlap},
      {"a prefix that is no whole part",
       {{"cstrike/map", true}, {"cstrike/maps/de_dust2.bsp", true}}, ""},
      {"a deleted file under a written folder path",
       {{"cstrike/sound/x", false}, {"cstrike/sound/x/y.wav", true}}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FilePlan plan;
    for (const auto& [path, written] : c.entries) {
      // The plan is keyed by the exact spelling, so a.wav and A.wav stay two entries and it is
      // left to the check to find that they clash.
      plan[path] = written ? std::optional<std::string>(kBlob) : std::nullopt;
    }
    const auto checked = check_file_plan(plan);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, c.error);
    }
  }
}

// A path is not its own ancestor: "a/b" against {"a/b"} is false, while "a/b/c" has the ancestors
// "a" and "a/b". "cstrike/model" begins the text of "cstrike/models/x.mdl" but ends in the middle
// of a part, so it does not count.
TEST(PlanChecks, OnlyWholeLeadingPartsAreFolders) {
  const struct {
    const char* path;
    std::set<std::string> written;
    bool answer;
  } kCases[] = {
      {"a/b/c", {"a/b"}, true},
      {"a/b/c", {"a"}, true},
      {"a/b", {"a/b"}, false},
      {"cstrike/models/x.mdl", {"cstrike/model"}, false},
      {"a/b/c", {}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(has_file_ancestor(c.path, c.written), c.answer);
  }
}

TEST(PlanChecks, WrittenPathsAreLowerCasedWithTheFullMapping) {
  // Gone.wav is a deletion, so of these four entries three appear in the set and in the count.
  const FilePlan plan = {{"cstrike/İ.wav", kBlob},
                         {"cstrike/ΟΔΟΣ/x.wav", kBlob},
                         {"cstrike/ΣΑΣ.wav", kBlob},
                         {"cstrike/Gone.wav", std::nullopt}};
  // İ lower-cases to i and a combining dot; a capital sigma to ς where a word ends, which a
  // letter after the dot says it does not.
  EXPECT_EQ(collect_written_paths(plan),
            (std::set<std::string>{"cstrike/i\u0307.wav", "cstrike/οδος/x.wav",
                                   "cstrike/σασ.wav"}));
  EXPECT_EQ(count_written_entries(plan), 3u);
}

TEST(LockAndRecover, ReplaysAPendingChangeAndLeavesNoLockBehind) {
  ModFixture f;
  write_file(f.game / "cstrike/sound/hit.wav", "mod hit");
  const std::string stock = f.blob("stock hit");
  // The empty braces give new.txt no blob: the journal says it did not exist, so the replay must
  // delete the file written below.
  ASSERT_TRUE(write_undo_journal(f.db, journal_root_text(f.game),
                                 {{"cstrike/sound/hit.wav", stock}, {"cstrike/new.txt", {}}}));
  write_file(f.game / "cstrike/new.txt", "left by the stopped change");

  ASSERT_TRUE(lock_and_recover_game_folder(f.db, fixed_clock(), f.game, f.backup));
  EXPECT_EQ(read_file(f.game / "cstrike/sound/hit.wav"), "stock hit");
  EXPECT_FALSE(std::filesystem::exists(f.game / "cstrike/new.txt"));
  EXPECT_FALSE(*read_undo_root(f.db));
  // Taking the lock here succeeds just because the call above has let go of its own; a lock still
  // held would be refused, as in the next test.
  EXPECT_TRUE(acquire_game_operation_lock(f.backup));
}

TEST(LockAndRecover, AnswersTheLockAndRecoveryRefusalsUnchanged) {
  {
    SCOPED_TRACE("another game folder in mod_game_root");
    ModFixture f;
    ASSERT_TRUE(write_setting(f.db, "mod_game_root", (f.folder.path() / "other").string()));
    const auto recovered = lock_and_recover_game_folder(f.db, fixed_clock(), f.game, f.backup);
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error().message,
              "Откройте папку, где были установлены моды, и восстановите её перед сменой папки "
              "игры.");
    // An error return must give up the lock as well, or one refusal would block later operations
    // on the game's files.
    EXPECT_TRUE(acquire_game_operation_lock(f.backup));
  }
  {
    SCOPED_TRACE("the lock held by another operation");
    ModFixture f;
    write_file(f.game / "cstrike/sound/hit.wav", "mod hit");
    ASSERT_TRUE(write_undo_journal(f.db, journal_root_text(f.game),
                                   {{"cstrike/sound/hit.wav", f.blob("stock hit")}}));
    // Kept in a variable so that the lock is still held while the call below tries to take it.
    const auto held = acquire_game_operation_lock(f.backup);
    ASSERT_TRUE(held);
    const auto recovered = lock_and_recover_game_folder(f.db, fixed_clock(), f.game, f.backup);
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error().message, "Операция с файлами игры уже выполняется");
    // A replay would have turned this file into "stock hit". The old content and the pending root
    // show that the refusal came before any recovery work.
    EXPECT_EQ(read_file(f.game / "cstrike/sound/hit.wav"), "mod hit");
    EXPECT_TRUE(*read_undo_root(f.db));
  }
}
