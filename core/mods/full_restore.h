// full_restore.h: the full restore of a game folder without an applied preset: one engine run that
// takes every tracked path back to its pre-mod content and empties the layer store, clearing the
// setting `active_preset` in the same commit. Restoring a folder with an applied preset, which
// lays the preset again, is the preset code's; the HD-model value afterwards is hd_models.h's.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.h"
#include "core/game_folder/game_folder.h"
#include "core/store/store.h"
#include "platform/clock.h"

// The number of tracked paths the run set back (each path with a pre-mod record, changed or not).
// `game` is what game_state said of cstrike.exe: unless it said NotRunning, nothing is
// looked at. Errors: "Игра запущена. Закройте CS 1.6 перед восстановлением.", read_setting's,
// "Используйте восстановление пресета или переход на стандартную версию" (`runtime_preset` holds
// a preset), run_mod_transaction's, write_setting's.
Result<std::uint64_t> restore_game_folder(Connection& db, const AppClock& clock,
                                          const std::filesystem::path& game_root,
                                          const std::filesystem::path& backup_dir,
                                          ProcessState game);
