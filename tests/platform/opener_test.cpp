#include "platform/opener.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/temp_folder.h"
#include "tests/test_clock.h"

namespace fs = std::filesystem;

namespace {

struct OpenerRecord {
  std::string pid;
  std::vector<std::string> descriptors;  // where 0, 1 and 2 lead
  std::string all_descriptors;           // where every open one leads, blank-separated
  std::vector<std::string> arguments;
};

// Stands in for the desktop's opener and writes down how it was started. The record appears whole
// (by rename), so whoever sees it can read it.
struct FakeOpener {
  fs::path program;
  fs::path record;

  explicit FakeOpener(const fs::path& folder)
      : program(folder / "opener"), record(folder / "opened") {
    std::ofstream(program) << "#!/bin/sh\n"
                              "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                              "all=$(readlink /proc/$$/fd/*)\n"
                              "{ echo $$; echo \"$streams\"; echo $all; printf '%s\\0' \"$@\"; } > '"
                           << record.string() << ".part'\nmv '" << record.string() << ".part' '"
                           << record.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
  }

  std::optional<OpenerRecord> wait_for_record() const {
    if (!wait_until([&] { return fs::exists(record); })) return std::nullopt;
    std::ifstream in(record, std::ios::binary);
    OpenerRecord result;
    std::getline(in, result.pid);
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
      std::getline(in, result.descriptors.emplace_back());
    }
    std::getline(in, result.all_descriptors);
    for (std::string argument; std::getline(in, argument, '\0');) {
      result.arguments.push_back(argument);
    }
    return result;
  }
};

}  // namespace

TEST(OpenWithDesktop, HandsOverExactlyOneArgumentWithoutAShell) {
  TempFolder folder;
  const FakeOpener opener(folder.path());
  const fs::path marker = folder.path() / "shell-ran";
  // What a shell would split, expand or run: it must arrive as the one text it is.
  const std::string target = "https://example.test/a b?q='x'&r=\"y\";$(touch " + marker.string() +
                             ") `id` * \n end";
  // Held open without close-on-exec, as a library's file or an accepted connection may be: the
  // browser the opener starts must not keep it.
  const fs::path held = folder.path() / "held-open";
  const int held_descriptor = ::open(held.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(held_descriptor, 0);

  const bool started = open_with_desktop(target, opener.program, std::chrono::milliseconds::zero());
  ::close(held_descriptor);
  ASSERT_TRUE(started);
  const auto record = opener.wait_for_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->arguments, std::vector<std::string>{target});
  EXPECT_EQ(record->descriptors, (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
  EXPECT_EQ(record->all_descriptors.find(held.string()), std::string::npos)
      << record->all_descriptors;
  EXPECT_FALSE(fs::exists(marker));

  // Not waited for, yet reaped once it ends: no zombie stays behind.
  EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + record->pid); }))
      << "opener " << record->pid << " was not reaped";
}

TEST(OpenWithDesktop, FindsTheOpenerOnThePath) {
  TempFolder folder;
  const FakeOpener opener(folder.path());
  const char* saved = std::getenv("PATH");
  const std::string previous = saved ? saved : "";
  setenv("PATH", (folder.path().string() + ":" + previous).c_str(), 1);
  const bool started = open_with_desktop("/srv/games", "opener", kOpenerWaitLimit);
  setenv("PATH", previous.c_str(), 1);

  ASSERT_TRUE(started);
  const auto record = opener.wait_for_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->arguments, std::vector<std::string>{"/srv/games"});
}

TEST(OpenWithDesktop, ReportsWhatCannotBeStarted) {
  TempFolder folder;
  const FakeOpener opener(folder.path());
  const fs::path not_executable = folder.path() / "plain";
  std::ofstream(not_executable) << "#!/bin/sh\n";

  EXPECT_FALSE(open_with_desktop("/srv/games", folder.path() / "missing", kOpenerWaitLimit));
  EXPECT_FALSE(open_with_desktop("/srv/games", not_executable, kOpenerWaitLimit));
  EXPECT_FALSE(open_with_desktop("/srv/games", "orvanix-no-such-opener", kOpenerWaitLimit));
  // The program would see only the part before the NUL.
  const std::string_view cut_short("/srv/games\0/etc", 15);
  EXPECT_FALSE(open_with_desktop(cut_short, opener.program, kOpenerWaitLimit));
}

TEST(OpenWithDesktop, AnswersHowTheOpenerEndedWithinTheLimit) {
  using std::chrono::milliseconds;
  const struct {
    const char* name;
    const char* script;  // after the shebang, run in its own folder
    milliseconds wait_limit;
    bool opened;
  } kCases[] = {
      {"ends well", "exit 0", kOpenerWaitLimit, true},
      {"ends with a failure", "exit 4", kOpenerWaitLimit, false},
      {"killed", "kill -9 $$", kOpenerWaitLimit, false},
      // It stays to run the browser: the address is handed over, whatever comes later.
      {"still running at the limit",
       "until [ -e release ]; do sleep 0.01; done; touch ended; exit 1", milliseconds(20), true},
      {"not waited for", "exit 1", milliseconds::zero(), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path program = folder.path() / "opener";
    std::ofstream(program) << "#!/bin/sh\ncd '" << folder.path().string() << "'\n"
                           << c.script << "\n";
    fs::permissions(program, fs::perms::owner_all);

    EXPECT_EQ(open_with_desktop("https://example.test/", program, c.wait_limit), c.opened);
    if (std::string_view(c.script).starts_with("until")) {
      std::ofstream(folder.path() / "release").flush();
      EXPECT_TRUE(wait_until([&] { return fs::exists(folder.path() / "ended"); }));
    }
  }
}
