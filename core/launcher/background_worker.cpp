#include "core/launcher/background_worker.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "core/game_folder/game_folder.h"
#include "platform/clock.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kTickPause = std::chrono::seconds(2);
// A tick that comes late (the machine slept, the thread was starved) counts as no more than this.
constexpr std::uint64_t kMaxSecondsPerTick = 10;
constexpr std::uint64_t kKeptDays = 14;
constexpr std::int64_t kSecondsPerDay = 86400;

struct PlayTimeDay {
  std::uint64_t day = 0;  // whole days since 1970-01-01 UTC
  std::uint64_t seconds = 0;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Decimal digits with an optional leading "+", fitting 64 bits; nothing else.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_decimal(text);
}

// Items "day:seconds" joined by ","; an item that does not read is left out.
Result<std::vector<PlayTimeDay>> read_playtime_days(Connection& db) {
  auto stored = read_setting(db, "playtime_days");
  if (!stored) return stored.error();
  std::vector<PlayTimeDay> days;
  if (!*stored) return days;
  const std::string_view text = **stored;
  for (std::size_t begin = 0;;) {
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

std::string playtime_days_text(const std::vector<PlayTimeDay>& days) {
  std::string text;
  for (const PlayTimeDay& item : days) {
    if (!text.empty()) text += ',';
    text += std::to_string(item.day) + ':' + std::to_string(item.seconds);
  }
  return text;
}

// Adds `seconds` to the total, then to today's item; a failed total leaves the days alone.
void add_play_time(Connection& db, std::uint64_t seconds, std::int64_t unix_seconds) {
  auto stored_total = read_setting(db, "playtime_seconds");
  if (!stored_total) return;
  const std::uint64_t total =
      *stored_total ? parse_unsigned(**stored_total).value_or(0) : std::uint64_t{0};
  if (!write_setting(db, "playtime_seconds", std::to_string(saturating_add(total, seconds)))) {
    return;
  }

  const std::uint64_t today =
      unix_seconds > 0 ? static_cast<std::uint64_t>(unix_seconds / kSecondsPerDay) : 0;
  auto days = read_playtime_days(db);
  if (!days) return;
  const auto item = std::find_if(days->begin(), days->end(),
                                 [&](const PlayTimeDay& d) { return d.day == today; });
  if (item != days->end()) {
    item->seconds = saturating_add(item->seconds, seconds);
  } else {
    days->push_back({today, seconds});
  }
  std::erase_if(*days,
                [&](const PlayTimeDay& d) { return saturating_add(d.day, kKeptDays) <= today; });
  (void)write_setting(db, "playtime_days", playtime_days_text(*days));
}

}  // namespace

void count_play_time(AppState& state, PlayTimeTracker& tracker, const fs::path& proc_root,
                     std::chrono::steady_clock::time_point now, std::int64_t unix_seconds) {
  if (is_process_running("cstrike.exe", proc_root) != ProcessState::Running) {
    tracker.last_seen.reset();
    return;
  }
  std::uint64_t seconds = 0;
  if (tracker.last_seen && now > *tracker.last_seen) {
    const auto elapsed = std::chrono::floor<std::chrono::seconds>(now - *tracker.last_seen);
    seconds = std::min(static_cast<std::uint64_t>(elapsed.count()), kMaxSecondsPerTick);
  }
  tracker.last_seen = now;
  if (seconds == 0) return;
  // The worker waits as long as a command holds the store; it has nothing better to do.
  const std::lock_guard<std::mutex> lock(state.db_mutex);
  add_play_time(state.db, seconds, unix_seconds);
}

void run_background_worker(AppState& state) {
  PlayTimeTracker tracker;
  for (;;) {
    const AppEnvironment& environment = state.environment;
    environment.clock.pause(kTickPause);
    // Elapsed play time is measured on the monotonic clock, so that a wall clock set back or
    // forward never counts hours that were not played; the day comes from the state's clock.
    count_play_time(state, tracker, environment.proc_root, std::chrono::steady_clock::now(),
                    unix_seconds(environment.clock));
  }
}
