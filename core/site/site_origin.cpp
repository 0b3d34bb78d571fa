#include "core/site/site_origin.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/text.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex_digit(text[i])) return false;
  }
  return true;
}

std::optional<fs::path> main_database_file(Connection& db) {
  Statement query(db, "SELECT file FROM pragma_database_list WHERE name = 'main'");
  if (!query.is_prepared() || query.step() != Statement::Step::Row) return std::nullopt;
  auto file = query.column_text(0);
  if (!file) return std::nullopt;
  return fs::path(*file);
}

}  // namespace

void sync_installation_uid_file(Connection& db) {
  const auto database = main_database_file(db);
  // An in-memory or temporary database has no folder to keep the file in.
  if (!database || !database->has_parent_path()) return;
  const fs::path target = database->parent_path() / "installation.uid";
  const auto uid = read_setting(db, "installation_uid");
  if (uid && *uid && is_hyphenated_uuid(**uid)) {
    (void)replace_file_atomically(target, **uid + "\n");
    return;
  }
  std::error_code ignored;
  fs::remove(target, ignored);
}

#include <curl/curl.h>

#include <charconv>
#include <cstdlib>
#include <memory>

#include "base/text.h"

#ifndef ORVANIX_SITE_ORIGIN
#error "the build sets ORVANIX_SITE_ORIGIN, the production site's https origin"
#endif

namespace {

constexpr std::string_view kBuiltInOrigin = ORVANIX_SITE_ORIGIN;
constexpr std::string_view kSecureScheme = "https://";
static_assert(kBuiltInOrigin.starts_with(kSecureScheme) &&
                  kBuiltInOrigin.find_first_of(":/", kSecureScheme.size()) ==
                      std::string_view::npos,
              "ORVANIX_SITE_ORIGIN is https:// and a host, without port, path or trailing /");
constexpr std::string_view kProductionHost = kBuiltInOrigin.substr(kSecureScheme.size());

// What decides where a URL leads, as a WHATWG parser gives it: scheme and host in lower case, and
// the port only when it is not the scheme's own.
struct UrlOrigin {
  std::string scheme;
  std::string host;
  std::optional<unsigned> port;
};

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

CURLUcode read_url_part(const UrlHandle& url, CURLUPart part, unsigned flags, std::string& out) {
  char* text = nullptr;
  const CURLUcode code = curl_url_get(url.get(), part, &text, flags);
  if (code == CURLUE_OK) out = text;
  curl_free(text);
  return code;
}

std::optional<UrlOrigin> parse_url_origin(std::string_view text) {
  UrlHandle url(curl_url(), curl_url_cleanup);
  if (!url) return std::nullopt;
  // Any scheme parses, so that an ftp origin is told the rule rather than called malformed.
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(),
                   CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlOrigin origin;
  std::string port;
  if (read_url_part(url, CURLUPART_SCHEME, 0, origin.scheme) != CURLUE_OK ||
      read_url_part(url, CURLUPART_HOST, 0, origin.host) != CURLUE_OK) {
    return std::nullopt;
  }
  // curl keeps the host's letters as written; the browser compares them lower-cased.
  origin.host = ascii_lower(origin.host);
  switch (read_url_part(url, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT, port)) {
    case CURLUE_OK: {
      unsigned number = 0;
      const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
      if (error != std::errc() || end != port.data() + port.size()) return std::nullopt;
      origin.port = number;
      break;
    }
    case CURLUE_NO_PORT: break;
    default: return std::nullopt;
  }
  return origin;
}

bool is_local_development_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host.ends_with(".test");
}

bool is_production_host(std::string_view host) {
  return host == kProductionHost || host.ends_with("." + std::string(kProductionHost));
}


// Only a build for tests lets the environment point the launcher at another site; a release
// talks to its own.
std::string production_site_origin() {
#ifdef ORVANIX_ORIGIN_FROM_ENVIRONMENT
  const char* value = std::getenv("ORVANIX_ORIGIN");
  if (value != nullptr && is_valid_utf8(value)) {
    const std::string_view origin = without_trailing_slashes(trim(value));
    if (!origin.empty()) return std::string(origin);
  }
#endif
  return std::string(kBuiltInOrigin);
}

}  // namespace

Result<void> validate_site_origin(std::string_view origin) {
  const auto url = parse_url_origin(origin);
  if (!url) return CoreError{"Некорректный адрес сайта"};
  const bool allowed_host = url->scheme == "http"    ? is_local_development_host(url->host)
                            : url->scheme == "https" ? is_production_host(url->host)
                                                     : false;
  const bool allowed_port = !url->port || *url->port == 80 || *url->port == 443 ||
                            *url->port == 8000 || *url->port == 8080;
  if (allowed_host && allowed_port) return {};
  return CoreError{"Адрес сайта может быть локальным (localhost, 127.0.0.1 или *.test) или " +
                   std::string(kProductionHost)};
}

Result<std::string> resolve_site_origin(Connection& db) {
  auto stored = read_setting(db, "origin");
  if (!stored) return stored.error();
  const std::string origin = production_site_origin();
  if (auto valid = validate_site_origin(origin); !valid) return valid.error();
  const std::string stored_text = stored->value_or("");
  const std::string_view previous = without_trailing_slashes(trim(stored_text));
  if (previous != origin) {
    if (auto written = write_setting(db, "origin", origin); !written) return written.error();
    if (!previous.empty()) {
      for (const char* key : {"access_token", "refresh_token", "installation_uid",
                              "installation_secret"}) {
        if (auto emptied = write_setting(db, key, ""); !emptied) return emptied.error();
      }
      sync_installation_uid_file(db);
    }
  }
  if (auto written = write_setting(db, "origin_choice", "production"); !written) {
    return written.error();
  }
  return origin;
}
