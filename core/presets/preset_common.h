// preset_common.h: what every preset module shares: the two sentences of preset failures, the one
// way a preset file is replaced, the paths of a preset's asset folders and the check that keeps
// links out of them, the launcher-language rule, and the installer's setup request and the
// preset request as stored.
// The bootstrap gate and the preset-files lock are preset_gates.h's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/store/store.h"

// "Не удалось сохранить данные пресета": a preset file or folder operation, or a store
// transaction of the presets, failed.
CoreError preset_save_error();
// "Манифест содержит некорректные настройки пресета": fetched or stored preset data that breaks
// a rule without a sentence of its own.
CoreError invalid_preset_settings_error();

// Replaces `target` atomically (platform/files' replace_file_atomically); the folder is not
// created. Error: preset_save_error.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// DATA/preset_wallpapers/CODE/wallpaper-SLOT.webp; touches nothing.
std::filesystem::path preset_wallpaper_path(const std::filesystem::path& data_dir,
                                            std::string_view code, unsigned slot);
// DATA/preset-assets/CODE.
std::filesystem::path preset_assets_path(const std::filesystem::path& data_dir,
                                         std::string_view code);

// preset-assets, preset-assets/CODE, preset_wallpapers and preset_wallpapers/CODE of the data
// folder, each looked at without following links, must be missing or a plain folder: a link
// there would lead the preset files out of the data folder. Creates nothing.
// Error: preset_save_error.
Result<void> preset_assets_dir(const std::filesystem::path& data_dir, std::string_view code);

// Each key given its value in list order; the first failed write ends it with its error.
Result<void> write_settings(Connection& db,
                            const std::vector<std::pair<std::string_view, std::string_view>>& rows);

// Exactly "ru" or "en", else nothing.
std::optional<std::string_view> as_launcher_language(std::optional<std::string_view> text);

// What the installer chose: a code (none: the standard client) and its language.
struct PresetSetupRequest {
  std::optional<std::string> code;
  std::optional<std::string> installer_language;
};

// preset_setup_request: absent or empty is no request; else a JSON array of two elements, each
// a string or null. Errors: the setting's, invalid_preset_settings_error.
Result<std::optional<PresetSetupRequest>> read_preset_setup_request(Connection& db);

// preset_request: the code of the preset asked for and not yet applied. Emptied, never deleted: an
// empty or missing row is no request. Errors: the settings'.
Result<std::optional<std::string>> read_preset_request(Connection& db);
Result<void> store_preset_request(Connection& db, std::string_view code);
Result<void> clear_preset_request(Connection& db);
