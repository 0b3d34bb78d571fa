// site_origin.h: where the account site is, and what is kept in step with the site's login
// state. So far only the installation id file beside the database, which mirrors the setting
// installation_uid outside the store; the setting itself belongs to the installation's
// registration.
#pragma once

#include "core/store/store.h"

// Writes installation.uid in the folder of the connection's database file (the id and a newline)
// while installation_uid holds a hyphenated 36-character UUID, and removes it otherwise. Every
// failure is passed over: the file is a convenience copy, the store stays the truth.
void sync_installation_uid_file(Connection& db);

// The origin every site call and site page uses: the built-in one (a build for tests also takes
// ORVANIX_ORIGIN, trimmed and without trailing "/"), checked with validate_site_origin. When it
// differs from the stored origin it is stored, and when another origin was stored before, the
// session tokens and the installation's credentials, which that site issued, are emptied. The
// caller holds the connection (lock_database). Errors: validate_site_origin's, the settings'.
Result<std::string> resolve_site_origin(Connection& db);

// Plain http only to localhost, 127.0.0.1 and .test hosts; https only to the built-in host and its
// subdomains; a port other than the scheme's own only 80, 443, 8000 or 8080. Errors:
// "Некорректный адрес сайта" (not an absolute URL), "Адрес сайта может быть локальным …".
Result<void> validate_site_origin(std::string_view origin);
