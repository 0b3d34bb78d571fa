#include "core/presets/classic_switch.h"

#include <optional>
#include <string>

#include "core/game_folder/folder_settings.h"
#include "core/presets/preset_common.h"
#include "core/presets/preset_downloads.h"
#include "core/presets/preset_removal.h"
#include "core/presets/preset_state.h"
#include "core/store/app_environment.h"

namespace fs = std::filesystem;

namespace {

// A preset on the folder without a stored game folder is broken preset data, not a missing one.
Result<fs::path> stored_game_folder(Connection& db, const fs::path& sandbox_game_dir) {
  const auto path = read_game_path(db);
  if (!path) return path.error();
  if (path->empty()) return invalid_preset_settings_error();
  return resolve_game_folder(*path, sandbox_game_dir);
}

// Only the settings change, so one transaction of the switch's own connection holds them.
Result<void> decline_in_transaction(Connection& db, std::string_view code) {
  SqlTransaction transaction(db);
  if (!transaction.is_open()) return preset_save_error();
  if (auto declined = decline_preset(db, code); !declined) return declined;
  if (!transaction.commit()) return preset_save_error();
  return {};
}

Result<void> leave_preset(Connection& db, const AppEnvironment& environment,
                          const fs::path& backup_dir) {
  const auto applied = read_active_preset(db);
  if (!applied) return applied.error();
  if (*applied) {
    const auto game_root = stored_game_folder(db, environment.sandbox_game_dir);
    if (!game_root) return game_root.error();
    return remove_preset_layer_with_baseline(db, environment.clock, *game_root, backup_dir,
                                             **applied);
  }
  const auto request = read_preset_request(db);
  if (!request) return request.error();
  if (!*request) return {};
  const auto active = read_nonempty_setting(db, "active_preset");
  if (!active) return active.error();
  if (!*active || **active != **request) return decline_in_transaction(db, **request);
  const auto game_root = stored_game_folder(db, environment.sandbox_game_dir);
  if (!game_root) return game_root.error();
  return remove_preset_layer(db, environment.clock, *game_root, backup_dir, **request);
}

}  // namespace

Result<void> restore_classic_configuration(Connection& db, const AppEnvironment& environment,
                                           const fs::path& data_dir, const fs::path& backup_dir,
                                           SwitchConfirmation confirmation, ProcessState game) {
  if (confirmation != SwitchConfirmation::Confirmed) {
    return CoreError{"Подтвердите переход на стандартную версию."};
  }
  // Game files are about to change under the client: a process list that cannot be read is no
  // proof that the game is closed.
  if (may_game_run(game)) {
    return CoreError{"Закройте CS 1.6 перед переходом на стандартную версию."};
  }
  if (auto left = leave_preset(db, environment, backup_dir); !left) return left;
  return run_preset_cleanup(db, data_dir);
}
