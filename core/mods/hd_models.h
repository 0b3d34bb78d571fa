// hd_models.h: the game's HD-models registry value around player-model mods: switched off when a
// mod brings player models, its earlier value kept once in the setting
// `hdmodels_before_player_mods`, and put back when no player-model file is installed any more.
// Every step but the first is best effort: the mod operation it follows has already succeeded.
// The registry itself is platform/registry.h's.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "core/store/store.h"

// Whether `owner`'s layers, all of them, hold a file under models/player (letter case aside).
// Error: "Не удалось прочитать файлы модов".
Result<bool> installs_player_models(Connection& db, std::string_view owner);

// Keeps the value hdmodels has now ("absent" when it is missing or no DWORD) in the setting,
// unless the setting already has a row, even an empty one: the value from before the first
// player-model mod is the one to go back to.
void remember_hdmodels_setting(Connection& db, const std::filesystem::path& registry_file);

// Sets hdmodels to DWORD 0.
void disable_hd_models(const std::filesystem::path& registry_file);

// Deletes the value hdmodels.
void delete_hdmodels_value(const std::filesystem::path& registry_file);

// Once no installed file of any owner but the preset settings lies under models/player, puts
// the kept value back ("absent" deletes hdmodels, a decimal DWORD with an optional "+" sets it,
// anything else leaves it) and deletes the setting's row. Callers hold the store.
void restore_hdmodels_after_mods(Connection& db, const std::filesystem::path& registry_file);
