#include "core/store/app_state.h"

#include <sqlite3.h>

#include <chrono>

namespace {

constexpr int kLockTries = 8;
constexpr auto kLockPause = std::chrono::milliseconds(15);


DatabaseGuard hand_out(AppState& state, std::unique_lock<std::mutex> lock) {
  // A holder that failed half-way may have left its transaction open: undo it, so its
  // partial writes never ride along with the next caller's commit.
  if (sqlite3_get_autocommit(state.db.handle()) == 0) execute_sql(state.db, "ROLLBACK");
  return DatabaseGuard(state, std::move(lock));
}

}  // namespace

Result<DatabaseGuard> lock_database(AppState& state) {
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    std::unique_lock<std::mutex> lock(state.db_mutex, std::try_to_lock);
    if (lock.owns_lock()) return hand_out(state, std::move(lock));
    state.environment.clock.pause(kLockPause);
  }
  return CoreError{"База лаунчера занята"};
}

DatabaseGuard wait_for_database(AppState& state) {
  return hand_out(state, std::unique_lock<std::mutex>(state.db_mutex));
}
