// preset_removal.h: a preset taken off the game folder in one full-reset engine run: every
// tracked path back to its content from before any mod or preset (catalog mods included), every
// layer and preset_items row gone, and the preset's settings files given what they are to keep
// without it; then the launcher settings the preset changed put back and the preset declined.
// Choosing which run and the downloaded files' cleanup are the switch to the standard client's.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "core/presets/preset_state.h"
#include "core/store/store.h"
#include "platform/clock.h"

// The applied preset off: its settings files keep the player's own changes with the preset's
// values taken back out, and accent, locale, nickname and release_client_branch come back from the
// Baseline; runtime_preset, preset_manifest and preset_baseline are emptied, active_preset too
// while it names the code. Errors: "Не удалось обновить пресет", "Не удалось прочитать настройки
// пресета", revert_preset_client_config's, run_mod_transaction's, the settings'.
Result<void> remove_preset_layer_with_baseline(Connection& db, const AppClock& clock,
                                               const std::filesystem::path& game_root,
                                               const std::filesystem::path& backup_dir,
                                               const ActivePreset& preset);

// A preset that is only the active one off: its settings files get their pre-mod text back (or
// go, when they had none). Errors: "Не удалось обновить пресет", "Не удалось прочитать настройки
// пресета", capture_game_file's, read_settings_blob's, store_settings_blob's,
// run_mod_transaction's, the settings'.
Result<void> remove_preset_layer(Connection& db, const AppClock& clock,
                                 const std::filesystem::path& game_root,
                                 const std::filesystem::path& backup_dir, std::string_view code);

// Records that the player left the preset: preset_classic_code and preset_cleanup hold the code;
// preset_request, preset_installer_language and preset are emptied. Error: write_setting's.
Result<void> decline_preset(Connection& db, std::string_view code);
