// release_check.h: what the official update server offers against what is installed: both
// manifests fetched side by side without the store, then one answer built under it. The
// manifests themselves are release_manifests.h's, the status release_status.h's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/releases/release_manifests.h"
#include "core/releases/release_status.h"
#include "core/store/app_state.h"

struct ReleaseOffer {
  std::string version;
  std::optional<std::string> notes;  // cut to 4000 scalar values
  std::optional<std::string> code;   // a client offer's branch; a launcher offer has none
};

struct ReleaseCheck {
  ReleaseStatus status;
  std::optional<ReleaseOffer> launcher;
  bool launcher_available = false;
  std::optional<ReleaseOffer> client;
  bool client_available = false;
  std::optional<std::vector<std::string>> branches;  // nothing when the client manifest failed
  std::vector<std::string> errors;                   // launcher first, an equal text once
};

// The status's members, then the offers; a launcher offer has no "code" member at all.
void to_json(nlohmann::ordered_json& json, const ReleaseCheck& check);

// Whether installing `release` changes the installed client: a newer version, or the same
// version text from another branch. Never without an installed version.
bool client_update_available(const std::optional<std::string>& installed_version,
                             const std::optional<std::string>& installed_branch,
                             const ClientRelease& release);

struct ReleaseManifests {
  Result<std::optional<LauncherRelease>> launcher;
  Result<std::vector<ClientRelease>> client;
};

using LauncherManifestFetch = std::function<Result<std::optional<LauncherRelease>>()>;
using ClientManifestFetch = std::function<Result<std::vector<ClientRelease>>()>;

// The launcher's fetch on a thread of its own while the client's runs on the caller's, so a check
// waits for one manifest's time limit, not two. Error: "Проверка обновлений прервана" when
// either fetch throws.
Result<ReleaseManifests> fetch_release_manifests(const LauncherManifestFetch& fetch_launcher,
                                                 const ClientManifestFetch& fetch_client);

// A failed manifest is no failure of the check: its text goes to errors.
ReleaseCheck build_release_check(ReleaseStatus status, const ReleaseManifests& manifests);

// The whole check against the state's update server: the store is taken only once both fetches
// are done, and one "update_checked" event is queued. Errors: "Проверка обновлений прервана",
// lock_database's, read_release_status's.
Result<ReleaseCheck> check_releases_command(AppState& state);
