/*
 * Checks how stored play time turns into a rank and a weekly total. Each case opens a fresh store,
 * writes the settings as text and passes in a fixed time, so the results do not depend on the real
 * clock. The playtime_seconds setting decides the rank and its progress, while playtime_days feeds
 * the hours of the week. The last test reads the day list directly to show what the parser keeps.
 */
#include "core/profiles/play_time.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/store/app_state.h"
#include "tests/test_support.h"

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::uint64_t kToday = 19800;
// 19800 * 86400 + 43200 = 1710763200. Dividing by a day gives 19800 again, and the half day keeps
// the time well away from midnight.
constexpr std::int64_t kNoon = static_cast<std::int64_t>(kToday) * kDay + kDay / 2;

// Members are initialised in declaration order, so folder must stay above state, which opens
// inside it. Destruction runs in reverse, so the state goes before its folder.
struct Store {
  TempFolder folder;
  std::unique_ptr<AppState> state = make_state(folder.path());

  // An empty optional leaves the setting unwritten, which differs from writing empty text. A
  // failed ASSERT leaves only this function; the calling test goes on.
  void set(const char* key, const std::optional<std::string>& value) {
    if (value) {
      ASSERT_TRUE(write_setting(state->db, key, *value));
    }
  }
};

// One entry of the playtime_days format, such as 19800:5400; several are joined with commas.
std::string item(std::uint64_t day, std::uint64_t seconds) {
  return std::to_string(day) + ":" + std::to_string(seconds);
}

}  // namespace

TEST(RankState, RankFollowsTheStoredTotal) {
  // The cases put the rank starts at 0, 2, 10, 30, 100 and 300 hours. into_hours counts from the
  // start of the rank and need_hours is its width: 54000 s is 15 h, so rank 3 is 5 h into 20. The
  // last rank reports a width of 1. A total that does not read in full as an unsigned 64-bit
  // number counts as 0, though a leading plus is accepted.
  const struct {
    const char* name;
    std::optional<std::string> total;
    int rank;
    const char* rank_name;
    double total_hours, into_hours, need_hours;
    const char* color;
  } kCases[] = {
      {"nothing stored", std::nullopt, 1, "Новичок", 0, 0, 2, "#8aa0b8"},
      {"a second short of two hours", "7199", 1, "Новичок", 7199.0 / 3600, 7199.0 / 3600, 2,
       "#8aa0b8"},
      {"exactly two hours", "7200", 2, "Любитель", 2, 0, 8, "#5b8def"},
      {"fifteen hours", "54000", 3, "Опытный игрок", 15, 5, 20, "#3d9b6e"},
      {"thirty hours", "108000", 4, "Ветеран", 30, 0, 70, "#c4b550"},
      {"a second short of 300 hours", "1079999", 5, "Мастер", 1079999.0 / 3600,
       1079999.0 / 3600 - 100, 200, "#d4893a"},
      {"exactly 300 hours", "1080000", 6, "Легенда CS", 300, 0, 1, "#c94e59"},
      {"the largest total", "18446744073709551615", 6, "Легенда CS", 18446744073709551615.0 / 3600,
       18446744073709551615.0 / 3600 - 300, 1, "#c94e59"},
      {"leading plus", "+7200", 2, "Любитель", 2, 0, 8, "#5b8def"},
      {"leading blank", " 7200", 1, "Новичок", 0, 0, 2, "#8aa0b8"},
      {"trailing letter", "7200h", 1, "Новичок", 0, 0, 2, "#8aa0b8"},
      {"minus sign", "-7200", 1, "Новичок", 0, 0, 2, "#8aa0b8"},
      {"beyond 64 bits", "18446744073709551616", 1, "Новичок", 0, 0, 2, "#8aa0b8"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Store s;
    s.set("playtime_seconds", c.total);
    auto rank = read_rank_state(s.state->db, kNoon);
    ASSERT_TRUE(rank) << rank.error().message;
    EXPECT_EQ(rank->rank, c.rank);
    EXPECT_EQ(rank->name, c.rank_name);
    EXPECT_DOUBLE_EQ(rank->total_hours, c.total_hours);
    EXPECT_DOUBLE_EQ(rank->into_hours, c.into_hours);
    EXPECT_DOUBLE_EQ(rank->need_hours, c.need_hours);
    // The day list is not written here, so the total alone must not add to the week.
    EXPECT_EQ(rank->week_hours, 0);
    EXPECT_EQ(rank->color, c.color);
  }
}

TEST(RankState, WeekCountsTodayAndTheSixDaysBeforeIt) {
  // The window has a lower edge only. In the first case day 19793 is out and 1800 + 3600 = 5400 s
  // gives 1.5 h. For the largest day number, a test like day + 6 >= today would wrap round and
  // lose it. At day 0 the lower edge must not go below zero. A plain sum in the last case would
  // wrap to 4 s instead of staying at the maximum.
  const struct {
    const char* name;
    std::string days;
    std::int64_t unix_seconds;
    double week_hours;
  } kCases[] = {
      {"seven days ago is out, six days ago is in",
       item(kToday - 7, 3600) + "," + item(kToday - 6, 1800) + "," + item(kToday, 3600), kNoon,
       1.5},
      {"later days count", item(kToday + 3, 5400), kNoon, 1.5},
      {"repeated days both count", item(kToday, 1800) + "," + item(kToday, 1800), kNoon, 1},
      {"unreadable items are skipped",
       ",7200,:5," + std::to_string(kToday) + ":,x:1," + item(kToday - 1, 5400), kNoon, 1.5},
      {"the last day there is", "18446744073709551615:3600", kNoon, 1},
      {"a clock before 1970 is day 0", item(0, 3600) + "," + item(7, 3600), -100, 2},
      {"the seconds saturate",
       item(kToday, 18446744073709551615u) + "," + item(kToday, 5), kNoon,
       18446744073709551615.0 / 3600},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Store s;
    s.set("playtime_days", c.days);
    auto rank = read_rank_state(s.state->db, c.unix_seconds);
    ASSERT_TRUE(rank) << rank.error().message;
    EXPECT_DOUBLE_EQ(rank->week_hours, c.week_hours);
  }
}

TEST(RankState, JsonMembersInOrderAndUnreadableSettingsFail) {
  Store s;
  s.set("playtime_seconds", "9000");
  s.set("playtime_days", item(kToday, 5400));
  auto rank = read_rank_state(s.state->db, kNoon);
  ASSERT_TRUE(rank);
  // 9000 s is 2.5 h, half an hour into the rank that starts at 2 h. Comparing the text fixes the
  // member names, their order and the 8.0 form.
  EXPECT_EQ(nlohmann::ordered_json(*rank).dump(),
            R"({"rank":2,"name":"Любитель","totalHours":2.5,"intoHours":0.5,"needHours":8.0,)"
            R"("weekHours":1.5,"color":"#5b8def"})");

  // A value that does not parse counts as zero, but a query that fails must come back as an error.
  ASSERT_TRUE(execute_sql(s.state->db, "DROP TABLE settings"));
  auto failed = read_rank_state(s.state->db, kNoon);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Не удалось прочитать настройку");
}

TEST(ReadPlaytimeDays, KeepsStoredOrderAndRepeatsAndSkipsWhatDoesNotRead) {
  Store s;
  EXPECT_TRUE(read_playtime_days(s.state->db)->empty());
  // An item needs exactly one colon with a number on both sides, so 1:2:3 is dropped whole.
  // Numbers are decimal even with leading zeros: 00007:08 reads as 7:8.
  s.set("playtime_days", "5:1,,3:+2,5:4,:1,2:,9,a:b,1:2:3,00007:08");
  auto days = read_playtime_days(s.state->db);
  ASSERT_TRUE(days);
  std::string seen;
  for (const PlayTimeDay& d : *days) seen += item(d.day, d.seconds) + ";";
  EXPECT_EQ(seen, "5:1;3:2;5:4;7:8;");
}
