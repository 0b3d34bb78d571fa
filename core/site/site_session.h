// site_session.h: the installation's credentials that the site issues at registration and the
// user's session tokens, kept in the settings protected under the player's key, and the requests
// that carry the session, renewing it once when the site no longer takes the access token. The
// origin rule is site_origin.h's; one exchange is site_request.h's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/site/site_request.h"
#include "core/store/app_state.h"
#include "core/store/store.h"

// The only way installation_secret, access_token and refresh_token are read and written.
// `key_file` is AppEnvironment's protection_key_file. An empty value is stored empty; a value
// stored plain by an earlier version reads as it is, one that does not open (another user's or
// machine's store, damaged text) as absent. Errors: the settings' sentences.
Result<std::optional<std::string>> read_protected_setting(Connection& db,
                                                          const std::filesystem::path& key_file,
                                                          std::string_view key);
Result<void> write_protected_setting(Connection& db, const std::filesystem::path& key_file,
                                     std::string_view key, std::string_view value);

// The value of installation_uid, installation_secret, access_token or refresh_token (protected
// ones read as such); "Сессия лаунчера не найдена" when it is absent or empty.
Result<std::string> require_session_setting(Connection& db, const AppEnvironment& environment,
                                            std::string_view key);

// Sets launcher_version (when known), client_version (when known), preset and locale on
// `object`, each replacing a member of its name where it stands. Errors: the settings',
// read_client_baseline's.
Result<void> add_installation_facts(Connection& db, const AppEnvironment& environment,
                                    nlohmann::ordered_json& object);

// Registers the installation with the site of the resolved origin unless both credentials are
// stored, then stores the pair (unless another call stored one meanwhile) and mirrors the id into
// installation.uid. Takes the store itself, and holds it only around reads and writes: never
// while the site is asked, so other commands go on meanwhile. The caller holds no DatabaseGuard.
// Errors: lock_database's, resolve_site_origin's, add_installation_facts's, site_request's,
// "Сайт не выдал данные установки", "Сайт вернул неполные данные", the settings'.
Result<void> ensure_installation_registered(AppState& state);

// Stores installation_uid, then installation_secret (protected), and mirrors the id into
// installation.uid. A failed write ends it there. Errors: the settings'.
Result<void> store_installation_credentials(Connection& db, const AppEnvironment& environment,
                                            std::string_view uid, std::string_view secret);

// Stores access_token, then refresh_token, from the answer's "data" when it has one, else from
// the answer itself; an access token stored stays when the refresh token is missing. A token
// that is no header value (a line break in it) counts as missing. Errors:
// "Сайт вернул неполные данные", the settings'.
Result<void> store_session_tokens(Connection& db, const AppEnvironment& environment,
                                  const nlohmann::ordered_json& answer);

// Empties both session tokens.
Result<void> end_session(Connection& db);

// True for the sentence of a site that does not know the installation.
bool is_installation_not_found(std::string_view error);

// `method`, `path` and `body` with the stored access token. An answer 401 renews the session
// once with the refresh token (or takes the token another call renewed meanwhile) and repeats the
// request with the new access token; a renewal whose refresh token the site turns down (400,
// 401, 403, 422) ends the session it was asked for, any other failure keeps it. A refusal never
// repeats the stored installation secret or tokens. The store is held as by ensure_installation_registered. Errors: lock_database's,
// "Нужна авторизация" (no access token), "Сессия лаунчера не найдена" (no refresh token),
// resolve_site_origin's, site_request's.
Result<nlohmann::ordered_json> site_authorized_request(
    AppState& state, std::string_view method, std::string_view path,
    const std::optional<nlohmann::ordered_json>& body);
