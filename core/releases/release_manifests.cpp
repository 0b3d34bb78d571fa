/*
 * Fetches the update server's two manifests and turns them into checked release records, and
 * carries the HTTP request that the setup program's download uses as well. A manifest passes
 * through size limit, UTF-8 check, revision check and schema version before its members are read,
 * and the records are then held to fixed limits and URL shapes. One bad entry refuses the whole
 * manifest, so callers never see a partly read list. Failures are answered as texts, and
 * is_transient_download_error later sorts such texts by their wording.
 */
#include "core/releases/release_manifests.h"

#include <array>
#include <set>

#include "base/json_text.h"
#include "base/text.h"
#include "core/formats/manifest_revision.h"
#include "core/net/http_client.h"
#include "core/net/web_url.h"
#include "core/releases/releases.h"

#ifndef ORVANIX_UPDATE_ORIGIN
#error "the build sets ORVANIX_UPDATE_ORIGIN, the official update server's https origin"
#endif

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kBuiltInOrigin = ORVANIX_UPDATE_ORIGIN;
// Request paths begin with a slash and are appended to the origin as they are, so a trailing slash
// here would double it.
static_assert(kBuiltInOrigin.starts_with("https://") && !kBuiltInOrigin.ends_with("/"),
              "ORVANIX_UPDATE_ORIGIN is an https origin without trailing /");

constexpr std::size_t kManifestLimit = 16 * 1024 * 1024;
// The product is computed as int before it is widened. 1024 * 1024 * 1024 is 2^30 and still fits;
// twice that would not compile without a wider first factor.
constexpr std::uint64_t kClientArchiveLimit = 1024 * 1024 * 1024;
constexpr std::uint64_t kSetupProgramLimit = 200 * 1024 * 1024;
constexpr std::size_t kClientFileLimit = 48000;
constexpr std::string_view kSetupFileName = "Orvanix.exe";

// The order is a contract with read_release, which takes the values by position: v[0] is the code,
// v[3] the size, v[7] the files. A name moved here has to move there too.
constexpr std::array<std::string_view, 8> kReleaseNames = {
    "code", "version", "sha256", "size_bytes", "url", "fallback_url", "notes", "files"};
constexpr std::array<std::string_view, 2> kFileNames = {"path", "size"};
// Read by position in read_launcher_manifest, where v[3] is the file name and v[4] the URL.
constexpr std::array<std::string_view, 6> kLauncherNames = {"version",  "sha256", "size_bytes",
                                                            "filename", "url",    "notes"};

// Readers of one member each: false when the value breaks the member's type. A missing
// (nullptr) value is only for the optional readers.
bool read_text(const Json* value, std::string& out) {
  if (value == nullptr || !value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

bool read_optional_text(const Json* value, std::optional<std::string>& out) {
  // Missing and null both count as absent and leave `out` untouched, so callers pass a fresh
  // record.
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

bool read_size(const Json* value, std::uint64_t& out) {
  // The JSON parser keeps whole numbers from zero up as unsigned, so -1, 5.0 and "5" are all
  // refused.
  if (value == nullptr || !value->is_number_unsigned()) return false;
  out = value->get<std::uint64_t>();
  return true;
}

// Drops the reader's own error: the callers answer a malformed record with one general manifest
// error.
std::optional<RecordMembers> record_members(const Json& value,
                                            std::span<const std::string_view> names) {
  auto members = find_record_members(value, names, "record", {}, "");
  if (!members) return std::nullopt;
  return std::move(*members);
}

std::optional<ClientReleaseFile> read_release_file(const Json& value) {
  const auto members = record_members(value, kFileNames);
  ClientReleaseFile file;
  if (!members || !read_text(members->values[0], file.path) ||
      !read_size(members->values[1], file.size)) {
    return std::nullopt;
  }
  return file;
}

std::optional<ClientRelease> read_release(const Json& value) {
  const auto members = record_members(value, kReleaseNames);
  if (!members) return std::nullopt;
  const auto& v = members->values;
  ClientRelease release;
  if (!read_text(v[0], release.code) || !read_text(v[1], release.version) ||
      !read_text(v[2], release.sha256) || !read_size(v[3], release.size_bytes) ||
      !read_text(v[4], release.url) || !read_optional_text(v[5], release.fallback_url) ||
      !read_optional_text(v[6], release.notes) || v[7] == nullptr || !v[7]->is_array()) {
    return std::nullopt;
  }
  // A single malformed file entry refuses the release, so the file list is never silently shorter
  // than the published one.
  for (const Json& entry : *v[7]) {
    auto file = read_release_file(entry);
    if (!file) return std::nullopt;
    release.files.push_back(std::move(*file));
  }
  return release;
}


// The URL is not taken on trust but rebuilt from the code and version, which are checked first.
// Code "main" with version "2.1" allows only "/downloads/client/main/2.1/client.zip". The fallback
// is a full address and need only be an allowed https one. Both upper limits are inclusive.
bool is_valid_release(const ClientRelease& release) {
  return is_valid_branch_code(release.code) && parse_release_version(release.version) &&
         release.url ==
             "/downloads/client/" + release.code + "/" + release.version + "/client.zip" &&
         release.size_bytes >= 1 && release.size_bytes <= kClientArchiveLimit &&
         is_sha256_text(release.sha256) &&
         (!release.fallback_url || is_allowed_https_url(*release.fallback_url)) &&
         !release.files.empty() && release.files.size() <= kClientFileLimit;
}

// With a fixed file name the version alone decides the URL: 1.4.0 allows only
// "/downloads/launcher/1.4.0/Orvanix.exe".
bool is_valid_launcher_release(const LauncherRelease& release) {
  return parse_release_version(release.version) && release.filename == kSetupFileName &&
         release.url == "/downloads/launcher/" + release.version + "/" + release.filename &&
         release.size_bytes >= 1 && release.size_bytes <= kSetupProgramLimit &&
         is_sha256_text(release.sha256);
}

}  // namespace

// The variable counts only in builds that define the macro; elsewhere the built-in origin is
// always the answer. Where it counts, surrounding blanks and trailing slashes are cut, and a value
// that is then empty, or is not UTF-8, falls back to the built-in origin.
std::string build_update_origin([[maybe_unused]] const std::optional<std::string>& variable) {
#ifdef ORVANIX_UPDATE_ORIGIN_FROM_ENVIRONMENT
  if (variable && is_valid_utf8(*variable)) {
    const std::string_view origin = without_trailing_slashes(trim(*variable));
    if (!origin.empty()) return std::string(origin);
  }
#endif
  return std::string(kBuiltInOrigin);
}

// Streams one GET to the caller's callbacks and maps each way it can end to an error text. The
// limit covers the whole transfer, while connecting has its own 8 seconds. An error returned by a
// callback stops the request and comes back to the caller as it was given.
Result<void> request_official_server(
    const std::string& origin, std::string_view path, std::chrono::seconds limit,
    const std::function<Result<void>(std::string_view chunk)>& on_chunk,
    const std::function<Result<void>(std::optional<std::uint64_t> length)>& on_length,
    const CoreError& cut_short) {
  HttpClient client;
  client.connect_timeout = std::chrono::seconds(8);
  client.total_timeout = limit;
  const HttpHandlers handlers{
      [&](const HttpHead& head) -> Result<void> {
        // Anything but 200 is refused at the head, so an error page never reaches on_chunk as if
        // it were the file.
        if (head.status != 200) {
          return CoreError{"Официальный сервер не отдал обновление (HTTP " +
                           std::to_string(head.status) + " " + std::string(path) + ")"};
        }
        // Runs before the first chunk, which callers may rely on to prepare their target; it may
        // also be left empty.
        if (on_length) return on_length(head.content_length);
        return {};
      },
      on_chunk};
  const HttpExchange exchange = http_get(client, origin + std::string(path), {}, handlers);
  switch (exchange.outcome) {
    case HttpOutcome::Done: return {};
    case HttpOutcome::NotPrepared: return CoreError{"Не удалось подготовить загрузку обновления"};
    case HttpOutcome::Refused: return *exchange.refusal;
    // The body broke off after a good head, and the caller chooses the words for that.
    case HttpOutcome::BodyFailed: return cut_short;
    case HttpOutcome::NotAnswered: break;
  }
  return CoreError{"Официальный сервер обновлений недоступен"};
}

Result<Json> fetch_release_manifest(const std::string& origin, std::string_view name) {
  std::string body;
  auto fetched = request_official_server(
      origin, "/manifests/v1/" + std::string(name), std::chrono::seconds(15),
      [&](std::string_view chunk) -> Result<void> {
        // The body never exceeds the limit, so the subtraction cannot wrap; a body of exactly 16
        // MiB still passes.
        if (chunk.size() > kManifestLimit - body.size()) return invalid_manifest_error();
        body += chunk;
        return {};
      });
  if (!fetched) return fetched.error();
  if (!is_valid_utf8(body)) return invalid_manifest_error();
  auto manifest = verify_manifest_revision(body);
  if (!manifest) return manifest.error();
  const auto schema = manifest->find("schema_version");
  // Another schema version is refused outright, since its members might mean something else; the
  // text "1" is refused as well.
  if (schema == manifest->end() || !schema->is_number_unsigned() ||
      schema->get<std::uint64_t>() != 1) {
    return invalid_manifest_error();
  }
  return manifest;
}

Result<std::vector<ClientRelease>> read_client_manifest(const Json& manifest) {
  const auto data = manifest.find("data");
  if (data == manifest.end() || !data->is_array()) return invalid_manifest_error();
  std::vector<ClientRelease> releases;
  std::set<std::string> codes;
  for (const Json& entry : *data) {
    auto release = read_release(entry);
    if (!release) return invalid_manifest_error();
    releases.push_back(std::move(*release));
  }
  for (const ClientRelease& release : releases) {
    // insert answers false for a code already seen. Codes have to be unique because
    // find_client_release stops at the first match and would hide a second one.
    if (!is_valid_release(release) || !codes.insert(release.code).second) {
      return invalid_manifest_error();
    }
  }
  return releases;
}

Result<std::optional<LauncherRelease>> read_launcher_manifest(const Json& manifest) {
  const auto version = manifest.find("version");
  // An explicit null version means that no launcher release is offered, which is a success with an
  // empty answer. A missing version is not the same: it goes on to the reader below and is
  // refused.
  if (version != manifest.end() && version->is_null()) return std::optional<LauncherRelease>();
  const auto members = record_members(manifest, kLauncherNames);
  if (!members) return invalid_manifest_error();
  const auto& v = members->values;
  LauncherRelease release;
  if (!read_text(v[0], release.version) || !read_text(v[1], release.sha256) ||
      !read_size(v[2], release.size_bytes) || !read_text(v[3], release.filename) ||
      !read_text(v[4], release.url) || !read_optional_text(v[5], release.notes) ||
      !is_valid_launcher_release(release)) {
    return invalid_manifest_error();
  }
  return std::optional<LauncherRelease>(std::move(release));
}

Result<std::vector<ClientRelease>> fetch_client_manifest(const std::string& origin) {
  auto manifest = fetch_release_manifest(origin, "client-branch.json");
  if (!manifest) return manifest.error();
  return read_client_manifest(*manifest);
}

Result<std::optional<LauncherRelease>> fetch_launcher_manifest(const std::string& origin) {
  auto manifest = fetch_release_manifest(origin, "launcher-update.json");
  if (!manifest) return manifest.error();
  return read_launcher_manifest(*manifest);
}

std::optional<ClientRelease> find_client_release(const std::vector<ClientRelease>& releases,
                                                 std::string_view wanted) {
  // The whole list is searched for the wanted code before the default is tried, so the order of
  // releases does not matter. Nothing is answered only when neither code is published.
  for (const std::string_view code : {wanted, kDefaultBranchCode}) {
    for (const ClientRelease& release : releases) {
      if (release.code == code) return release;
    }
  }
  return std::nullopt;
}

bool is_allowed_https_url(std::string_view text) {
  const auto url = parse_web_url(text);
  return url && url->scheme == "https" && !url->has_credentials && !url->host.empty();
}

// Judges by wording, so the error texts and these marks have to change together. "Официальный
// сервер обновлений недоступен" matches and counts as passing, while "Выбранное обновление
// лаунчера больше недоступно" does not, as its ending differs. A refused HTTP status matches none
// of the marks by its fixed wording.
bool is_transient_download_error(std::string_view text) {
  for (const std::string_view mark :
       {"прервана", "недоступен", "временно", "Не удалось подготовить загрузку"}) {
    if (text.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

CoreError invalid_manifest_error() { return CoreError{"Некорректный манифест обновлений"}; }
