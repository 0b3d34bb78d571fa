/*
 * Joins a server in two stages: a failure up to the process start is the caller's answer, a later
 * one only a journal line. The store guard stays held to the return, so the start and the records
 * after it run under one lock.
 */
#include "core/game/server_connect.h"

#include "core/game_folder/game_folder.h"
#include "core/servers/favorites_sync.h"
#include "core/servers/server_lists.h"
#include "core/store/app_state.h"
#include "core/store/telemetry.h"

namespace {

void journal_failure(Connection& db, const AppClock& clock, const Result<void>& result) {
  // The log's own result is dropped, since a failed journal write has nowhere left to be reported.
  if (!result) (void)write_log(db, clock, "warn", result.error().message);
}

}  // namespace

Result<LaunchedGame> connect_server(AppState& state, std::string_view path,
                                    std::string_view address, std::string_view label) {
  const AppEnvironment& environment = state.environment;
  // Resolved before the lock, so a bad path is refused without taking the store.
  const auto folder = resolve_game_folder(path, environment.sandbox_game_dir);
  if (!folder) return folder.error();
  auto guard = lock_database(state);
  if (!guard) return guard.error();
  Connection& db = guard->db();

  const auto pid = start_prepared_game(
      state, db, *folder,
      GameStart{.server = address, .options = StartOptions::Stored, .site = SiteSync::Skipped});
  if (!pid) return pid.error();

  // The game runs now: answering an error would have the player join a second time.
  const AppClock& clock = environment.clock;
  const auto shared = add_shared_history(*folder, address);
  if (!shared) journal_failure(db, clock, shared.error());
  journal_failure(db, clock, add_history_entry(db, clock, address, label));
  journal_failure(db, clock,
                  record_telemetry_event(db, clock, "connect_requested", address));
  return LaunchedGame{*pid};
}
