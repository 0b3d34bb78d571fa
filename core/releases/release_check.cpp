/*
 * Compares what the update server publishes with what is installed and builds the one answer the
 * page shows. check_releases_command fetches both manifests first, then locks the store, reads the
 * installed status and hands everything to build_release_check. A failed manifest travels inside
 * ReleaseManifests as a Result and becomes an error text in the answer, while an exception or a
 * store error fails the whole check.
 */
#include "core/releases/release_check.h"

#include <future>

#include "base/text.h"
#include "base/version.h"
#include "core/store/app_state.h"
#include "core/store/telemetry.h"

namespace {

using Json = nlohmann::ordered_json;

// Counted in scalar values, not bytes, so the cut never splits a character.
constexpr std::size_t kNotesLimit = 4000;

const CoreError kInterrupted{"Проверка обновлений прервана"};

ReleaseOffer make_offer(const std::string& version, const std::optional<std::string>& notes,
                        std::optional<std::string> code) {
  ReleaseOffer offer{version, std::nullopt, std::move(code)};
  if (notes) offer.notes = std::string(cut_to_scalar_values(*notes, kNotesLimit));
  return offer;
}

// A missing offer and missing notes are written as null, while a missing code leaves its member
// out.
Json offer_json(const std::optional<ReleaseOffer>& offer) {
  if (!offer) return nullptr;
  Json json = {{"version", offer->version},
               {"notes", offer->notes ? Json(*offer->notes) : Json(nullptr)}};
  if (offer->code) json["code"] = *offer->code;
  return json;
}

}  // namespace

void to_json(Json& json, const ReleaseCheck& check) {
  // Has to come first: the assignment replaces the whole value, and the members below are added to
  // the status's object.
  json = check.status;
  json["launcher"] = offer_json(check.launcher);
  json["launcherAvailable"] = check.launcher_available;
  json["client"] = offer_json(check.client);
  json["clientAvailable"] = check.client_available;
  json["branches"] = check.branches ? Json(*check.branches) : Json(nullptr);
  json["errors"] = check.errors;
}

bool client_update_available(const std::optional<std::string>& installed_version,
                             const std::optional<std::string>& installed_branch,
                             const ClientRelease& release) {
  if (!installed_version) return false;
  if (is_newer_version(release.version, *installed_version)) return true;
  // Equal precedence under another spelling (2.0.0 against 2.0) is no update.
  if (release.version != *installed_version) return false;
  // Reached only when the version texts are equal. With 2.0 installed from one branch, 2.0 of
  // another is an update; an installed version with no recorded branch also differs from every
  // code.
  return installed_branch != release.code;
}

Result<ReleaseManifests> fetch_release_manifests(const LauncherManifestFetch& fetch_launcher,
                                                 const ClientManifestFetch& fetch_client) {
  try {
    auto launcher = std::async(std::launch::async, fetch_launcher);
    // Should the client's fetch throw, leaving this scope still waits for the launcher's thread.
    auto client = fetch_client();
    // get() waits for the launcher's thread and throws again whatever its fetch threw, so an
    // exception on either side ends in the catch below.
    return ReleaseManifests{launcher.get(), std::move(client)};
  } catch (...) {
    return kInterrupted;
  }
}

ReleaseCheck build_release_check(ReleaseStatus status, const ReleaseManifests& manifests) {
  ReleaseCheck check;
  check.status = std::move(status);
  if (!manifests.launcher) {
    check.errors.push_back(manifests.launcher.error().message);
  } else if (const auto& release = *manifests.launcher) {
    check.launcher = make_offer(release->version, release->notes, std::nullopt);
    check.launcher_available = is_newer_version(release->version, kLauncherVersion);
  }

  if (!manifests.client) {
    const std::string& text = manifests.client.error().message;
    // Both fetches ask the same server, so one outage can give the same text twice; it is listed
    // once.
    if (check.errors.empty() || check.errors.front() != text) check.errors.push_back(text);
    return check;
  }
  const auto& releases = *manifests.client;
  // Filled before the loop so that a valid manifest without releases gives an empty list, not the
  // null that marks a failed one.
  check.branches.emplace();
  for (const ClientRelease& release : releases) check.branches->push_back(release.code);
  // The search falls back to the default branch, so the offered code may differ from the selected
  // one.
  if (const auto offered = find_client_release(releases, check.status.selected_branch)) {
    check.client = make_offer(offered->version, offered->notes, offered->code);
    check.client_available = client_update_available(check.status.client_version,
                                                     check.status.client_branch, *offered);
  }
  return check;
}

Result<ReleaseCheck> check_releases_command(AppState& state) {
  try {
    const std::string& origin = state.environment.update_origin;
    // Both lambdas hold origin by reference, which works because the fetch does not return before
    // its thread has ended.
    auto manifests = fetch_release_manifests([&] { return fetch_launcher_manifest(origin); },
                                             [&] { return fetch_client_manifest(origin); });
    if (!manifests) return manifests.error();

    auto guard = lock_database(state);
    if (!guard) return guard.error();
    auto status = read_release_status(guard->db(), state.environment.sandbox_game_dir);
    if (!status) return status.error();
    // Telemetry never decides a check's answer.
    (void)record_telemetry_event(guard->db(), state.environment.clock, "update_checked",
                                 std::nullopt);
    return build_release_check(std::move(*status), *manifests);
  } catch (...) {
    return kInterrupted;
  }
}
