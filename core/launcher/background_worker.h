// background_worker.h: the launcher's one timed background thread. Each tick counts play time
// while the game runs, flushes the telemetry outbox every 15th tick and runs at most one pending
// download job. It takes the store by a plain blocking wait on AppState's mutex, never through
// lock_database, holds it only for store work, and drops every error: the next tick tries again.
// Starting the thread is the start-up's part.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/store/app_state.h"

// What one tick hands the next.
struct PlayTimeTracker {
  // When the previous tick saw the game running; empty after a tick that did not.
  std::optional<std::chrono::steady_clock::time_point> last_seen;
};

struct WorkerState {
  PlayTimeTracker play_time;
  std::uint32_t tick = 0;  // wraps
};

// One tick's play time: while cstrike.exe runs (a process list that cannot be read counts as
// not running), the whole seconds since the previous tick that saw it, at most 10, are added to
// the total and to the item of today (UTC, from `unix_seconds`). The first tick that sees the
// game adds nothing.
void count_play_time(AppState& state, PlayTimeTracker& tracker,
                     const std::filesystem::path& proc_root,
                     std::chrono::steady_clock::time_point now, std::int64_t unix_seconds);

// One tick: play time (the process list under the environment's proc_root, the day from its
// clock), the flush on every 15th tick, then the oldest pending job: claimed, run without the
// store, and finished "done", or "failed" with its sentence ("Неизвестная задача",
// "Повреждённая задача", download_file's).
void run_worker_tick(AppState& state, WorkerState& worker,
                     std::chrono::steady_clock::time_point now);

// The thread's body: a tick every 2 seconds, for as long as the process lives.
[[noreturn]] void run_background_worker(AppState& state);
