#include "core/launcher/background_worker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::uint64_t kToday = 19800;  // some day in 2024
constexpr std::int64_t kNoon = static_cast<std::int64_t>(kToday) * kDay + kDay / 2;

// A store and a process list in which the game can be started and stopped.
struct PlayTime {
  TempFolder folder;
  fs::path proc = folder.path() / "proc";
  std::unique_ptr<AppState> state;
  PlayTimeTracker tracker;
  std::chrono::steady_clock::time_point start =
      std::chrono::steady_clock::time_point() + std::chrono::hours(1);

  PlayTime() {
    state = make_state(folder.path());
    fs::create_directories(proc);
  }

  void game_runs(bool running) {
    const fs::path process = proc / "4242";
    if (!running) {
      fs::remove_all(process);
      return;
    }
    fs::create_directories(process);
    std::ofstream(process / "comm") << "cstrike.exe\n";
    std::ofstream(process / "stat") << "4242 (cstrike.exe) S 1 4242 0";
  }

  void tick(milliseconds since_start, std::int64_t unix_seconds = kNoon) {
    count_play_time(*state, tracker, proc, start + since_start, unix_seconds);
  }

  std::optional<std::string> setting(const char* key) {
    auto value = read_setting(state->db, key);
    EXPECT_TRUE(value);
    return value ? *value : std::nullopt;
  }

  void store(const char* key, const std::string& value) {
    ASSERT_TRUE(write_setting(state->db, key, value));
  }
};

std::string day_item(std::uint64_t day, std::uint64_t seconds) {
  return std::to_string(day) + ":" + std::to_string(seconds);
}

}  // namespace

TEST(CountPlayTime, AddsWholeSecondsBetweenTicksThatSeeTheGame) {
  PlayTime p;
  p.tick(milliseconds(0));
  EXPECT_EQ(p.setting("playtime_seconds"), std::nullopt) << "the game is not running";

  p.game_runs(true);
  p.tick(milliseconds(1000));
  EXPECT_EQ(p.setting("playtime_seconds"), std::nullopt)
      << "the first tick that sees it adds nothing";
  p.tick(milliseconds(3700));
  EXPECT_EQ(p.setting("playtime_seconds"), "2");
  EXPECT_EQ(p.setting("playtime_days"), day_item(kToday, 2));
  p.tick(milliseconds(6000));  // 2.3 s: the fraction is dropped, not carried
  EXPECT_EQ(p.setting("playtime_seconds"), "4");
  p.tick(milliseconds(31000));  // a late tick counts 10 s at most
  EXPECT_EQ(p.setting("playtime_seconds"), "14");
  p.tick(milliseconds(29000));  // the clock went back: nothing
  p.tick(milliseconds(29500));  // less than a second: nothing
  EXPECT_EQ(p.setting("playtime_seconds"), "14");

  p.game_runs(false);
  p.tick(milliseconds(33000));
  p.game_runs(true);
  p.tick(milliseconds(35000));
  EXPECT_EQ(p.setting("playtime_seconds"), "14") << "counting starts over after a gap";
  p.tick(milliseconds(37000));
  EXPECT_EQ(p.setting("playtime_seconds"), "16");
  EXPECT_EQ(p.setting("playtime_days"), day_item(kToday, 16));
}

TEST(CountPlayTime, ProcessListThatCannotBeReadCountsAsNotRunning) {
  PlayTime p;
  p.game_runs(true);
  p.tick(milliseconds(0));
  const fs::path proc = p.proc;
  p.proc = p.folder.path() / "missing";
  p.tick(milliseconds(2000));
  p.proc = proc;
  p.tick(milliseconds(4000));
  EXPECT_EQ(p.setting("playtime_seconds"), std::nullopt);
  p.tick(milliseconds(6000));
  EXPECT_EQ(p.setting("playtime_seconds"), "2");
}

TEST(CountPlayTime, StoredTotalIsReadLeniently) {
  const std::string max = "18446744073709551615";
  const struct {
    const char* stored;
    std::string after;
  } kCases[] = {
      {"40", "42"},
      {"+40", "42"},
      {"letters", "2"},
      {"", "2"},
      {" 40", "2"},
      {"-40", "2"},
      {"++40", "2"},
      {"18446744073709551616", "2"},
      {"18446744073709551615", max},
      {"18446744073709551614", max},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    PlayTime p;
    p.store("playtime_seconds", c.stored);
    p.game_runs(true);
    p.tick(milliseconds(0));
    p.tick(milliseconds(2000));
    EXPECT_EQ(p.setting("playtime_seconds"), c.after);
  }
}

TEST(CountPlayTime, DayListKeepsTheLastTwoWeeksInItsOrder) {
  const std::string max = "18446744073709551615";
  const struct {
    const char* name;
    std::string stored;
    std::int64_t unix_seconds;
    std::string after;
  } kCases[] = {
      {"two weeks ago drops out, today goes last",
       day_item(kToday - 14, 100) + "," + day_item(kToday - 4, 50), kNoon,
       day_item(kToday - 4, 50) + "," + day_item(kToday, 2)},
      {"thirteen days ago stays", day_item(kToday - 13, 1), kNoon,
       day_item(kToday - 13, 1) + "," + day_item(kToday, 2)},
      {"the first item of today grows",
       day_item(kToday, 5) + "," + day_item(kToday - 1, 7) + "," + day_item(kToday, 9), kNoon,
       day_item(kToday, 7) + "," + day_item(kToday - 1, 7) + "," + day_item(kToday, 9)},
      {"unreadable items are left out, later days kept",
       "x:1," + std::to_string(kToday - 1) + ":+3,:4,5:,7," + day_item(kToday + 3, 1), kNoon,
       day_item(kToday - 1, 3) + "," + day_item(kToday + 3, 1) + "," + day_item(kToday, 2)},
      {"UTC midnight starts a new day", day_item(kToday, 5),
       static_cast<std::int64_t>(kToday + 1) * kDay,
       day_item(kToday, 5) + "," + day_item(kToday + 1, 2)},
      {"a day's seconds saturate", std::to_string(kToday) + ":" + max, kNoon,
       std::to_string(kToday) + ":" + max},
      {"the last day there is never drops out", max + ":1", kNoon,
       max + ":1," + day_item(kToday, 2)},
      {"a clock before 1970 counts as day 0", "", -5, day_item(0, 2)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PlayTime p;
    p.store("playtime_days", c.stored);
    p.game_runs(true);
    p.tick(milliseconds(0), c.unix_seconds);
    p.tick(milliseconds(2000), c.unix_seconds);
    EXPECT_EQ(p.setting("playtime_days"), c.after);
  }
}

TEST(CountPlayTime, TotalThatCannotBeStoredLeavesTheDaysAlone) {
  PlayTime p;
  p.store("playtime_days", day_item(kToday, 5));
  ASSERT_TRUE(execute_sql(p.state->db,
                          "CREATE TRIGGER refuse_total BEFORE INSERT ON settings "
                          "WHEN NEW.key = 'playtime_seconds' "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  p.game_runs(true);
  p.tick(milliseconds(0));
  p.tick(milliseconds(2000));
  EXPECT_EQ(p.setting("playtime_seconds"), std::nullopt);
  EXPECT_EQ(p.setting("playtime_days"), day_item(kToday, 5));
}
