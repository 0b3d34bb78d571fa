/*
 * Gives the preset code its common errors, asset paths, link check and stored requests. Paths are
 * composed without touching the disk, and preset_assets_dir is the separate step that looks at
 * what stands there, so it has to run before files are written below them. The requests live as
 * rows of the settings store, where an empty value means no request.
 */
#include "core/presets/preset_common.h"

#include <system_error>

#include "base/json_text.h"
#include "core/releases/archive_check.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPresetRequestKey = "preset_request";

// Missing or a folder that is no link.
bool is_missing_or_plain_folder(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  // The type is tested before the error, because a missing path may set the error code as well and
  // is still acceptable.
  if (status.type() == fs::file_type::not_found) return true;
  return !error && status.type() == fs::file_type::directory;
}

// Null and a wrong type both return nothing; the flag tells them apart. It is never set back to
// true, so one flag can serve several calls.
std::optional<std::string> text_element(const nlohmann::ordered_json& element, bool& valid) {
  if (element.is_null()) return std::nullopt;
  if (!element.is_string()) {
    valid = false;
    return std::nullopt;
  }
  return element.get<std::string>();
}

}  // namespace

CoreError preset_save_error() { return staging_write_error(); }

CoreError invalid_preset_settings_error() {
  return CoreError{"Манифест содержит некорректные настройки пресета"};
}

Result<void> write_file_atomically(const fs::path& target, std::string_view bytes) {
  // A bare file name has no parent path and is refused too.
  if (!target.has_parent_path() || !target.has_filename()) return preset_save_error();
  if (!replace_file_atomically(target, bytes)) return preset_save_error();
  return {};
}

fs::path preset_wallpaper_path(const fs::path& data_dir, std::string_view code, unsigned slot) {
  return data_dir / "preset_wallpapers" / std::string(code) /
         ("wallpaper-" + std::to_string(slot) + ".webp");
}

fs::path preset_assets_path(const fs::path& data_dir, std::string_view code) {
  return data_dir / "preset-assets" / std::string(code);
}

Result<void> preset_assets_dir(const fs::path& data_dir, std::string_view code) {
  for (const char* folder : {"preset-assets", "preset_wallpapers"}) {
    if (!is_missing_or_plain_folder(data_dir / folder) ||
        !is_missing_or_plain_folder(data_dir / folder / std::string(code))) {
      return preset_save_error();
    }
  }
  return {};
}

std::optional<std::string_view> as_launcher_language(std::optional<std::string_view> text) {
  // An absent text equals neither literal. The result views the caller's characters, so these must
  // outlive it.
  if (text == "ru" || text == "en") return text;
  return std::nullopt;
}

Result<std::optional<PresetSetupRequest>> read_preset_setup_request(Connection& db) {
  auto stored = read_nonempty_setting(db, "preset_setup_request");
  if (!stored) return stored.error();
  if (!*stored) return std::optional<PresetSetupRequest>();
  const auto parsed = parse_json_text(**stored);
  if (!parsed || !parsed->value.is_array() || parsed->value.size() != 2) {
    return invalid_preset_settings_error();
  }
  bool valid = true;
  PresetSetupRequest request{text_element(parsed->value[0], valid),
                             text_element(parsed->value[1], valid)};
  if (!valid) return invalid_preset_settings_error();
  return std::optional<PresetSetupRequest>(std::move(request));
}

Result<std::optional<std::string>> read_preset_request(Connection& db) {
  return read_nonempty_setting(db, kPresetRequestKey);
}

Result<void> store_preset_request(Connection& db, std::string_view code) {
  return write_setting(db, kPresetRequestKey, code);
}

Result<void> clear_preset_request(Connection& db) { return write_setting(db, kPresetRequestKey, ""); }

Result<void> write_settings(Connection& db,
                            const std::vector<std::pair<std::string_view, std::string_view>>& rows) {
  // Rows written before a failure are not undone here.
  for (const auto& [key, value] : rows) {
    if (auto written = write_setting(db, key, value); !written) return written.error();
  }
  return {};
}
