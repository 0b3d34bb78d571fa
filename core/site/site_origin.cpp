/*
 * Decides which site the launcher talks to and builds URLs on it. The build's origin is validated,
 * compared with the stored one and written over it when they differ; a change from one site to
 * another also empties the login that belonged to the old one. The URL builders take an origin and
 * accept it only without a path of its own, so the given path alone decides where the URL points.
 * Nothing is cached here: each call to resolve_site_origin reads the setting afresh and writes
 * through the caller's connection.
 */
#include "core/site/site_origin.h"

#include <optional>
#include <string>

#include "base/text.h"
#include "core/net/web_url.h"
#include "core/site/installation_id.h"

#ifndef ORVANIX_SITE_ORIGIN
#error "the build sets ORVANIX_SITE_ORIGIN, the production site's https origin"
#endif

namespace {

constexpr std::string_view kBuiltInOrigin = ORVANIX_SITE_ORIGIN;
constexpr std::string_view kSecureScheme = "https://";
// Checked at compile time because kProductionHost is cut out by dropping the scheme alone: a port
// or path in the macro would end up in the host, and no parsed host would match it.
static_assert(kBuiltInOrigin.starts_with(kSecureScheme) &&
                  kBuiltInOrigin.find_first_of(":/", kSecureScheme.size()) ==
                      std::string_view::npos,
              "ORVANIX_SITE_ORIGIN is https:// and a host, without port, path or trailing /");
constexpr std::string_view kProductionHost = kBuiltInOrigin.substr(kSecureScheme.size());

bool is_production_host(std::string_view host) {
  return host == kProductionHost || host.ends_with("." + std::string(kProductionHost));
}

}  // namespace

// Only a build for tests lets the environment point the launcher at another site; a release
// talks to its own.
std::string build_site_origin([[maybe_unused]] const std::optional<std::string>& variable) {
#ifdef ORVANIX_ORIGIN_FROM_ENVIRONMENT
  if (variable && is_valid_utf8(*variable)) {
    const std::string_view origin = without_trailing_slashes(trim(*variable));
    if (!origin.empty()) return std::string(origin);
  }
#endif
  return std::string(kBuiltInOrigin);
}

Result<void> validate_site_origin(std::string_view origin) {
  const auto url = parse_web_url(origin);
  if (!url) return CoreError{"Некорректный адрес сайта"};
  // The scheme selects the host rule, so plain http to the production host is refused, and so is
  // https to localhost. Any other scheme is refused whatever its host.
  const bool allowed_host = url->scheme == "http"    ? is_local_development_host(url->host)
                            : url->scheme == "https" ? is_production_host(url->host)
                                                     : false;
  const bool allowed_port = !url->port || *url->port == 80 || *url->port == 443 ||
                            *url->port == 8000 || *url->port == 8080;
  if (allowed_host && allowed_port) return {};
  return CoreError{"Адрес сайта может быть локальным (localhost, 127.0.0.1 или *.test) или " +
                   std::string(kProductionHost)};
}

Result<void> clear_site_login(Connection& db) {
  for (const char* key : {"access_token", "refresh_token", "installation_uid",
                          "installation_secret"}) {
    if (auto emptied = write_setting(db, key, ""); !emptied) return emptied.error();
  }
  // Reached only after all four settings are empty; the file is then removed because the uid it
  // mirrors is blank.
  sync_installation_uid_file(db);
  return {};
}

Result<std::string> resolve_site_origin(Connection& db, std::string_view build_origin) {
  auto stored = read_setting(db, "origin");
  if (!stored) return stored.error();
  const std::string origin(build_origin);
  // Validation comes before the first write, so a refused build origin leaves the stored origin
  // and login untouched.
  if (auto valid = validate_site_origin(origin); !valid) return valid.error();
  const std::string stored_text = stored->value_or("");
  const std::string_view previous = without_trailing_slashes(trim(stored_text));
  if (previous != origin) {
    if (auto written = write_setting(db, "origin", origin); !written) return written.error();
    // With no earlier origin there is no other site whose login would have to go, so a first run
    // only stores the origin.
    if (!previous.empty()) {
      if (auto cleared = clear_site_login(db); !cleared) return cleared.error();
    }
  }
  if (auto written = write_setting(db, "origin_choice", "production"); !written) {
    return written.error();
  }
  return origin;
}

namespace {

bool contains_backslash_or_nul(std::string_view text) {
  // The explicit length 2 matters: built from the bare literal, the view would stop at the NUL and
  // search for the backslash alone.
  return text.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos;
}

bool contains_control_char(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (control_character_length(text, at) > 0) return true;
  }
  return false;
}

bool has_bare_path(const WebUrl& origin) { return origin.path.empty() || origin.path == "/"; }

}  // namespace

Result<std::string> site_endpoint_url(std::string_view origin, std::string_view endpoint_path) {
  auto base = validate_download_url(trim(origin));
  if (!base) return base.error();
  if (!has_bare_path(*base)) return CoreError{"Некорректный адрес сайта"};
  auto url = resolve_web_url(*base, endpoint_path);
  if (!url) return CoreError{"Некорректный адрес сайта"};
  return std::move(url->text);
}

Result<std::string> resolve_site_file_url(std::string_view origin, std::string_view file_path) {
  auto base = validate_download_url(origin);
  if (!base) return base.error();
  if (base->has_query || base->has_fragment || !has_bare_path(*base)) {
    return CoreError{"Некорректный адрес сайта"};
  }
  // A path starting "//" would name another host; control characters and backslashes are read
  // differently by different parsers.
  if (!file_path.starts_with('/') || file_path.starts_with("//") || !is_valid_utf8(file_path) ||
      contains_backslash_or_nul(file_path) || contains_control_char(file_path)) {
    return CoreError{"Некорректный адрес файла"};
  }
  // file_path now starts with exactly one "/", so resolving it keeps the base's scheme and host.
  auto url = resolve_web_url(*base, file_path);
  if (!url) return CoreError{"Некорректный адрес файла"};
  return std::move(url->text);
}
