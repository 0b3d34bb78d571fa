// test_clock.h: the clock tests hand in (a fixed time, pauses that return at once), and the one
// wait for what happens outside the test's own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/clock.h"

// 2023-11-14 22:13:20 UTC: the time every test clock stands at unless it says otherwise.
inline constexpr std::int64_t kTestUnixSeconds = 1700000000;

// A clock stopped at `unix_seconds`, whose pauses return at once.
inline AppClock fixed_clock(std::int64_t unix_seconds = kTestUnixSeconds) {
  const std::chrono::system_clock::time_point time{std::chrono::seconds(unix_seconds)};
  return AppClock{[time] { return time; }, [](std::chrono::milliseconds) {}};
}

// Waits for another process or thread to bring `condition` about: true once it holds, false when
// `limit` passed first. It looks again every few milliseconds rather than spinning, so that the
// child it waits for gets the processor, also under the sanitizer build.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
