// release_manifests.h: the official update server (its origin, the one request operation) and
// the two release manifests it publishes, fetched, read and checked before anyone uses them.
// The revision digest is manifest_revision.h's; downloading an archive is the downloader's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

struct ClientReleaseFile {
  std::string path;
  std::uint64_t size = 0;
};

struct ClientRelease {
  std::string code;
  std::string version;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::string url;  // the archive's path on the official server
  std::optional<std::string> fallback_url;
  std::optional<std::string> notes;
  std::vector<ClientReleaseFile> files;
};

struct LauncherRelease {
  std::string version;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::string filename;
  std::string url;
  std::optional<std::string> notes;
};

// The built-in https origin; a build for tests takes ORVANIX_UPDATE_ORIGIN's value instead
// (`variable`, nothing when unset), trimmed and without trailing "/", unless it is blank.
// Start-up asks once.
std::string build_update_origin(const std::optional<std::string>& variable);

// GET `origin` + `path` with no redirect followed, within `limit` in all; the body of a 200
// answer goes to `on_chunk`, after `on_length` (when given) has seen the length the answer
// states (nothing when it states none); the errors of both pass through. A body that breaks off
// answers `cut_short`. Errors: "Не удалось подготовить загрузку обновления", "Официальный сервер
// обновлений недоступен", "Официальный сервер не отдал обновление (HTTP STATUS PATH)".
Result<void> request_official_server(
    const std::string& origin, std::string_view path, std::chrono::seconds limit,
    const std::function<Result<void>(std::string_view chunk)>& on_chunk,
    const std::function<Result<void>(std::optional<std::uint64_t> length)>& on_length = {},
    const CoreError& cut_short = CoreError{"Официальный сервер обновлений недоступен"});

// "/manifests/v1/" + `name`: at most 16 MiB of UTF-8 whose revision holds and whose
// "schema_version" is the integer 1; answered without "revision". Errors:
// request_official_server's, verify_manifest_revision's, "Некорректный манифест обновлений".
Result<nlohmann::ordered_json> fetch_release_manifest(const std::string& origin,
                                                      std::string_view name);

// The releases of client-branch.json in manifest order, every one checked.
Result<std::vector<ClientRelease>> fetch_client_manifest(const std::string& origin);
// The release of launcher-update.json; nothing when its "version" is null.
Result<std::optional<LauncherRelease>> fetch_launcher_manifest(const std::string& origin);

// The readers and checks behind the two fetches, over an object that has passed
// fetch_release_manifest. Error: "Некорректный манифест обновлений".
Result<std::vector<ClientRelease>> read_client_manifest(const nlohmann::ordered_json& manifest);
Result<std::optional<LauncherRelease>> read_launcher_manifest(
    const nlohmann::ordered_json& manifest);

// The release of `wanted`; else the "stable" one; else nothing.
std::optional<ClientRelease> find_client_release(const std::vector<ClientRelease>& releases,
                                                 std::string_view wanted);

// An absolute https URL with a host and no user name or password.
bool is_allowed_https_url(std::string_view text);

// A failure worth trying the reserve server for: the text says the transfer broke off or the
// server was unavailable, for now or for good.
bool is_transient_download_error(std::string_view text);

CoreError invalid_manifest_error();
