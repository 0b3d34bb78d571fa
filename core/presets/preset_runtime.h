// preset_runtime.h: the presets' rules while the launcher runs: the preset code rule and the code
// a launcher edition carries in its file name, the start-up hooks that turn the command line and
// the sandbox into settings rows (a preset request, the installer's setup request, the game
// folder and the managed client target). The guard that keeps the game folder in place while
// mods or a preset are applied to it is the preferences'.
// Acting on those rows (downloads, the bootstrap) is for later; settings rows are store.h's, game
// folder checks game_folder.h's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/store/store.h"

// Start-up's reading of the installer's wishes. `arguments` come after the program name, an
// environment preset already put first as "--preset=CODE". Stores the Windows-style locale
// (preset_windows_locale) at every start; after "--setup-completed" records what the installer
// chose (preset_setup_request); otherwise, while no preset is applied, requests a preset
// (preset_request, with preset_installer_language) from the argument, a pending request, the file
// name or the edition, unless it is the code the user declined. "Некорректный аргумент --preset".
Result<void> apply_preset_arguments(Connection& db, const std::vector<std::string>& arguments,
                                    std::optional<std::string_view> executable_name,
                                    std::string_view windows_locale);

// Settles game_path for a sandbox run confined to `sandbox_game_folder` (absolute): a stored game
// folder must lie in the sandbox and is kept while it holds a client; else the sandbox becomes
// game_path when it holds one, or managed_game_target when it does not exist yet. A sandbox folder
// that exists without a client is refused.
Result<void> apply_sandbox_game_folder(Connection& db,
                                       const std::filesystem::path& sandbox_game_folder);

// Records the folder the bootstrap installs the client into (absolute). With `reset` the stored
// game folder is given up in one transaction: the target becomes game_path when it holds a
// client, else game_path and the bootstrap receipt are emptied; mod_game_root and the engine's
// records (forget_mod_records) are emptied either way. Errors: preset_save_error,
// journal_update_error, write_setting's.
Result<void> set_managed_game_target(Connection& db, const std::filesystem::path& target,
                                     bool reset);
