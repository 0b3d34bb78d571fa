// background_worker.h: the launcher's one timed background thread, which counts play time while
// the game runs into playtime_seconds and playtime_days. It takes the store by a plain blocking
// wait on AppState's mutex, never through lock_database, and drops every error: the next tick
// tries again. Starting the thread is the start-up's part.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/store/store.h"

// What one tick hands the next.
struct PlayTimeTracker {
  // When the previous tick saw the game running; empty after a tick that did not.
  std::optional<std::chrono::steady_clock::time_point> last_seen;
};

// One tick's play time: while cstrike.exe runs (a process list that cannot be read counts as
// not running), the whole seconds since the previous tick that saw it, at most 10, are added to
// the total and to the item of today (UTC, from `unix_seconds`); items of days 14 or more before
// today are dropped. The first tick that sees the game adds nothing.
void count_play_time(AppState& state, PlayTimeTracker& tracker,
                     const std::filesystem::path& proc_root,
                     std::chrono::steady_clock::time_point now, std::int64_t unix_seconds);

// The thread's body: a tick every 2 seconds, for as long as the process lives.
[[noreturn]] void run_background_worker(AppState& state);
