/*
 * Backs AppClock with the real system clock and thread sleep, and counts whole units since 1970
 * from any AppClock.
 */
#include "platform/clock.h"

#include <thread>

namespace {

template <class Unit>
std::int64_t since_epoch(const AppClock& clock) {
  const auto elapsed = clock.now().time_since_epoch();
  if (elapsed.count() < 0) return 0;
  // duration_cast truncates toward zero, which rounds down here since negatives are gone: 1999 ms
  // gives 1 second.
  return std::chrono::duration_cast<Unit>(elapsed).count();
}

}  // namespace

AppClock system_clock() {
  return AppClock{[] { return std::chrono::system_clock::now(); },
               [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); }};
}

std::int64_t unix_seconds(const AppClock& clock) {
  return since_epoch<std::chrono::seconds>(clock);
}

std::int64_t unix_millis(const AppClock& clock) {
  return since_epoch<std::chrono::milliseconds>(clock);
}
