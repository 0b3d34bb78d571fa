/*
 * Checks which leftovers in a backup folder are swept away and which are kept. A mark in an
 * entry's name joins a process id and its start time, and the sweep compares it with a process
 * list. The first test uses a made-up list with one process, the second a list that does not
 * exist, and the last the system's own /proc.
 */
#include "core/backup/process_marks.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// A process list holding process 4242, started 777 ticks after boot.
void write_process(const fs::path& proc_root) {
  // The start time, 777, is the 20th value after the command name. That name holds blanks and
  // brackets itself, so counting has to begin after the last closing bracket.
  write_file(proc_root / "4242" / "stat",
             "4242 (orvanix (1)) S 1 4242 4242 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 777 1000 "
             "10 18446744073709551615\n");
}

}  // namespace

TEST(SweepStaleBackupEntries, TakesWhatNoLiveProcessMarksAndKeepsTheRest) {
  const struct {
    const char* name;
    std::string entry;  // below the backup folder
    bool kept;
  } kCases[] = {
      {"a live run's staging", "staging/4242-777-5d1b0c3e", true},
      {"a live run's incoming copy", "incoming-4242-777-12", true},
      {"staging of a reused id", "staging/4242-776-5d1b0c3e", false},
      {"staging of a process gone", "staging/4343-777-5d1b0c3e", false},
      {"unmarked staging", "staging/5d1b0c3e-61f4-4c3d-9a7e-0d2f1e6b8a90", false},
      {"a mark that only begins like a live one", "staging/4242-7770-5d1b0c3e", false},
      {"an incoming copy of a reused id", "incoming-4242-778-3", false},
      {"an incoming copy of the older form", "incoming-4242-3", false},
      {"an object is no leftover", "objects/ab/ab12", true},
  };
  TempFolder folder;
  const fs::path backup = folder.path() / "backup";
  write_process(folder.path() / "proc");
  // Each entry becomes a folder with a file in it, so removal has to take its contents along.
  for (const auto& c : kCases) write_file(backup / c.entry / "file", c.name);
  // A link in the staging folder goes itself; what it leads to stays.
  write_file(folder.path() / "outside" / "kept", "x");
  fs::create_directory_symlink(folder.path() / "outside", backup / "staging" / "4343-1-link");

  sweep_stale_backup_entries(backup, folder.path() / "proc");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(backup / c.entry), c.kept);
  }
  // symlink_status looks at the link itself; a plain exists would follow it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(backup / "staging" / "4343-1-link")));
  EXPECT_TRUE(fs::exists(folder.path() / "outside" / "kept"));
}

TEST(SweepStaleBackupEntries, KeepsEverythingWhenNoProcessCanBeToldAlive) {
  TempFolder folder;
  const fs::path backup = folder.path() / "backup";
  write_file(backup / "staging" / "4343-1-x" / "file", "x");
  // The same kind of entry is removed in the test above, where a process list could be read.
  sweep_stale_backup_entries(backup, folder.path() / "no-proc");
  EXPECT_TRUE(fs::exists(backup / "staging" / "4343-1-x" / "file"));
}

TEST(OwnProcessMark, NamesThisProcessAsLive) {
  TempFolder folder;
  const fs::path entry = folder.path() / "staging" / (own_process_mark() + "-5d1b0c3e");
  write_file(entry / "file", "x");
  // Here the temporary folder itself serves as the backup folder.
  sweep_stale_backup_entries(folder.path(), "/proc");
  EXPECT_TRUE(fs::exists(entry / "file"));
}
