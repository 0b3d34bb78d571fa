#include "platform/file_calls.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "tests/file_call_faults.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOld = "old content\n";
const std::string kNew(20000, 'n');  // more than one write's worth for a slow disk

std::map<std::string, std::string> replaced_folder(const std::string& content) {
  return {{"config.cfg", content}};
}

}  // namespace

// Whichever call fails, the target holds its old bytes or its new ones, keeps its mode, and no
// temporary file is left: the replacement goes through the seam at every step.
TEST(FileCalls, AFailureAtAnyCallOfAReplacementLeavesTheOldFileOrTheNew) {
  bool went_through = false;
  for (int call = 1; !went_through; ++call) {
    SCOPED_TRACE("failing call " + std::to_string(call));
    TempFolder folder;
    const fs::path target = folder.path() / "config.cfg";
    write_file(target, kOld);
    fs::permissions(target, fs::perms(0640));
    bool replaced = false;
    {
      const FileCallFaults faults(call);
      replaced = replace_file_atomically(target, kNew);
      went_through = !FileCallFaults::reached();
    }
    EXPECT_EQ(snapshot_tree(folder.path()), replaced_folder(replaced ? kNew : std::string(kOld)));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
    ASSERT_LT(call, 50) << "the replacement never got through";
  }
}

// A process that ends at any call leaves the old file or the new one whole; what it left beside
// the target goes with the next replacement there.
TEST(FileCalls, AProcessEndedAtAnyCallOfAReplacementLeavesTheOldFileOrTheNew) {
  bool went_through = false;
  for (int call = 1; !went_through; ++call) {
    SCOPED_TRACE("ended at call " + std::to_string(call));
    TempFolder folder;
    const fs::path target = folder.path() / "config.cfg";
    write_file(target, kOld);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const FileCallFaults faults(call, FileCallFault::EndProcess);
      ::_exit(replace_file_atomically(target, kNew) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    went_through = WEXITSTATUS(status) != kEndedAtFileCall;
    const std::string content = read_file(target);
    EXPECT_TRUE(content == kOld || content == kNew) << "a part of the new bytes";

    ASSERT_TRUE(replace_file_atomically(target, "next\n"));
    EXPECT_EQ(snapshot_tree(folder.path()), replaced_folder("next\n"));
    ASSERT_LT(call, 50) << "the replacement never got through";
  }
}

TEST(FileCalls, InstallingHandsBackTheTableItReplaces) {
  const FileCalls system = system_file_calls();
  FileCalls failing = system;
  failing.make_folder_at = [](int, const char*, mode_t) {
    errno = EIO;
    return -1;
  };
  const FileCalls before = install_file_calls(failing);
  TempFolder folder;
  EXPECT_FALSE(create_folders(folder.path() / "a"));
  EXPECT_EQ(install_file_calls(before).make_folder_at, failing.make_folder_at);
  EXPECT_EQ(before.make_folder_at, system.make_folder_at);
  EXPECT_TRUE(create_folders(folder.path() / "a"));
}
