#include "platform/clock.h"

#include <chrono>

namespace {

template <class Unit>
std::int64_t since_epoch() {
  const auto elapsed = std::chrono::system_clock::now().time_since_epoch();
  if (elapsed.count() < 0) return 0;
  return std::chrono::duration_cast<Unit>(elapsed).count();
}

}  // namespace

std::int64_t unix_seconds_now() { return since_epoch<std::chrono::seconds>(); }

std::int64_t unix_millis_now() { return since_epoch<std::chrono::milliseconds>(); }
