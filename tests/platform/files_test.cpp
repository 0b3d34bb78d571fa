/*
 * Checks the file helpers against a real file system: replacing a file whole, working below a
 * bound, making private folders and files, and flushing folders. Each test builds a small tree in
 * a TempFolder, calls the helper under test and reads the tree back, so the state on disk counts
 * as much as the returned value. The tests of the bounded helpers keep a second folder beside the
 * bound, reachable through links, and check that it stays untouched. Where a resource limit is
 * needed, a forked child takes it, so the test process keeps its own.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// Has the form the writer gives its temporary files: the dotted prefix, lowercase hex groups of
// 8-4-4-4-12, then .part. The held-file test ends by expecting its removal, so this text has to
// change together with the writer's naming.
constexpr const char* kLeftover = ".orvanix-0b8e4f5e-2f4c-4d8e-9a7b-3c2d1e0f9a8b.part";

// Lists direct entries only, dotfiles included. The set makes comparisons independent of the order
// in which the file system returns them.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Replaces `target` in a child process that the kernel kills in the middle of the write, the way
// a crash or a kill -9 ends a writer: the file-size limit stops it at 4 KiB with SIGXFSZ.
void kill_a_writer_mid_write(const fs::path& target) {
  // The limit and the signal must hit a child; in this process they would end the whole test run.
  // A failing ASSERT leaves only this helper, and the calling test still carries on.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Both limits are 4096 bytes while the content is 1 << 20 = 1048576, so the write cannot
    // finish. SIGXFSZ ends the process without running destructors, which is what leaves the
    // temporary file behind. Should the call return after all, _exit(0) skips exit handlers and
    // the stdio buffers copied by the fork.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)replace_file_atomically(target, std::string(1 << 20, 'x'));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A normal exit would mean that the replacement returned and no writer was killed, so the
  // scenario itself has to be confirmed first.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
}

}  // namespace

TEST(ReplaceFileAtomically, TheNextWriteRemovesWhatAKilledWriterLeft) {
  TempFolder folder;
  const fs::path target = folder.path() / "config.cfg";
  write_file(target, "old\n");
  kill_a_writer_mid_write(target);
  // The two names are config.cfg and the leftover. Without this check, the later expectation of a
  // single name would also pass when there had been nothing to clean up.
  ASSERT_EQ(names_in(folder.path()).size(), 2u) << "the killed writer left its temporary file";
  EXPECT_EQ(read_file(target), "old\n");

  ASSERT_TRUE(replace_file_atomically(target, "new\n"));
  EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"config.cfg"});
  EXPECT_EQ(read_file(target), "new\n");
}

// Only what no live writer holds, and only names of the writer's own form, are removed.
TEST(ReplaceFileAtomically, LeavesAHeldTemporaryFileAndOtherNames) {
  TempFolder folder;
  const fs::path held = folder.path() / kLeftover;
  write_file(held, "a writer is still on it");
  // A flock belongs to the open file description, not to the process. This descriptor therefore
  // conflicts with one the helper opens itself, and a single process can play both the live writer
  // and the next one. Read access is enough for an exclusive flock.
  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  // Each name misses the writer's form in one way: no hex groups, uppercase hex digits, no leading
  // dot.
  for (const char* name : {".orvanix-notes.part",
                           ".orvanix-0B8E4F5E-2F4C-4D8E-9A7B-3C2D1E0F9A8B.part",
                           "orvanix-0b8e4f5e-2f4c-4d8e-9a7b-3c2d1e0f9a8b.part"}) {
    write_file(folder.path() / name, "the player's");
  }
  const auto before = snapshot_tree(folder.path());

  ASSERT_TRUE(replace_file_atomically(folder.path() / "target", "x"));
  // The one permitted difference is the new target. Comparing whole trees also catches a temporary
  // file of this replacement's own that stayed behind.
  auto expected = before;
  expected["target"] = "x";
  EXPECT_EQ(snapshot_tree(folder.path()), expected);

  ::close(holder);
  // Closing the only descriptor released the lock, so the same file that was spared above now
  // counts as abandoned and goes.
  ASSERT_TRUE(replace_file_atomically(folder.path() / "target", "y"));
  EXPECT_FALSE(fs::exists(held));
}

TEST(PrivateFolderAndFile, AreForTheirOwnerAlone) {
  TempFolder folder;
  const fs::path data = folder.path() / "share" / "data";
  // The two helpers answer in opposite senses: create_private_folder gives something true on
  // failure, restrict_file_to_owner gives true on success. The parent "share" does not exist yet
  // either and is made on the way.
  EXPECT_FALSE(create_private_folder(data));
  EXPECT_EQ(fs::status(data).permissions(), fs::perms::owner_all);
  EXPECT_FALSE(create_private_folder(data)) << "an existing folder is no failure";

  const fs::path made = data / "made.db";
  // Nothing exists at this path yet: the call itself creates the file with mode 0600. The file
  // below starts as 0644 and must be narrowed with its content kept.
  ASSERT_TRUE(restrict_file_to_owner(made));
  EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  const fs::path earlier = data / "earlier.db";
  write_file(earlier, "rows");
  fs::permissions(earlier, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
  ASSERT_TRUE(restrict_file_to_owner(earlier));
  EXPECT_EQ(fs::status(earlier).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(earlier), "rows");

  write_file(folder.path() / "a-file", "x");
  EXPECT_TRUE(create_private_folder(folder.path() / "a-file"));
  EXPECT_FALSE(restrict_file_to_owner(data));
  // A pipe in the file's place is refused, never waited on.
  const fs::path pipe = data / "pipe.db";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(restrict_file_to_owner(pipe));
}

// The caller has judged the path by its canonical form; the removal walks it again and never
// through a link, so a folder that became a link meanwhile cannot lead it out.
TEST(RemoveFileBelow, RemovesOnlyWhatLiesBelowTheBoundWithoutALinkOnTheWay) {
  // The helper takes the way and the final name apart: relative is walked from the bound, entry
  // must be one plain name in the last folder. Links count differently in each: on the way they
  // refuse the call, as the entry they are removed themselves.
  const struct {
    const char* name;
    const char* relative;
    const char* entry;
    FileRemovalStatus status;
  } kCases[] = {
      {"a file", "sub", "file", FileRemovalStatus::Removed},
      {"a file of the bound itself", "", "top", FileRemovalStatus::Removed},
      {"a link is removed, not what it leads to", "sub", "link", FileRemovalStatus::Removed},
      {"a folder on the way that is a link out", "linked", "file", FileRemovalStatus::Refused},
      {"a link deeper on the way", "sub/linked", "file", FileRemovalStatus::Refused},
      {"\"..\" on the way", "sub/..", "top", FileRemovalStatus::Refused},
      {"a folder in the name's place", "", "sub", FileRemovalStatus::Refused},
      {"a name with a separator", "", "sub/file", FileRemovalStatus::Refused},
      {"nothing there", "sub", "missing", FileRemovalStatus::Missing},
      {"no such folder on the way", "gone", "file", FileRemovalStatus::Missing},
  };
  // A fresh tree for each case, since a successful removal would change what the next one finds.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path bound = folder.path() / "bound";
    const fs::path outside = folder.path() / "outside";
    write_file(bound / "top", "x");
    write_file(bound / "sub" / "file", "x");
    write_file(outside / "file", "theirs");
    fs::create_symlink(outside, bound / "linked");
    fs::create_symlink(outside, bound / "sub" / "linked");
    fs::create_symlink(outside / "file", bound / "sub" / "link");

    EXPECT_EQ(remove_file_below(bound, c.relative, c.entry), c.status);
    EXPECT_EQ(read_file(outside / "file"), "theirs");
    // symlink_status does not follow a final link, so this asks about the entry itself. For "sub"
    // and "link" the link must be gone, while for "linked" and "file" the path still leads to the
    // outside file and must exist, because the call was refused.
    const fs::path named = bound / c.relative / c.entry;
    EXPECT_EQ(fs::exists(fs::symlink_status(named)), c.status != FileRemovalStatus::Removed &&
                                                         c.status != FileRemovalStatus::Missing);
  }
}

// The file exists both in the bound and in "sub", so the successful cases overwrite old content.
// "sub/.." would lead back to the bound and still be inside it, yet it is refused: the component
// itself is not accepted, wherever it ends.
TEST(ReplaceFileBelow, WritesOnlyBelowTheBoundWithoutALinkOnTheWay) {
  const struct {
    const char* name;
    const char* relative;
    bool replaced;
  } kCases[] = {
      {"a folder below", "sub", true},
      {"the bound itself", "", true},
      {"a folder on the way that is a link out", "linked", false},
      {"\"..\" on the way", "sub/..", false},
      {"no such folder", "gone", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path bound = folder.path() / "bound";
    const fs::path outside = folder.path() / "outside";
    write_file(bound / "sub" / "file", "old");
    write_file(bound / "file", "old");
    write_file(outside / "file", "theirs");
    fs::create_symlink(outside, bound / "linked");

    EXPECT_EQ(replace_file_below(bound, c.relative, "file", "new"), c.replaced);
    EXPECT_EQ(read_file(outside / "file"), "theirs");
    if (c.replaced) {
      EXPECT_EQ(read_file(bound / c.relative / "file"), "new");
    }
  }
}

TEST(CreateFolderBelow, MakesFoldersOnlyBelowTheBoundWithoutALinkOnTheWay) {
  const struct {
    const char* name;
    const char* relative;
    bool made;
  } kCases[] = {
      {"missing folders", "sub/new/deeper", true},
      {"folders that stand already", "sub", true},
      {"a link out on the way", "linked/new", false},
      {"a link out as the last folder", "linked", false},
      {"\"..\" on the way", "sub/../new", false},
      {"a file on the way", "file/new", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path bound = folder.path() / "bound";
    const fs::path outside = folder.path() / "outside";
    fs::create_directories(bound / "sub");
    fs::create_directories(outside);
    write_file(bound / "file", "x");
    fs::create_symlink(outside, bound / "linked");

    EXPECT_EQ(create_folder_below(bound, c.relative), c.made);
    EXPECT_TRUE(fs::is_empty(outside));
    // The link must not be followed here. "linked" leads to a real folder, so fs::status would
    // report a directory and contradict made == false; symlink_status reports the link.
    EXPECT_EQ(fs::is_directory(fs::symlink_status(bound / c.relative)), c.made);
  }
}

// The launcher's own folders: links followed, every missing folder above made.
TEST(CreateFolders, MakesTheMissingFoldersAboveFollowingLinks) {
  const struct {
    const char* name;
    const char* relative;
    bool made;
  } kCases[] = {
      {"a folder that stands already", "sub", true},
      {"one missing folder", "sub/new", true},
      {"several missing folders", "new/deeper/deepest", true},
      {"a missing folder spelled with a final slash", "new/", true},
      {"through a link to a folder", "linked/new/deeper", true},
      {"a file in its place", "file", false},
      {"a file on the way", "file/new/deeper", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path root = folder.path() / "root";
    fs::create_directories(root / "sub");
    fs::create_directories(folder.path() / "elsewhere");
    write_file(root / "file", "x");
    fs::create_directory_symlink(folder.path() / "elsewhere", root / "linked");

    EXPECT_EQ(create_folders(root / c.relative), c.made);
    // Unlike the check for the bounded helper, this one follows links, so "linked/new/deeper"
    // counts as a folder although it lies in "elsewhere". For "file/new/deeper" the query reports
    // not found instead of throwing.
    EXPECT_EQ(fs::is_directory(root / c.relative), c.made);
  }
}

TEST(ReplaceFileViaTemp, KeepsTheModeAndLeavesNoTemporaryFile) {
  TempFolder folder;
  const fs::path target = folder.path() / "Orvanix beta.desktop";
  write_file(target, "old");
  // 0750 differs from the 0644 a fresh file gets below, so a mode that was not carried over shows.
  ASSERT_EQ(::chmod(target.c_str(), 0750), 0);
  // A name that a run before this one left behind is passed over, never replaced.
  const std::string pid = std::to_string(::getpid());
  // Occupies the names with this process's own pid and the numbers 0 to 63, for example
  // .orvanix-4321-0.desktop for pid 4321. If the helper's naming changes, this loop must follow,
  // or it no longer puts anything in the way.
  for (int n = 0; n < 64; ++n) {
    write_file(folder.path() / (".orvanix-" + pid + "-" + std::to_string(n) + ".desktop"), "left");
  }

  ASSERT_TRUE(replace_file_via_temp(target, "new", "desktop"));
  EXPECT_EQ(read_file(target), "new");
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0750u);
  for (int n = 0; n < 64; ++n) {
    EXPECT_EQ(read_file(folder.path() / (".orvanix-" + pid + "-" + std::to_string(n) + ".desktop")),
              "left");
  }

  // There is no earlier file whose mode could be kept, so the default of 0644 applies.
  const fs::path fresh = folder.path() / "icons" / "a.ico";
  fs::create_directories(fresh.parent_path());
  ASSERT_TRUE(replace_file_via_temp(fresh, "ico", "ico"));
  ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  EXPECT_EQ(snapshot_tree(fresh.parent_path()).size(), 1u) << "no temporary file stays";

  // A folder in the target's place: the error, and nothing left behind.
  fs::create_directories(folder.path() / "icons" / "b.ico");
  // A file cannot be renamed over a folder, so this fails late, when a temporary file may already
  // exist; the next call fails because its parent folder is missing.
  EXPECT_FALSE(replace_file_via_temp(folder.path() / "icons" / "b.ico", "x", "ico"));
  EXPECT_FALSE(replace_file_via_temp(folder.path() / "missing" / "c.ico", "x", "ico"));
  // The two entries are a.ico and the folder b.ico; a temporary file left by the failed call would
  // be a third.
  EXPECT_EQ(snapshot_tree(fresh.parent_path()).size(), 2u);
}

// A plan may empty thousands of folders: flushing them must not need a descriptor for each at
// once. Run in a child whose descriptor limit is far below the folders' count.
TEST(FlushFolders, FlushesMoreFoldersThanTheDescriptorLimitHolds) {
  TempFolder folder;
  std::vector<fs::path> folders;
  for (int i = 0; i < 600; ++i) {
    folders.push_back(folder.path() / std::to_string(i));
    fs::create_directory(folders.back());
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With 600 folders against 256 descriptors, holding one open for each would run out before
    // half were reached. The limit is set after the fork so that the test process keeps its own.
    const rlimit limit{256, 256};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::_exit(flush_folders(folders) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code means something only after a normal exit; code 0 says that flush_folders
  // returned true.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
