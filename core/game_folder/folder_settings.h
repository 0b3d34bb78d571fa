// folder_settings.h: the settings rows that say what holds the game folder, read and written only
// here. They sit at the game folder's level because the mod engine and the preferences ask them
// too, and both stand below the presets that write them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/store/store.h"

// runtime_preset: the code of the preset applied as the launcher's standard configuration, which
// only the bootstrap, the restore and the switch back change. Emptied, never deleted: an empty or
// missing row is no preset. Errors: the settings'.
Result<std::optional<std::string>> read_runtime_preset(Connection& db);
Result<void> store_runtime_preset(Connection& db, std::string_view code);
Result<void> clear_runtime_preset(Connection& db);
