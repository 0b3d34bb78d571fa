/*
 * Starts a small shell script through start_program and compares what the script wrote down about
 * itself with what was asked for. Where the script should run, the test waits for its exit code
 * and only then reads the record, because that file is complete only once the script has ended.
 * Starts that must fail are told by the StartError they answer. The zombie test uses system
 * programs instead and watches /proc.
 */
#include "platform/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kDeadline = std::chrono::seconds(30);
// The last line of kRecorder exits with this number, so both must change together.
constexpr int kRecorderExitCode = 7;

// A stand-in program. It records, NUL-separated, in a file beside itself: the path it was started
// as, its working folder, PATH, what its standard input and its descriptor 50 are, the masks of
// the signals it blocks and ignores, and its arguments. Only signals 1 to 31 count: those above
// are the C library's own, and glibc's posix_spawn leaves two of them ignored, which every glibc
// program sets up again anyway.
constexpr const char* kRecorder =
    "#!/bin/sh\n"
    "mask() { echo $(( 0x$(sed -n \"s/^$1:\\t//p\" /proc/$$/status) & 0x7fffffff )); }\n"
    "printf '%s\\0' \"$0\" \"$(pwd -P)\" \"$PATH\" \"$(readlink /proc/$$/fd/0)\" "
    "\"$(readlink /proc/$$/fd/50)\" \"$(mask SigBlk) $(mask SigIgn)\" \"$@\" > \"$0.record\"\n"
    "exit 7\n";

void write_file_with_permissions(const fs::path& path, const std::string& bytes,
                                 fs::perms permissions) {
  write_file(path, bytes);
  fs::permissions(path, permissions);
}

// Cuts the record at its NUL bytes and keeps empty fields: "a\0\0b\0" gives "a", "" and "b". A
// missing record gives no fields, so the comparison with the expected ones fails.
std::vector<std::string> read_record(const fs::path& program) {
  std::ifstream in(program.string() + ".record", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> fields;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = text.find('\0', begin);
    fields.push_back(text.substr(begin, end - begin));
    // Each field ends in NUL, as the script's printf writes it, so this is the start of the next
    // field or, after the last one, text.size(), which ends the loop.
    begin = end + 1;
  }
  return fields;
}

// Reads PATH anew at each call, so a call made under an EnvironmentGuard sees the guarded value.
std::string search_path() {
  const char* value = std::getenv("PATH");
  return value ? value : "";
}

// The record of a recorder started afresh: input from /dev/null, descriptor 50 not inherited,
// no signal blocked or ignored.
std::vector<std::string> expected_record(const fs::path& program, const fs::path& working_folder,
                                         const std::vector<std::string>& arguments) {
  // The order is that of the script's printf. The folder is made canonical because pwd -P resolves
  // links, and the empty field is what readlink prints for a descriptor that is not open.
  std::vector<std::string> record{program.string(),
                                  fs::canonical(working_folder).string(),
                                  search_path(),
                                  "/dev/null",
                                  "",
                                  "0 0"};
  record.insert(record.end(), arguments.begin(), arguments.end());
  return record;
}

// Waits, up to the deadline, for /proc to stop showing `pid` at all, live or as a zombie.
bool wait_until_gone(pid_t pid) {
  // The kernel keeps this entry for an ended child until somebody waits for it, so its absence
  // shows that the child was reaped, not merely that it ended.
  const fs::path entry = "/proc/" + std::to_string(pid);
  return wait_until([&] { return !fs::exists(entry); }, kDeadline);
}

class StartProgram : public testing::Test {
 protected:
  // Must stay above working_folder: members are initialised in the order they are declared, and
  // working_folder takes its path from temp.
  TempFolder temp;
  const fs::path working_folder = temp.path() / "рабочая папка";
  const fs::perms executable = fs::perms::owner_all;
  const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write;

  void SetUp() override { fs::create_directories(working_folder); }
};

}  // namespace

TEST_F(StartProgram, PassesEachArgumentAsItIsWithoutAShell) {
  const fs::path program = temp.path() / "stand in" / "программа";
  write_file_with_permissions(program, kRecorder, executable);
  const std::vector<std::string> arguments = {
      "plain", "two words", "", "\"double\"", "'single'", "кириллица", "back\\slash", "*",
      "line\nbreak", "$(touch pwned)", "; touch pwned"};
  // Named from the launcher's folder, not from the child's.
  const fs::path relative_program = fs::relative(program, fs::current_path());
  const auto started = start_program(relative_program, working_folder, arguments);
  ASSERT_TRUE(std::holds_alternative<ChildProcess>(started));
  EXPECT_EQ(std::get<ChildProcess>(started).wait_for_exit(kDeadline), kRecorderExitCode);
  // The recorded path is the launcher's folder joined with the relative path, dots included: from
  // /build, a program under /tmp is recorded as /build/../tmp/...
  EXPECT_EQ(read_record(program),
            expected_record(fs::current_path() / relative_program, working_folder, arguments));
  EXPECT_FALSE(fs::exists(working_folder / "pwned"));
}

TEST_F(StartProgram, ChildKeepsNothingOfTheLaunchersState) {
  const fs::path program = temp.path() / "recorder";
  write_file_with_permissions(program, kRecorder, executable);
  // Input other than /dev/null, a descriptor open without close-on-exec, a blocked and an
  // ignored signal: all the launcher's own.
  const FileDescriptor folder(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY));
  // dup2 leaves close-on-exec off on the copy, so a plain exec would hand it on. The script looks
  // at this same number, 50.
  const FileDescriptor inherited(::dup2(folder.get(), 50));
  ASSERT_TRUE(inherited);
  const FileDescriptor saved_input(::dup(STDIN_FILENO));
  ASSERT_EQ(::dup2(folder.get(), STDIN_FILENO), STDIN_FILENO);
  sigset_t terminate;
  sigset_t saved_mask;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  // A blocked signal stays blocked through fork and exec. SIGTERM is signal 15, bit 14 of the
  // mask, so inheriting it would turn the first recorded mask from 0 into 16384.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &terminate, &saved_mask), 0);
  struct sigaction ignore {};
  struct sigaction saved_pipe {};
  ignore.sa_handler = SIG_IGN;
  // Exec resets handlers but keeps SIG_IGN, so an inherited SIGPIPE, signal 13, would make the
  // second mask 4096.
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &saved_pipe), 0);

  // The test runner's state is put back straight after this call and before the result is looked
  // at, because a failed ASSERT leaves the test at once.
  const auto started = start_program(program, working_folder, {});

  ::sigaction(SIGPIPE, &saved_pipe, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  ::dup2(saved_input.get(), STDIN_FILENO);
  ASSERT_TRUE(std::holds_alternative<ChildProcess>(started));
  EXPECT_EQ(std::get<ChildProcess>(started).wait_for_exit(kDeadline), kRecorderExitCode);
  EXPECT_EQ(read_record(program), expected_record(program, working_folder, {}));
}

TEST_F(StartProgram, StartsAWindowsProgramThroughTheWineOnPath) {
  const fs::path game = working_folder / "cstrike.exe";
  // The length is given because the bytes hold NULs; without it the text would end after three.
  // The file has no execute permission, and a start through wine must not need it.
  write_file_with_permissions(game, std::string("MZ\x90\0\3\0", 6), readable);
  const fs::path wine_folder = temp.path() / "bin";
  write_file_with_permissions(wine_folder / "wine", kRecorder, executable);
  write_file_with_permissions(temp.path() / "not runnable" / "wine", kRecorder, readable);
  fs::create_directories(temp.path() / "empty");
  const std::string relative_wine_folder = fs::relative(wine_folder, fs::current_path()).string();
  // The cases that run the script append the real PATH, because the script itself needs sed and
  // readlink. The test's own wine stands before it, so one installed on the machine is not
  // reached.
  const struct {
    const char* name;
    std::string path;
    bool through_wine;
  } kCases[] = {
      {"wine first on PATH", wine_folder.string() + ":" + search_path(), true},
      {"a wine that cannot run is passed over",
       (temp.path() / "not runnable").string() + ":" + wine_folder.string() + ":" + search_path(),
       true},
      {"no wine on PATH", (temp.path() / "empty").string(), false},
      // The folder a relative entry names depends on where the launcher happens to stand.
      {"wine only under a relative entry", relative_wine_folder, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A record left by an earlier case would pass for this one's.
    fs::remove(wine_folder / "wine.record");
    // Has to be in place before start_program and stay until expected_record has read PATH, since
    // the child must record the same value.
    const EnvironmentGuard guard("PATH", c.path);
    const auto started = start_program(game, working_folder, {"+exec", "launcher.cfg"});
    if (c.through_wine) {
      ASSERT_TRUE(std::holds_alternative<ChildProcess>(started));
      EXPECT_EQ(std::get<ChildProcess>(started).wait_for_exit(kDeadline), kRecorderExitCode);
      EXPECT_EQ(read_record(wine_folder / "wine"),
                expected_record(wine_folder / "wine", working_folder,
                                {game.string(), "+exec", "launcher.cfg"}));
    } else {
      ASSERT_TRUE(std::holds_alternative<StartError>(started));
      EXPECT_EQ(std::get<StartError>(started), StartError::WineMissing);
    }
  }
}

TEST_F(StartProgram, AnswersWhyItCouldNotStart) {
  const fs::path recorder = temp.path() / "recorder";
  write_file_with_permissions(recorder, kRecorder, executable);
  const fs::path not_runnable = temp.path() / "not runnable";
  write_file_with_permissions(not_runnable, kRecorder, readable);
  // The last two cases name a script that can run, so only the folder or the argument stops them.
  // As a C string, "a\0b" would reach the child as "a"; the start is refused instead.
  const struct {
    const char* name;
    fs::path program;
    fs::path working_folder;
    std::vector<std::string> arguments;
  } kCases[] = {
      {"missing program", temp.path() / "absent", working_folder, {}},
      {"program without execute permission", not_runnable, working_folder, {}},
      {"a folder as the program", working_folder, working_folder, {}},
      {"missing working folder", recorder, temp.path() / "absent", {}},
      {"NUL inside an argument", recorder, working_folder, {std::string("a\0b", 3)}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto started = start_program(c.program, c.working_folder, c.arguments);
    ASSERT_TRUE(std::holds_alternative<StartError>(started));
    EXPECT_EQ(std::get<StartError>(started), StartError::NotStarted);
    EXPECT_FALSE(fs::exists(c.program.string() + ".record"));
  }
}

TEST_F(StartProgram, EndedChildrenLeaveNoZombie) {
  // Nobody waits for this one: its own collecting thread must still reap it.
  const auto unwatched = start_program("/bin/true", {}, {});
  ASSERT_TRUE(std::holds_alternative<ChildProcess>(unwatched));
  EXPECT_TRUE(wait_until_gone(std::get<ChildProcess>(unwatched).pid()));

  // Sleeps longer than kDeadline, so the exit seen below can only come from the signal.
  const auto started = start_program("/bin/sleep", {}, {"60"});
  ASSERT_TRUE(std::holds_alternative<ChildProcess>(started));
  const ChildProcess& sleeper = std::get<ChildProcess>(started);
  EXPECT_EQ(sleeper.wait_for_exit(std::chrono::milliseconds(0)), std::nullopt);
  ASSERT_EQ(::kill(sleeper.pid(), SIGKILL), 0);
  // A child ended by a signal answers 128 plus the signal's number, here 128 + 9 = 137.
  EXPECT_EQ(sleeper.wait_for_exit(kDeadline), 128 + SIGKILL);
  // There is no polling here: once wait_for_exit has answered a code, the child must already be
  // reaped.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(sleeper.pid())));
}
