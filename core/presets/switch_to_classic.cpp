/*
 * Switches the launcher back to its classic configuration, then puts right two things that depend
 * on the former preset: the HD-models value and the icons of the desktop shortcuts. The order
 * matters: a running bootstrap is refused before the database is opened, the preset's code is read
 * before the restore, and both follow-up steps run only after the restore has succeeded.
 */
#include "core/presets/switch_to_classic.h"

#include <optional>
#include <string>

#include "core/game_folder/settings_watch.h"
#include "core/game_folder/game_folder.h"
#include "core/launcher/desktop_shortcuts.h"
#include "core/mods/hd_models.h"
#include "core/presets/preset_gates.h"
#include "core/presets/preset_state.h"
#include "core/store/app_state.h"

Result<void> run_switch_to_classic(AppState& state, SwitchConfirmation confirmation) {
  if (bootstrap_is_running()) return CoreError{"Дождитесь окончания установки клиента"};
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  const AppEnvironment& environment = state.environment;
  // The preset in play before the switch: afterwards nothing names it any more.
  const auto before = read_preset_state(*db, state.data_dir, environment.sandbox_game_dir);
  if (!before) return before.error();
  quiet_game_settings_watch(environment.clock);
  const ProcessState game = game_state(environment.proc_root);
  if (auto switched = restore_classic_configuration(*db, environment, state.data_dir,
                                                    state.backup_dir, confirmation, game);
      !switched) {
    return switched;
  }
  restore_hdmodels_after_mods(*db, environment.registry_file);
  if (before->code) {
    const auto restored = update_shortcut_icons(environment.desktop_dir, environment.program_file,
                                                *before->code, std::nullopt);
    // The switch has already succeeded here, so a failed icon must not turn the answer into an
    // error; a journal line that cannot be written is dropped too.
    if (!restored) {
      (void)write_log(*db, environment.clock, "warn",
                      "Иконка ярлыка не восстановлена: " + restored.error().message);
    }
  }
  return {};
}
