/*
 * Sets a whole game folder back by handing the engine a run that adds no layers of its own. What
 * is decided here is only whether that run may start: both refusals return before the engine is
 * called, so they leave files and rows as they were.
 */
#include "core/mods/full_restore.h"

#include "core/game_folder/folder_settings.h"
#include "core/mods/engine_run.h"

Result<std::uint64_t> restore_game_folder(Connection& db, const AppClock& clock,
                                          const std::filesystem::path& game_root,
                                          const std::filesystem::path& backup_dir,
                                          ProcessState game) {
  if (may_game_run(game)) {
    return CoreError{"Игра запущена. Закройте CS 1.6 перед восстановлением."};
  }
  const auto preset = read_runtime_preset(db);
  // A setting that could not be read also stops the restore, since a preset might be applied.
  if (!preset) return preset.error();
  if (*preset) {
    return CoreError{"Используйте восстановление пресета или переход на стандартную версию"};
  }
  ModRun run;
  run.full_reset = FullReset::Yes;
  return run_mod_transaction(
      db, clock, game_root, backup_dir, std::move(run),
      [](OriginalsMap&, FilePlan&, std::vector<StagedArchive>&) { return Result<void>(); },
      [](Connection& commit_db) { return write_setting(commit_db, "active_preset", ""); });
}
