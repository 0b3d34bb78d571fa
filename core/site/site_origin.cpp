#include "core/site/site_origin.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <optional>
#include <string>

#include "base/text.h"
#include "core/site/installation_id.h"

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

Result<std::string> resolve_site_origin(Connection& db, std::string_view build_origin) {
  auto stored = read_setting(db, "origin");
  if (!stored) return stored.error();
  const std::string origin(build_origin);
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
