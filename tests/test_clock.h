// test_clock.h: the clock tests hand in: a fixed time, pauses that return at once.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/clock.h"

// 2023-11-14 22:13:20 UTC: the time every test clock stands at unless it says otherwise.
inline constexpr std::int64_t kTestUnixSeconds = 1700000000;

// A clock stopped at `unix_seconds`, whose pauses return at once.
inline AppClock fixed_clock(std::int64_t unix_seconds = kTestUnixSeconds) {
  const std::chrono::system_clock::time_point time{std::chrono::seconds(unix_seconds)};
  return AppClock{[time] { return time; }, [](std::chrono::milliseconds) {}};
}
