// preset_install.h: the two commands that install a site's preset as plain mods: install_preset
// (the edition's own preset, from the site the launcher uses) and apply_style_preset (a style
// preset by code, whole or only its menu background). Each downloads the package without the
// store, then applies it under the store and the game-operation lock. Blocks on the network, so
// never on the command thread. The run is preset_transactions.h's.
#pragma once

#include <string_view>

#include "base/result.h"
#include "core/mods/catalog_mods.h"
#include "core/presets/preset_transactions.h"
#include "core/store/app_state.h"

// The preset named by the setting `preset`, fetched from `origin`, which must be the site origin
// resolve_site_origin gives: the package's digests come from that same origin, so a caller may not
// pick another. Errors: lock_database's, read_preset_setting's, "Пресет не задан именем файла
// лаунчера", resolve_site_origin's, "Некорректный адрес сайта", fetch_preset_package's,
// resolve_game_folder's, open_database's, apply_preset_package's.
Result<InstallPresetResult> install_preset(AppState& state, std::string_view path,
                                           std::string_view origin);

// Errors: resolve_game_folder's, lock_database's, resolve_site_origin's, fetch_preset_package's,
// open_database's, apply_preset_package's.
Result<InstallPresetResult> apply_style_preset(AppState& state, std::string_view path,
                                               std::string_view code, ArchivePart part);
