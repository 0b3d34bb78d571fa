// folder_settings.h: the settings rows that say which game folder the launcher uses and what holds
// it, read and written only here. They sit at the game folder's level because the site, the mod
// engine and the preferences ask them too, below the presets and releases that also write them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/store/store.h"

// game_path: the game folder the player chose, as stored (untrimmed); empty when the row is
// absent. Errors: the settings'.
Result<std::string> read_game_path(Connection& db);
Result<void> store_game_path(Connection& db, std::string_view path);

// runtime_preset: the code of the preset applied as the launcher's standard configuration, which
// only the bootstrap, the restore and the switch back change. Emptied, never deleted: an empty or
// missing row is no preset. Errors: the settings'.
Result<std::optional<std::string>> read_runtime_preset(Connection& db);
Result<void> store_runtime_preset(Connection& db, std::string_view code);
Result<void> clear_runtime_preset(Connection& db);
