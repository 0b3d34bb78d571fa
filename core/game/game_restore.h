// game_restore.h: the body of restore_game: the game folder put back to its clean state in one
// engine run, and the game's HD-models value after it. The full restore itself is
// full_restore.h's, the HD-models value hd_models.h's.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "core/store/store.h"

// Without an applied preset, every tracked path gets its pre-mod content back and every layer
// goes; the answer is the number of tracked paths. Nothing when a preset is applied and the game
// is not running: laying that preset again is not built yet. The settings watch stays quiet
// after every call that reaches the store, a refused one too. Errors: resolve_game_folder's,
// lock_database's, read_active_preset's, "Закройте CS 1.6 перед восстановлением." (a preset
// applied and the game running, or whether it runs cannot be told), restore_game_folder's. The
// sandbox, process list, registry file and clock are the state's.
Result<std::optional<std::uint64_t>> restore_game(AppState& state, std::string_view path);
