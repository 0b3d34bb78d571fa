// preset_bootstrap.h: what the page's bootstrap_preset does at every start, one run at a time: the
// interrupted game change finished, the installer's setup request taken in, then the requested
// preset downloaded and applied with the client it needs, or the standard client installed, or the
// applied preset's copy refreshed; afterwards the edition's desktop shortcut gets the preset's
// icon. It lives beside the preferences and the shortcuts because it uses both; the preset runs,
// downloads and the client install are the presets' modules.
#pragma once

#include <cstdint>
#include <functional>

#include "base/result.h"
#include "core/releases/client_update.h"
#include "core/presets/preset_state.h"
#include "core/store/app_state.h"

// Where a bootstrap tells the page how far it is: the "launcher-task" stages and, while the client
// archive downloads, its bytes (the page's "client-bootstrap-progress").
struct PresetBootstrapReports {
  LauncherTaskReport task;
  std::function<void(std::uint64_t done, std::uint64_t total)> client_download;
};

// The task bar's percent while the client downloads: 18 to 96 by the share done.
std::uint8_t client_download_percent(std::uint64_t done, std::uint64_t total);

// Through run_bootstrap_alone, on a store connection of its own; blocks on the network, so never
// on the command thread. A failure after the connection opened is journalled at "error" as
// answered; the shortcut icon's problems only at "warn", never in the answer. Errors:
// open_database's, the settings', lock_and_recover_game_folder's, read_preset_setup_request's,
// restore_classic_configuration's,
// invalid_preset_settings_error, preset_save_error, "Закройте CS 1.6 перед установкой пресета.",
// "Закройте CS 1.6 перед установкой клиента.", and those of the cleanup, the manifest fetch and
// check, the language policy, the preset downloads, bootstrap_client, the scheme, the
// preferences, run_bootstrap_preset_transaction, set_client_vdf_language, write_game_file_within
// and set_client_language.
Result<PresetState> run_preset_bootstrap(AppState& state, const PresetBootstrapReports& reports);
