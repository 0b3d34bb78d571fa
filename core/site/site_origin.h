// site_origin.h: where the account site is: the origin of this build, the rule an origin must
// keep, the stored origin kept in step with it, and the URLs of the site's endpoints and files.
// The rule for download addresses is web_url.h's; the installation id file is installation_id.h's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/store/store.h"

// The built-in origin; a build for tests takes the variable's value instead (ORVANIX_ORIGIN's,
// or ORVANIX_BUILTIN_ORIGIN's for the origin as built; nothing when unset), trimmed and without
// trailing "/", unless it is blank. Start-up asks once for each.
std::string build_site_origin(const std::optional<std::string>& variable);

// The origin every site call and site page uses: `build_origin` (AppEnvironment's), checked with
// validate_site_origin. When it differs from the stored origin it is stored, and when another
// origin was stored before, the session tokens and the installation's credentials, which that
// site issued, are emptied. The caller holds the connection (lock_database). Errors:
// validate_site_origin's, the settings'.
Result<std::string> resolve_site_origin(Connection& db, std::string_view build_origin);

// Empties the session tokens and the installation's credentials, which only the site that
// issued them takes, in that order, and removes installation.uid. A failed write ends it there.
Result<void> clear_site_login(Connection& db);

// Plain http only to localhost, 127.0.0.1 and .test hosts; https only to the built-in host and its
// subdomains; a port other than the scheme's own only 80, 443, 8000 or 8080. Errors:
// "Некорректный адрес сайта" (not an absolute URL), "Адрес сайта может быть локальным …".
Result<void> validate_site_origin(std::string_view origin);

// The URL of a site endpoint ("/api/…") on `origin` (trimmed), which must pass
// validate_download_url and have no path of its own. Errors: validate_download_url's,
// "Некорректный адрес сайта".
Result<std::string> site_endpoint_url(std::string_view origin, std::string_view endpoint_path);

// The URL of a file the site serves at `file_path` ("/…", percent-encoded where needed, its own
// query kept), on `origin`, which must pass validate_download_url and have no path, query or
// fragment. Errors: validate_download_url's, "Некорректный адрес сайта",
// "Некорректный адрес файла".
Result<std::string> resolve_site_file_url(std::string_view origin, std::string_view file_path);
