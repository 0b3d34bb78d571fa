// A file plan applied under a fault at each of its file calls in turn, in this process (the call
// fails with EIO) and in a child process (the process ends at the call, as a crash would): the
// undo journal written before it always brings the game folder back, byte for byte, with nothing
// left beside the files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/mods/game_files.h"
#include "core/mods/layer_store.h"
#include "core/mods/mod_recovery.h"
#include "tests/core/mods/mod_fixture.h"
#include "tests/file_call_faults.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCallLimit = 200;

// A game folder, a plan that replaces, deletes and creates files (one in folders that do not
// exist yet, one large enough to take several writes), and its undo journal, written as the
// engine writes it before it applies the plan.
struct PlannedChange : ModFixture {
  FilePlan plan;
  std::map<std::string, std::string> before;
  std::map<std::string, std::string> after;

  // With `more_files`, as many more new files of one content: the plan then takes several
  // batches, committed while later files are written.
  explicit PlannedChange(int more_files = 0) {
    write_file(game / "cstrike" / "Sound" / "hit.wav", "old hit");
    write_file(game / "cstrike" / "gone.txt", "gone");
    const std::string big(20000, 'm');
    plan = {{"cstrike/gone.txt", std::nullopt},
            {"cstrike/models/player/x/x.mdl", blob(big)},
            {"cstrike/sound/hit.wav", blob("new hit")}};
    const std::string many_id = more_files > 0 ? blob("many") : std::string();
    for (int i = 0; i < more_files; ++i) {
      const std::string path = "cstrike/maps/many/" + std::to_string(1000 + i) + ".txt";
      plan[path] = many_id;
    }
    std::vector<UndoEntry> undo;
    for (const auto& [path, target] : plan) {
      auto current = capture_game_file(game, backup, path);
      EXPECT_TRUE(current);
      undo.push_back({path, *current});
    }
    EXPECT_TRUE(write_undo_journal(db, journal_root_text(game), undo));
    before = game_files();
    after = {{"cstrike.exe", "MZ"},
             {"cstrike/config.cfg", "// config\n"},
             {"cstrike/Sound/hit.wav", "new hit"},
             {"cstrike/models/player/x/x.mdl", big}};
    for (int i = 0; i < more_files; ++i) {
      after["cstrike/maps/many/" + std::to_string(1000 + i) + ".txt"] = "many";
    }
  }

  void expect_replayed_back() {
    ASSERT_TRUE(finish_interrupted_restore(db, game, backup));
    EXPECT_EQ(game_files(), before);
    EXPECT_FALSE(*read_undo_root(db));
  }
};

}  // namespace

TEST(FilePlanFaults, AFailedCallIsPutRightByTheJournal) {
  bool went_through = false;
  for (int call = 1; !went_through && call < kCallLimit; ++call) {
    SCOPED_TRACE("failing call " + std::to_string(call));
    PlannedChange change;
    Result<void> applied;
    {
      const FileCallFaults faults(call);
      applied = apply_file_plan(change.game, change.backup, change.plan);
      went_through = !FileCallFaults::reached();
    }
    if (applied) {
      EXPECT_EQ(change.game_files(), change.after);
    } else {
      change.expect_replayed_back();
    }
  }
  EXPECT_TRUE(went_through);
}

TEST(FilePlanFaults, AProcessEndedAtAnyCallIsPutRightByTheJournal) {
  bool went_through = false;
  for (int call = 1; !went_through && call < kCallLimit; ++call) {
    SCOPED_TRACE("ended at call " + std::to_string(call));
    PlannedChange change;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const FileCallFaults faults(call, FileCallFault::EndProcess);
      ::_exit(apply_file_plan(change.game, change.backup, change.plan) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    went_through = WEXITSTATUS(status) != kEndedAtFileCall;
    if (went_through) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(change.game_files(), change.after);
    } else {
      change.expect_replayed_back();
      // A second replay finds nothing pending and changes nothing.
      change.expect_replayed_back();
    }
  }
  EXPECT_TRUE(went_through);
}

// A plan of several batches failed, or its process ended, at calls spread over all of them,
// some while an earlier batch is flushed and renamed beside the writing of the next.
TEST(FilePlanFaults, ALargePlanStoppedInAnyOfItsBatchesIsPutRightByTheJournal) {
  constexpr int kMoreFiles = 200;
  constexpr int kStride = 89;
  for (const FileCallFault fault : {FileCallFault::Fail, FileCallFault::EndProcess}) {
    bool went_through = false;
    for (int call = 1; !went_through; call += kStride) {
      SCOPED_TRACE((fault == FileCallFault::Fail ? "failing call " : "ended at call ") +
                   std::to_string(call));
      PlannedChange change(kMoreFiles);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        const FileCallFaults faults(call, fault);
        const bool applied = bool(apply_file_plan(change.game, change.backup, change.plan));
        ::_exit(FileCallFaults::reached() ? (applied ? 2 : 3) : (applied ? 0 : 1));
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      went_through = WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1;
      if (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2) {
        EXPECT_EQ(change.game_files(), change.after);
      } else {
        EXPECT_NE(WEXITSTATUS(status), 1);
        change.expect_replayed_back();
      }
    }
  }
}
