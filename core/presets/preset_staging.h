// preset_staging.h: a downloaded preset package turned into the engine's new layers: every archive
// checked against its manifest item, the preset's rules kept (configuration roles and the client's
// own cfg files moved aside, the single extra CFG, the archive root, no path written twice) and
// unpacked into the object store as one layer per item, owned by its public id. No game file is
// touched; the run that applies the layers is preset_transactions.h's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/mods/catalog_mods.h"
#include "core/mods/layer_store.h"
#include "core/presets/preset_downloads.h"
#include "core/presets/preset_manifest.h"
#include "core/store/store.h"

// Runtime: the launcher's own preset is being laid (bootstrap, restore); Mod: a preset installed
// as plain mods beside it (install_preset, style presets).
enum class PresetMode { Mod, Runtime };

struct StagedPreset {
  std::vector<StagedArchive> new_layers;  // one per staged item, in manifest order
  std::vector<std::string> new_owners;
  std::uint64_t files_total = 0;
  std::set<std::string> package_paths;  // every staged path, ASCII lower case
  // Relative to cstrike, spelled as the entry (runtime mode only).
  std::optional<std::string> extra_cfg_path;
  // The owners preset_items records for the code, and "@preset-settings" in runtime mode.
  std::set<std::string> replaced_owners;
};

// The owner of the layer a preset's generated settings files and menu tiles make up.
inline constexpr std::string_view kPresetSettingsOwner = "@preset-settings";

// Whether an item's role is "config", "extra_config" or "configs" (exactly so).
bool has_config_item(const std::vector<PresetItem>& items);

// The manifest text checked again, then each item with the next archive in order. With
// MenuBackground only the menu-background entries of each archive are kept, and an archive
// without any is used up and skipped. Errors: check_preset_manifest's, ensure_not_preset_mod's
// (mod mode), "Архив мода не найден" (mod mode) or invalid_preset_settings_error (runtime mode)
// for a missing archive, verify_archive_file's, validate_mod_archive's, "Корень архива не совпал
// с манифестом" (these three delete the archive file), reject_protected_configs', "Файлы пресета пересекаются", "В пресете должно быть
// не больше одного дополнительного CFG", extract_archive_to_staging's, "Дополнительный CFG
// отсутствует в архиве", read_preset_item_owners'.
Result<StagedPreset> stage_preset_package(Connection& db, std::string_view code,
                                          const PresetPackage& package,
                                          const std::filesystem::path& backup_dir,
                                          const std::filesystem::path& staging_dir,
                                          PresetMode mode, ArchivePart part);
