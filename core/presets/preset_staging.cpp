#include "core/presets/preset_staging.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "core/game_folder/game_file_names.h"
#include "core/game_folder/game_folder.h"
#include "core/mods/archive_checks.h"
#include "core/mods/mod_archive.h"
#include "core/mods/run_steps.h"
#include "core/mods/staging.h"
#include "core/presets/preset_common.h"

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kClientCfgNames = {
    kConfigCfgPath, kUserconfigCfgPath, "cstrike/autoexec.cfg", kLauncherCfgPath};

bool is_config_role(std::string_view role) {
  return role == "config" || role == "extra_config" || role == "configs";
}

// A configuration archive may not overwrite the client's own cfg files: they go to a folder of
// the item's own, where the preset's exec line can reach them.
void move_client_cfgs(std::vector<ArchiveEntry>& entries, std::string_view public_id) {
  for (ArchiveEntry& entry : entries) {
    const std::string lower = ascii_lower(entry.path);
    if (std::find(kClientCfgNames.begin(), kClientCfgNames.end(), lower) ==
        kClientCfgNames.end()) {
      continue;
    }
    entry.path = "cstrike/configs/preset-" + ascii_lower(public_id) + "/" +
                 lower.substr(lower.rfind('/') + 1);
  }
}

// The path below cstrike when the entry is a cfg file there, at any depth.
std::optional<std::string> extra_cfg_candidate(std::string_view path) {
  constexpr std::string_view kPrefix = "cstrike/";
  if (!path.starts_with(kPrefix) || path.size() <= kPrefix.size()) return std::nullopt;
  const std::string_view rest = path.substr(kPrefix.size());
  if (rest.size() <= 3 || !ascii_lower(rest).ends_with(".cfg")) return std::nullopt;
  return std::string(rest);
}

// The checks that the archive itself fails whatever the run: its digest and size, its contents,
// its root.
Result<ValidatedArchive> check_item_archive(const fs::path& file, const PresetItem& item) {
  if (auto verified = verify_archive_file(file, item.sha256, item.size_bytes); !verified) {
    return verified.error();
  }
  auto validated = validate_mod_archive(file);
  if (!validated) return validated.error();
  if (item.root && (item.root->size() != validated->root.size() ||
                    !equals_ignoring_ascii_case(*item.root, validated->root))) {
    return CoreError{"Корень архива не совпал с манифестом"};
  }
  return validated;
}

}  // namespace

bool has_config_item(const std::vector<PresetItem>& items) {
  return std::any_of(items.begin(), items.end(),
                     [](const PresetItem& item) { return is_config_role(item.role); });
}

Result<StagedPreset> stage_preset_package(Connection& db, std::string_view code,
                                          const PresetPackage& package, const fs::path& backup_dir,
                                          const fs::path& staging_dir, PresetMode mode,
                                          ArchivePart part) {
  const auto items = check_preset_manifest(package.manifest_text, code);
  if (!items) return items.error();
  StagedPreset staged;
  auto archive = package.archive_paths.begin();
  for (const PresetItem& item : *items) {
    if (mode == PresetMode::Mod) {
      if (auto allowed = ensure_not_preset_mod(db, item.public_id); !allowed) {
        return allowed.error();
      }
    }
    if (archive == package.archive_paths.end()) {
      if (mode == PresetMode::Mod) return CoreError{"Архив мода не найден"};
      return invalid_preset_settings_error();
    }
    const fs::path& file = *archive++;
    auto validated = check_item_archive(file, item);
    if (!validated) {
      // The cached copy would be refused again on every try: it goes with the refusal.
      static_cast<void>(remove_file_within(file.parent_path(), file));
      return validated.error();
    }
    std::vector<ArchiveEntry> entries = std::move(validated->entries);
    if (part == ArchivePart::MenuBackground) {
      std::erase_if(entries, [](const ArchiveEntry& e) { return !is_menu_background_path(e.path); });
      if (entries.empty()) continue;
    }
    const bool config_archive = mode == PresetMode::Runtime && is_config_role(item.role);
    if (config_archive) move_client_cfgs(entries, item.public_id);
    if (auto refused = reject_protected_configs(entries); !refused) return refused.error();
    for (const ArchiveEntry& entry : entries) {
      if (!staged.package_paths.insert(ascii_lower(entry.path)).second) {
        return CoreError{"Файлы пресета пересекаются"};
      }
      if (!config_archive) continue;
      auto extra = extra_cfg_candidate(entry.path);
      if (!extra) continue;
      if (staged.extra_cfg_path) {
        return CoreError{"В пресете должно быть не больше одного дополнительного CFG"};
      }
      staged.extra_cfg_path = std::move(*extra);
    }
    auto files = extract_archive_to_staging(file, entries, staging_dir, backup_dir);
    if (!files) return files.error();
    staged.files_total += files->size();
    staged.new_owners.push_back(item.public_id);
    staged.new_layers.push_back(StagedArchive{item.public_id, std::move(*files)});
  }
  if (mode == PresetMode::Runtime && !staged.extra_cfg_path && has_config_item(*items)) {
    return CoreError{"Дополнительный CFG отсутствует в архиве"};
  }
  auto owners = read_preset_item_owners(db, code);
  if (!owners) return owners.error();
  staged.replaced_owners = std::move(*owners);
  if (mode == PresetMode::Runtime) staged.replaced_owners.insert(std::string(kPresetSettingsOwner));
  return staged;
}
