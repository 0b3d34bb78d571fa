// app_state.h: the launcher's shared state, its one shared connection and the lock that is the
// only way to it. What the connection stores is store.h's.
#pragma once

#include <filesystem>
#include <mutex>
#include <utility>

#include "base/result.h"
#include "core/store/app_environment.h"
#include "core/store/store.h"

// Built once at start-up and never changed; its connection is reached only through lock_database.
struct AppState {
  std::filesystem::path db_path;
  std::filesystem::path downloads_dir;
  std::filesystem::path backup_dir;
  std::filesystem::path data_dir;
  AppEnvironment environment;
  Connection db;
  std::mutex db_mutex;
  // Held through lock_preset_files (presets/preset_gates.h), never on its own.
  std::mutex preset_files_mutex;
  // Held across one session renewal (taken before db_mutex, never while holding it): calls that
  // find the same access token refused renew it once between them.
  std::mutex session_renewal_mutex;
};

// Sole use of AppState's connection until dropped.
class DatabaseGuard {
 public:
  explicit DatabaseGuard(AppState& state, std::unique_lock<std::mutex> lock)
      : state_(&state), lock_(std::move(lock)) {}
  Connection& db() const { return state_->db; }

 private:
  AppState* state_;
  std::unique_lock<std::mutex> lock_;
};

// Eight tries, each failed one followed by a pause of 15 ms on the state's clock, then
// "База лаунчера занята". A transaction that an earlier holder left
// open (it failed while holding the lock) is rolled back before the connection is handed out.
Result<DatabaseGuard> lock_database(AppState& state);
// The background worker's way in: waits as long as the holder takes, then hands the connection
// out as lock_database does.
DatabaseGuard wait_for_database(AppState& state);

// `step`(connection) under lock_database, the store let go before the answer is used, so that a
// site or network exchange that follows never runs with the store held. `step` answers a Result.
template <class Step>
auto with_database(AppState& state, Step&& step) -> decltype(step(state.db)) {
  auto guard = lock_database(state);
  if (!guard) return guard.error();
  return step(guard->db());
}
