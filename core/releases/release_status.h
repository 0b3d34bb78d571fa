// release_status.h: the status view of the running launcher and the installed client that the
// releases page shows, with the bodies of the commands that read and change it. The settings it
// reports are releases.h's; what the update server offers is release_check.h's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/releases/releases.h"
#include "core/store/app_state.h"
#include "core/store/store.h"

struct ReleaseStatus {
  bool auto_update = true;
  std::string selected_branch;
  std::string launcher_version;
  std::optional<std::string> launcher_updated_at;
  std::optional<std::string> client_version;
  std::optional<std::string> client_branch;
  std::optional<std::string> client_updated_at;
  bool client_managed = false;
  bool client_present = false;
};

// Every member, in order; absent values as null.
void to_json(nlohmann::ordered_json& json, const ReleaseStatus& status);

// The settings, and the client of the stored game folder when it resolves; a folder that does
// not resolve, or whose baseline cannot be read, is reported without a client rather than
// failing every status for good. `sandbox_game_dir` is resolve_game_folder's. Errors:
// read_setting's.
Result<ReleaseStatus> read_release_status(Connection& db,
                                          const std::filesystem::path& sandbox_game_dir);

// The command bodies, each holding the store from the first read to the last. Errors:
// lock_database's, save_release_preferences's, read_release_status's.
Result<ReleaseStatus> get_release_status_command(AppState& state);
Result<ReleaseStatus> set_release_preferences_command(AppState& state, bool auto_update,
                                                      std::string_view branch);
