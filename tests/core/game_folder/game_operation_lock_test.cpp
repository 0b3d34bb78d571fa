/*
 * Checks that the lock on game file operations has one holder at a time, within a process and
 * between processes, and that a second attempt is refused instead of waiting. The object
 * acquire_game_operation_lock returns is the holder, so scopes, an optional and a killed child
 * decide when the lock ends. The last test puts other things where the lock file or its folder
 * belongs and expects an error for each.
 */
#include "core/game_folder/game_operation_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "tests/test_support.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr std::string_view kBusy = "Операция с файлами игры уже выполняется";

// A forked child's answer to acquire_game_operation_lock: 0 when it got the lock, 1 when refused
// as busy, 2 otherwise.
int acquire_in_child(const fs::path& backup) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The child must leave through _exit: returning would run the rest of the parent's test and
    // its TempFolder cleanup a second time.
    const auto lock = acquire_game_operation_lock(backup);
    ::_exit(lock ? 0 : lock.error().message == kBusy ? 1 : 2);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(GameOperationLock, RefusesASecondHolderInThisProcessAtOnce) {
  TempFolder folder;
  const fs::path backup = folder.path() / "data" / "backup";
  {
    const auto first = acquire_game_operation_lock(backup);
    ASSERT_TRUE(first) << first.error().message;
    expect_error(acquire_game_operation_lock(backup), std::string(kBusy));
  }
  EXPECT_TRUE(acquire_game_operation_lock(backup));
  // Both locks are released by now, yet the file remains: its presence alone does not mean busy.
  EXPECT_TRUE(fs::is_regular_file(backup / ".game-operation.lock"));
}

TEST(GameOperationLock, RefusesAHolderInAnotherProcessAtOnce) {
  TempFolder folder;
  const auto lock = acquire_game_operation_lock(folder.path());
  ASSERT_TRUE(lock);
  EXPECT_EQ(acquire_in_child(folder.path()), 1);
}

TEST(GameOperationLock, IsFreeOnceTheProcessHoldingItIsKilled) {
  TempFolder folder;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  // The child sits in pause with the lock until SIGKILL, so no destructor runs and the release is
  // left to the kernel.
  if (holder == 0) {
    const auto lock = acquire_game_operation_lock(folder.path());
    const char answer = lock ? 'y' : 'n';
    (void)::write(ready[1], &answer, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(answer, 'y');
  expect_error(acquire_game_operation_lock(folder.path()), std::string(kBusy));

  ::kill(holder, SIGKILL);
  // kill only sends the signal; waiting for the exit makes sure the child's descriptors are closed
  // before the next attempt.
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  EXPECT_TRUE(acquire_game_operation_lock(folder.path()));
}

// A program started while the lock is held must not keep it past its release.
TEST(GameOperationLock, DoesNotReachProgramsStartedWhileItIsHeld) {
  TempFolder folder;
  std::optional<Result<GameOperationLock>> lock(acquire_game_operation_lock(folder.path()));
  ASSERT_TRUE(*lock);
  pid_t program = -1;
  char sleep_name[] = "sleep";
  char seconds[] = "300";
  char* arguments[] = {sleep_name, seconds, nullptr};
  // Without file actions the program inherits each descriptor that is not marked close-on-exec.
  ASSERT_EQ(::posix_spawnp(&program, "sleep", nullptr, nullptr, arguments, environ), 0);
  lock.reset();
  const auto again = acquire_game_operation_lock(folder.path());
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  EXPECT_TRUE(again) << again.error().message;
}

TEST(GameOperationLock, RefusesAFolderOrLinkInTheLockFilesPlace) {
  TempFolder folder;
  const fs::path as_folder = folder.path() / "a";
  fs::create_directories(as_folder / ".game-operation.lock");
  expect_error(acquire_game_operation_lock(as_folder), "Некорректный файл блокировки игры");

  const fs::path as_link = folder.path() / "b";
  fs::create_directories(as_link);
  write_file(folder.path() / "target", "");
  // The target is a regular file, so an open that followed the link would succeed.
  fs::create_symlink(folder.path() / "target", as_link / ".game-operation.lock");
  expect_error(acquire_game_operation_lock(as_link), "Некорректный файл блокировки игры");

  write_file(folder.path() / "file", "");
  expect_error(acquire_game_operation_lock(folder.path() / "file" / "backup"),
               "Папка резервных копий недоступна");
}
