/*
 * Carries one registry value through the life of player-model mods, with the store's file paths
 * deciding when it may go back. The value must be remembered before it is disabled, or the 0
 * written here would be kept as the earlier one. Restoring uses up the kept setting, so the next
 * player-model mod starts a new cycle with the value found then.
 */
#include "core/mods/hd_models.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "base/text.h"
#include "core/mods/layer_store.h"
#include "platform/registry.h"

namespace {

constexpr std::string_view kSettingsKey = "Software\\Valve\\Half-Life\\Settings";
constexpr std::string_view kValueName = "hdmodels";
constexpr std::string_view kKeptSetting = "hdmodels_before_player_mods";
constexpr std::string_view kAbsent = "absent";

std::optional<std::uint32_t> parse_dword(std::string_view text) {
  // "+1" gives 1, while "4294967296", one past the range, gives nothing instead of being cut down
  // to 0.
  if (text.starts_with('+')) text.remove_prefix(1);
  const std::optional<std::uint64_t> number = parse_decimal(text);
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

// Works on its own copy, so "cstrike\Models\Player\a.mdl" matches once slashes and case are evened
// out. The search is for a substring, so "models/player.mdl" counts too.
bool is_player_model_path(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return ascii_lower(path).find("models/player") != std::string::npos;
}

// Every file is looked at, not only the first rows that the page's list of mod files shows: a
// player-model mod whose files sort late still counts.
Result<bool> has_player_model_files(Connection& db, std::optional<std::string_view> owner) {
  const auto paths = read_mod_paths(db, owner);
  if (!paths) return CoreError{"Не удалось прочитать файлы модов"};
  return std::any_of(paths->begin(), paths->end(), is_player_model_path);
}

}  // namespace

Result<bool> installs_player_models(Connection& db, std::string_view owner) {
  return has_player_model_files(db, owner);
}

void remember_hdmodels_setting(Connection& db, const std::filesystem::path& registry_file) {
  if (const auto kept = read_setting(db, kKeptSetting); kept && *kept) return;
  const RegistryLookup lookup = query_registry_value(registry_file, kSettingsKey, kValueName);
  const auto* number = lookup.data ? std::get_if<std::uint32_t>(&*lookup.data) : nullptr;
  (void)write_setting(db, kKeptSetting, number ? std::to_string(*number) : std::string(kAbsent));
}

void disable_hd_models(const std::filesystem::path& registry_file) {
  (void)set_registry_value(registry_file, kSettingsKey, kValueName, std::uint32_t{0});
}

void delete_hdmodels_value(const std::filesystem::path& registry_file) {
  (void)delete_registry_value(registry_file, kSettingsKey, kValueName);
}

void restore_hdmodels_after_mods(Connection& db, const std::filesystem::path& registry_file) {
  const auto player_models = has_player_model_files(db, std::nullopt);
  // A failed read is treated like models still being installed: the registry and the kept setting
  // stay as they are.
  if (!player_models || *player_models) return;
  const auto kept = read_setting(db, kKeptSetting);
  if (!kept || !*kept) return;
  if (**kept == kAbsent) {
    delete_hdmodels_value(registry_file);
  } else if (const auto number = parse_dword(**kept)) {
    (void)set_registry_value(registry_file, kSettingsKey, kValueName, *number);
  }
  // The row goes whatever became of the registry write, because while it stands
  // remember_hdmodels_setting records nothing new.
  Statement remove(db, "DELETE FROM settings WHERE key = ?1");
  if (remove.is_prepared() && remove.bind_text(1, kKeptSetting)) (void)remove.step();
}
