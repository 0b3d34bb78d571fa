// preset_manifest.h: the preset manifest a site publishes for a preset code: its records, every
// rule a manifest must keep before any of it is used, and what the preset view keeps of it.
// The revision digest is manifest_revision.h's; fetching and storing manifests is
// preset_downloads.h's.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

// One downloadable image.
struct Asset {
  std::string url;
  std::optional<std::string> sha256;
  std::optional<std::uint64_t> size_bytes;
};

// The value of lang_policy; checked where the policy is applied.
struct Languages {
  std::optional<std::string> installer;
  std::optional<std::string> launcher;
  std::optional<std::string> client;
  std::optional<std::string> fallback;
};

// One mod archive of a preset.
struct PresetItem {
  std::string role;
  std::string public_id;  // also the owner of the archive's layer
  std::optional<std::uint64_t> id;
  std::optional<std::string> title;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> root;
  std::string url;  // a path on the site
};

// A manifest's settings, each rule already checked, with its items.
struct PresetManifest {
  std::string client_branch = "stable";
  std::optional<std::string> launcher_theme;
  std::optional<std::string> accent;
  // Null entries stay in the lists as empty slots.
  std::optional<std::vector<std::optional<std::string>>> wallpaper_urls;
  std::optional<std::vector<std::optional<Asset>>> wallpapers;
  std::optional<Asset> launcher_icon;
  std::optional<Asset> client_background;
  std::optional<std::string> default_nickname;  // trimmed
  std::optional<std::string> client_scheme;     // as written
  std::optional<std::uint8_t> menu_volume;
  std::optional<bool> roster_enabled;
  std::optional<std::string> spectator_mode;
  std::optional<std::string> hud_color;  // three decimal numbers joined by single spaces
  std::optional<std::uint16_t> default_fov;
  std::optional<Languages> lang_policy;
  std::vector<PresetItem> items;
};

struct PresetItemSummary {
  std::optional<std::uint64_t> id;
  std::string public_id;
  std::string role;
  std::optional<std::string> title;
};

// verify_manifest_revision, validate_preset_manifest, the visibility, then the settings in a
// fixed order, so a manifest with several faults reports the earliest. Errors:
// verify_manifest_revision's and validate_preset_manifest's, "Пресет не опубликован",
// invalid_preset_settings_error, validate_nickname's.
Result<PresetManifest> parse_preset_manifest(std::string_view bytes, std::string_view code);

// The items of a manifest object (without "revision") in manifest order: at most 200, each
// passing validate_preset_item, no public_id twice. Errors: "Некорректный код пресета",
// "Неподдерживаемая версия манифеста", "Манифест относится к другому пресету",
// "Манифест повреждён", "В пресете слишком много файлов", validate_preset_item's,
// "Файл повторяется в пресете".
Result<std::vector<PresetItem>> validate_preset_manifest(const nlohmann::ordered_json& manifest,
                                                         std::string_view code);

// verify_manifest_revision on the bytes, then validate_preset_manifest.
Result<std::vector<PresetItem>> check_preset_manifest(std::string_view bytes,
                                                      std::string_view code);

// Error: "Манифест содержит некорректный файл".
Result<void> validate_preset_item(const PresetItem& item);

// The client's colour-scheme file a client_scheme names; nothing for the stock scheme.
// Error: invalid_preset_settings_error.
Result<std::optional<std::string>> tracker_scheme_file(std::string_view scheme);

std::vector<PresetItemSummary> preset_item_summaries(std::vector<PresetItem> items);

// Whether wallpaper slots 0 and 1 of the code are plain files (a link or a folder is none).
std::array<bool, 2> preset_wallpaper_flags(const std::filesystem::path& data_dir,
                                           std::string_view code);
