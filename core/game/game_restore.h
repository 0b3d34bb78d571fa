// game_restore.h: the body of restore_game: the game folder put back to its clean state in one
// engine run, and the game's HD-models value after it. The full restore itself is
// full_restore.h's, the HD-models value hd_models.h's.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "core/store/app_state.h"

// Without an applied preset, every tracked path gets its pre-mod content back and every layer
// goes; the answer is the number of tracked paths. With one, the same reset lays the applied
// preset again from its archives (downloaded from the built-in site when the cache lacks them)
// and its stored settings; the answer is the number of files staged from its archives. The
// settings watch stays quiet after every call that reaches the store, a refused one too. Errors:
// resolve_game_folder's, open_database's, read_active_preset's, "Закройте CS 1.6 перед
// восстановлением." (a preset applied and the game running, or whether it runs cannot be told),
// download_preset_archives', restore_preset_package's, restore_game_folder's. The sandbox,
// process list, registry file and clock are the state's.
Result<std::uint64_t> restore_game(AppState& state, std::string_view path);
