/*
 * Puts a game folder back by one of two ways. With an active preset, its archives are downloaded
 * again and handed to the preset restore; without one, the folder restore works from the backup
 * store. Either way the HD models step follows only after success, and the answer is the count the
 * restore reported.
 */
#include "core/game/game_restore.h"

#include "core/game_folder/settings_watch.h"
#include "core/game_folder/game_folder.h"
#include "core/mods/full_restore.h"
#include "core/mods/hd_models.h"
#include "core/presets/preset_downloads.h"
#include "core/presets/preset_gates.h"
#include "core/presets/preset_state.h"
#include "core/presets/preset_transactions.h"
#include "core/store/app_state.h"

namespace {

// The archives always come from the built-in site, whatever origin the player chose: the preset
// was applied from there.
Result<std::uint64_t> restore_applied_preset(AppState& state, Connection& db,
                                             const std::filesystem::path& game_root,
                                             const ActivePreset& preset) {
  std::vector<std::filesystem::path> archives;
  {
    // The inner block ends the preset file lock once the archives are downloaded, so it is not
    // held while the package is restored.
    const auto preset_files = lock_preset_files(state);
    auto downloaded =
        download_preset_archives(state.data_dir, state.environment.builtin_site_origin,
                                 preset.code, preset.manifest.items);
    if (!downloaded) return downloaded.error();
    archives = std::move(*downloaded);
  }
  return restore_preset_package(db, state.environment.clock, state.data_dir, state.backup_dir,
                                game_root, preset, std::move(archives));
}

}  // namespace

Result<std::uint64_t> restore_game(AppState& state, std::string_view path) {
  const AppEnvironment& environment = state.environment;
  const auto folder = resolve_game_folder(path, environment.sandbox_game_dir);
  if (!folder) return folder.error();
  // The preset's archives download and the engine runs meanwhile: a connection of its own keeps
  // the shared one free for the page.
  auto own = open_database(state.db_path);
  if (!own) return own.error();
  Connection& db = *own;

  // The process state is read once and serves both ways: a preset restore is refused if the game
  // may be running, before anything is downloaded, while restore_game_folder receives the state as
  // an argument.
  const ProcessState game = game_state(environment.proc_root);
  quiet_game_settings_watch(environment.clock);
  const auto preset = read_active_preset(db);
  if (!preset) return preset.error();
  if (*preset) {
    if (may_game_run(game)) {
      return CoreError{"Закройте CS 1.6 перед восстановлением."};
    }
    auto files = restore_applied_preset(state, db, *folder, **preset);
    if (!files) return files.error();
    restore_hdmodels_after_mods(db, environment.registry_file);
    return *files;
  }
  const auto restored =
      restore_game_folder(db, environment.clock, *folder, state.backup_dir, game);
  if (!restored) return restored.error();
  restore_hdmodels_after_mods(db, environment.registry_file);
  return *restored;
}
