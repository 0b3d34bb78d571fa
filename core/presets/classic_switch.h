// classic_switch.h: the way back to the standard client: whatever preset is applied or requested
// is left (its files taken off the game folder or its request declined) and the declined
// preset's downloads deleted. The removal runs themselves are preset_removal.h's, the cleanup
// preset_downloads.h's; the shortcut icons and the HD-models value after a switch are its
// command's business.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "core/game_folder/game_folder.h"
#include "core/store/app_environment.h"
#include "core/store/store.h"

enum class SwitchConfirmation { Confirmed, NotConfirmed };

// In this order: unconfirmed ("Подтвердите переход на стандартную версию."), a running game
// ("Закройте CS 1.6 перед переходом на стандартную версию."; a process list that cannot be told
// counts as running), then one of four ways: an applied preset taken off with the player's
// settings back from its Baseline; a request that is not active_preset declined without touching
// a game file; a request equal to active_preset taken off the folder; nothing to take off. Every
// way that succeeds ends with run_preset_cleanup, whose failure is the answer even though the
// switch itself stays done. Afterwards no preset is applied and none requested. The game folder
// is game_path under the sandbox rule; clock and sandbox are the environment's. Errors besides:
// read_active_preset's, the settings', invalid_preset_settings_error (no game_path),
// resolve_game_folder's, the removal runs', decline_preset's, preset_save_error.
Result<void> restore_classic_configuration(Connection& db, const AppEnvironment& environment,
                                           const std::filesystem::path& data_dir,
                                           const std::filesystem::path& backup_dir,
                                           SwitchConfirmation confirmation, ProcessState game);
