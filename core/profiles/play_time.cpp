/*
 * Keeps the play-time total and a short per-day history in two settings rows, and works out the
 * rank from them. add_play_time reads, changes and rewrites both rows; read_rank_state only reads
 * them. The total decides the rank, while the day items serve the weekly figure alone. Sums
 * saturate instead of wrapping, so an absurd stored number cannot turn into a small one.
 */
#include "core/profiles/play_time.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

#include "base/text.h"

namespace {

constexpr std::uint64_t kKeptDays = 14;
constexpr std::uint64_t kWeekDays = 7;
constexpr std::int64_t kSecondsPerDay = 86400;

struct Rank {
  const char* name;
  const char* color;
  double from_hours;
  std::optional<double> to_hours;
};

// Each rank starts where the one before it ends, and only the last has no end. read_rank_state
// relies on both, so a new rank must keep the bounds joined and in rising order.
constexpr Rank kRanks[] = {
    {"Новичок", "#8aa0b8", 0, 2},     {"Любитель", "#5b8def", 2, 10},
    {"Опытный игрок", "#3d9b6e", 10, 30}, {"Ветеран", "#c4b550", 30, 100},
    {"Мастер", "#d4893a", 100, 300},  {"Легенда CS", "#c94e59", 300, std::nullopt},
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares with the room left above a, because a + b itself would already have wrapped.
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Decimal digits with an optional leading "+", fitting 64 bits; nothing else.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_decimal(text);
}

std::uint64_t utc_day(std::int64_t unix_seconds) {
  // Times up to 0 give day 0, since a negative quotient would become a huge unsigned day. 86399 is
  // day 0 and 86400 is day 1.
  return unix_seconds > 0 ? static_cast<std::uint64_t>(unix_seconds / kSecondsPerDay) : 0;
}

Result<std::uint64_t> read_total_seconds(Connection& db) {
  auto stored = read_setting(db, "playtime_seconds");
  if (!stored) return stored.error();
  return *stored ? parse_unsigned(**stored).value_or(0) : std::uint64_t{0};
}

std::string playtime_days_text(const std::vector<PlayTimeDay>& days) {
  std::string text;
  for (const PlayTimeDay& item : days) {
    if (!text.empty()) text += ',';
    text += std::to_string(item.day) + ':' + std::to_string(item.seconds);
  }
  return text;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const RankState& rank) {
  json = nlohmann::ordered_json::object();
  json["rank"] = rank.rank;
  json["name"] = rank.name;
  json["totalHours"] = rank.total_hours;
  json["intoHours"] = rank.into_hours;
  json["needHours"] = rank.need_hours;
  json["weekHours"] = rank.week_hours;
  json["color"] = rank.color;
}

Result<std::vector<PlayTimeDay>> read_playtime_days(Connection& db) {
  auto stored = read_setting(db, "playtime_days");
  if (!stored) return stored.error();
  std::vector<PlayTimeDay> days;
  if (!*stored) return days;
  const std::string_view text = **stored;
  for (std::size_t begin = 0;;) {
    // At the last item end is npos, and substr cuts the oversized count to what remains.
    // "100:60,x,101:30" yields days 100 and 101; an empty text yields one item without a colon,
    // hence nothing.
    const std::size_t end = text.find(',', begin);
    const std::string_view item = text.substr(begin, end - begin);
    const std::size_t colon = item.find(':');
    if (colon != std::string_view::npos) {
      const auto day = parse_unsigned(item.substr(0, colon));
      const auto seconds = parse_unsigned(item.substr(colon + 1));
      if (day && seconds) days.push_back({*day, *seconds});
    }
    if (end == std::string_view::npos) return days;
    begin = end + 1;
  }
}

void add_play_time(Connection& db, std::uint64_t seconds, std::int64_t unix_seconds) {
  auto total = read_total_seconds(db);
  if (!total) return;
  // The total is stored first and apart from the days, so a later failure leaves this time in the
  // total but not in the history.
  if (!write_setting(db, "playtime_seconds", std::to_string(saturating_add(*total, seconds)))) {
    return;
  }

  const std::uint64_t today = utc_day(unix_seconds);
  auto days = read_playtime_days(db);
  if (!days) return;
  const auto item = std::find_if(days->begin(), days->end(),
                                 [&](const PlayTimeDay& d) { return d.day == today; });
  if (item != days->end()) {
    item->seconds = saturating_add(item->seconds, seconds);
  } else {
    days->push_back({today, seconds});
  }
  // With today 100, day 86 goes (86 + 14 = 100) and day 87 stays. Adding to the day avoids today -
  // 14, which would wrap for a small today.
  std::erase_if(*days,
                [&](const PlayTimeDay& d) { return saturating_add(d.day, kKeptDays) <= today; });
  (void)write_setting(db, "playtime_days", playtime_days_text(*days));
}

Result<RankState> read_rank_state(Connection& db, std::int64_t unix_seconds) {
  auto total_seconds = read_total_seconds(db);
  if (!total_seconds) return total_seconds.error();
  const std::uint64_t today = utc_day(unix_seconds);
  auto days = read_playtime_days(db);
  if (!days) return days.error();
  std::uint64_t week_seconds = 0;
  for (const PlayTimeDay& item : *days) {
    // With today 100, day 94 counts (101 > 100) and day 93 does not.
    if (saturating_add(item.day, kWeekDays) > today) {
      week_seconds = saturating_add(week_seconds, item.seconds);
    }
  }

  const double total_hours = static_cast<double>(*total_seconds) / 3600;
  // The search stops before the last rank, whose to_hours is empty and must not be dereferenced;
  // finding nothing leaves exactly that rank.
  const auto last = std::end(kRanks) - 1;
  // The upper bound is exclusive: 10 hours exactly is already the third rank. At 12.5 hours
  // into_hours is 2.5 and need_hours is 30 - 10 = 20.
  const auto rank = std::find_if(std::begin(kRanks), last,
                                 [&](const Rank& r) { return *r.to_hours > total_hours; });
  RankState state;
  state.rank = static_cast<int>(rank - std::begin(kRanks)) + 1;
  state.name = rank->name;
  state.total_hours = total_hours;
  state.into_hours = std::max(total_hours - rank->from_hours, 0.0);
  // The last rank has no span, so need_hours is a fixed 1 while into_hours goes on growing.
  state.need_hours = rank->to_hours ? *rank->to_hours - rank->from_hours : 1;
  state.week_hours = static_cast<double>(week_seconds) / 3600;
  state.color = rank->color;
  return state;
}
