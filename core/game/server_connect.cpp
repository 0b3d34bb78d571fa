#include "core/game/server_connect.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/client/client_config.h"
#include "core/game_folder/settings_watch.h"
#include "core/game_folder/game_folder.h"
#include "core/mods/plan_checks.h"
#include "core/servers/favorites_sync.h"
#include "core/servers/server_lists.h"
#include "core/store/app_state.h"
#include "core/store/telemetry.h"
#include "platform/game_path.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGameProgram = "cstrike.exe";

// A process list that cannot be read may hide a running game, so it counts as running.
bool is_game_stopped(const AppEnvironment& environment) {
  return is_process_running(kGameProgram, environment.proc_root) == ProcessState::NotRunning;
}

void journal_failure(Connection& db, const AppClock& clock, const Result<void>& result) {
  if (!result) (void)write_log(db, clock, "warn", result.error().message);
}

}  // namespace

Result<LaunchedGame> connect_server(AppState& state, std::string_view path,
                                    std::string_view address, std::string_view label) {
  const AppEnvironment& environment = state.environment;
  const auto folder = resolve_game_folder(path, environment.sandbox_game_dir);
  if (!folder) return folder.error();
  auto guard = lock_database(state);
  if (!guard) return guard.error();
  Connection& db = guard->db();

  const auto launcher_cfg = resolve_game_path(*folder, "cstrike/launcher.cfg");
  if (!launcher_cfg) return launcher_cfg.error();
  std::error_code error;
  if (fs::status(*launcher_cfg, error).type() != fs::file_type::regular) {
    return CoreError{"Сначала подготовьте игру"};
  }
  // A mod change that a crash stopped halfway is finished before the game reads its files; a
  // running game has them open, so nothing is touched under it.
  if (is_game_stopped(environment)) {
    if (auto recovered = lock_and_recover_game_folder(db, *folder, state.backup_dir);
        !recovered) {
      return recovered.error();
    }
  }
  const auto normalized = normalize_server_address(address);
  if (!normalized) return normalized.error();
  GameLaunchCommand command = build_game_command(*folder);
  command.arguments.insert(command.arguments.end(), {"+connect", *normalized});

  const auto options = load_client_options(db, environment.protection_key_file);
  if (!options) return options.error();
  // Asked again: the game may have been started while the replay ran.
  if (is_game_stopped(environment)) {
    quiet_game_settings_watch(environment.clock);
    if (auto applied = apply_client_options(*folder, *options, environment.registry_file);
        !applied) {
      return applied.error();
    }
  }
  const auto pid = spawn_game_with_options(std::move(command), *options);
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
