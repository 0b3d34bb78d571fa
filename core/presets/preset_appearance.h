// preset_appearance.h: the look of a preset made available before its long bootstrap: a
// requested preset's manifest fetched from the built-in origin with its pictures, or an applied
// preset's pending copy refreshed from the store. It never touches the game folder, the game
// lock or the setup request.
#pragma once

#include "base/result.h"
#include "core/presets/preset_state.h"
#include "core/store/app_state.h"

// Fetches from AppEnvironment's builtin_site_origin, whatever origin the player chose. On a
// connection of its own, holding lock_preset_files for the whole run; blocks on the
// network, so never on the command thread. A failure after the connection opened is also
// written to the journal at "error". Errors: open_database's, the settings',
// fetch_preset_manifest's, parse_preset_manifest's, write_preset_defaults',
// download_preset_appearance's, invalid_preset_settings_error (an applied preset without a
// stored manifest), read_preset_state's.
Result<PresetState> run_prepare_preset_appearance(AppState& state);
