// clock.h: the system clock, read in one place.
#pragma once

#include <cstdint>

// Whole seconds since 1970-01-01 UTC, rounded down; 0 for a clock set before 1970.
std::int64_t unix_seconds_now();

// Milliseconds since 1970-01-01 UTC; 0 for a clock set before 1970.
std::int64_t unix_millis_now();
