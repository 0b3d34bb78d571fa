#include "core/game/game_restore.h"

#include "core/game/settings_watch.h"
#include "core/game_folder/game_folder.h"
#include "core/mods/full_restore.h"
#include "core/mods/hd_models.h"
#include "core/presets/preset_state.h"

Result<std::optional<std::uint64_t>> restore_game(AppState& state, std::string_view path) {
  const AppEnvironment& environment = state.environment;
  const auto folder = resolve_game_folder(path, environment.sandbox_game_dir);
  if (!folder) return folder.error();
  auto guard = lock_database(state);
  if (!guard) return guard.error();
  Connection& db = guard->db();

  const ProcessState game = is_process_running("cstrike.exe", environment.proc_root);
  quiet_game_settings_watch(environment.clock);
  const auto preset = read_active_preset(db);
  if (!preset) return preset.error();
  if (*preset) {
    if (game != ProcessState::NotRunning) {
      return CoreError{"Закройте CS 1.6 перед восстановлением."};
    }
    return std::optional<std::uint64_t>();
  }
  const auto restored =
      restore_game_folder(db, environment.clock, *folder, state.backup_dir, game);
  if (!restored) return restored.error();
  restore_hdmodels_after_mods(db, environment.registry_file);
  return std::optional<std::uint64_t>(*restored);
}
