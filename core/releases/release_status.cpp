/*
 * Gathers the stored release settings and the installed client into one status and serves the two
 * commands around it. Each command keeps its lock guard in scope until it returns, so a save and
 * the read after it work under one lock. The read fills the settings first and the client fields
 * last, which lets it stop early with a status that is complete except for the client. The JSON
 * form comes from to_json, which nlohmann finds by overload lookup.
 */
#include "core/releases/release_status.h"

#include "base/text.h"
#include "core/game_folder/folder_settings.h"
#include "core/game_folder/game_folder.h"
#include "core/game_folder/client_baseline.h"
#include "core/store/app_state.h"

namespace {

using Json = nlohmann::ordered_json;

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

void to_json(Json& json, const ReleaseStatus& status) {
  json = Json{{"autoUpdate", status.auto_update},
              {"selectedBranch", status.selected_branch},
              {"launcherVersion", status.launcher_version},
              {"launcherUpdatedAt", optional_text(status.launcher_updated_at)},
              {"clientVersion", optional_text(status.client_version)},
              {"clientBranch", optional_text(status.client_branch)},
              {"clientUpdatedAt", optional_text(status.client_updated_at)},
              {"clientManaged", status.client_managed},
              {"clientPresent", status.client_present}};
}

Result<ReleaseStatus> read_release_status(Connection& db,
                                          const std::filesystem::path& sandbox_game_dir) {
  auto settings = read_release_settings(db);
  if (!settings) return settings.error();
  auto game_path = read_game_path(db);
  if (!game_path) return game_path.error();

  ReleaseStatus status;
  status.auto_update = settings->auto_update;
  status.selected_branch = settings->selected_branch;
  status.launcher_version = settings->launcher_version;
  status.launcher_updated_at = settings->launcher_updated_at;
  // A blank path returns before any folder is resolved: client_present stays false and the
  // client's texts stay empty.
  if (trim(*game_path).empty()) return status;
  const auto game_root = resolve_game_folder(*game_path, sandbox_game_dir);
  if (!game_root) return status;

  // Set before the baseline is read, so a folder that resolves but has an unreadable baseline
  // still counts as present.
  status.client_present = true;
  auto installed = read_installed_client(db, *game_root);
  if (!installed) {
    // The two kinds of failure are told apart by message text, so the wording of
    // unreadable_baseline_error steers this branch; any other error goes to the caller.
    if (installed.error().message != unreadable_baseline_error().message) {
      return installed.error();
    }
    return status;
  }
  status.client_version = installed->version;
  status.client_branch = installed->branch;
  status.client_updated_at = installed->updated_at;
  // A client counts as managed when its record names a branch; a version alone is not enough.
  status.client_managed = installed->branch.has_value();
  return status;
}

Result<ReleaseStatus> get_release_status_command(AppState& state) {
  auto guard = lock_database(state);
  if (!guard) return guard.error();
  return read_release_status(guard->db(), state.environment.sandbox_game_dir);
}

Result<ReleaseStatus> set_release_preferences_command(AppState& state, bool auto_update,
                                                      std::string_view branch) {
  auto guard = lock_database(state);
  if (!guard) return guard.error();
  if (auto saved = save_release_preferences(guard->db(), auto_update, branch); !saved) {
    return saved.error();
  }
  return read_release_status(guard->db(), state.environment.sandbox_game_dir);
}
