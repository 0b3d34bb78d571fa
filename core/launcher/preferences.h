// preferences.h: the launcher's own preferences (nine settings rows; the game folder's row is
// read and written through folder_settings.h, which lower areas ask too), and the status and
// activity views, with the bodies of the commands that read and write them.
// Argument reading belongs to the dispatcher; the rules it calls belong to their owners.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/store/app_state.h"
#include "core/store/store.h"

struct Preferences {
  std::string game_path;
  std::string master;
  std::string origin;
  std::string nickname;
  std::string theme;
  std::string corners;
  std::string accent;
  std::string locale;
  bool telemetry_consent = false;
};

void to_json(nlohmann::ordered_json& json, const Preferences& preferences);

// The master server every fresh installation starts with, host:port.
std::string_view default_master_server();

// Stored rows win over defaults, even an empty one; nothing is normalised on the way out.
Result<Preferences> load_preferences(Connection& db);
// Normalises and checks every member before the first write; answers what was stored.
Result<Preferences> save_preferences(Connection& db, const Preferences& preferences);
// Only "ru" and "en", exactly as written, reach the setting locale.
Result<void> save_launcher_locale(Connection& db, std::string_view locale);

struct CoreStatus {
  std::string version;
  std::optional<std::string> preset;
  std::string data_dir;
};

struct ActivityReport {
  std::vector<JobEntry> jobs;
  std::vector<LogEntry> logs;
};

void to_json(nlohmann::ordered_json& json, const CoreStatus& status);
void to_json(nlohmann::ordered_json& json, const ActivityReport& report);

Result<Preferences> read_preferences_command(AppState& state);
Result<Preferences> write_preferences_command(AppState& state, const Preferences& requested);
Result<std::string> set_launcher_language_command(AppState& state, const std::string& language);
Result<CoreStatus> core_status_command(AppState& state);
Result<ActivityReport> list_activity_command(AppState& state);

// The folder of mod_game_root, or of game_path while runtime_preset is set, may only be replaced
// by itself, however the new text spells it; without either the change is allowed. Both folders
// are resolved under the sandbox rule of `sandbox_game_dir` (AppEnvironment's).
Result<void> ensure_game_folder_change_allowed(Connection& db,
                                               const std::filesystem::path& sandbox_game_dir,
                                               std::string_view new_game_folder);
