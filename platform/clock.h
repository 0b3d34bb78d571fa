// clock.h: the time and the pauses the launcher runs by. Start-up hands the system's down as an
// AppClock; nothing deeper reads the system clock or sleeps by itself, so a test hands in a fixed
// time and pauses that return when it chooses.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

struct AppClock {
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> pause;
};

// The system clock, and pauses that sleep the calling thread.
AppClock system_clock();

// Whole seconds since 1970-01-01 UTC, rounded down; 0 for a time before 1970.
std::int64_t unix_seconds(const AppClock& clock);

// Milliseconds since 1970-01-01 UTC; 0 for a time before 1970.
std::int64_t unix_millis(const AppClock& clock);
