#include "core/site/site_session.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/json_text.h"
#include "core/game_folder/folder_settings.h"
#include "core/game_folder/game_folder.h"
#include "core/formats/preset_code.h"
#include "core/game_folder/client_baseline.h"
#include "core/site/installation_id.h"
#include "core/site/site_origin.h"
#include "core/store/app_state.h"
#include "platform/data_protection.h"

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

bool is_protected_key(std::string_view key) {
  return key == "installation_secret" || key == "access_token" || key == "refresh_token";
}

Result<std::optional<std::string>> read_session_setting(Connection& db,
                                                        const AppEnvironment& environment,
                                                        std::string_view key) {
  if (is_protected_key(key)) return read_protected_setting(db, environment.protection_key_file, key);
  return read_nonempty_setting(db, key);
}

// The version of a [version, update time] pair; anything else is passed over.
std::optional<std::string> observed_launcher_version(std::string_view stored) {
  const auto parsed = parse_json_text(stored);
  if (!parsed) return std::nullopt;
  const Json& pair = parsed->value;
  if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
      !(pair[1].is_string() || pair[1].is_null())) {
    return std::nullopt;
  }
  return pair[0].get<std::string>();
}

Result<std::optional<std::string>> known_client_version(Connection& db,
                                                        const AppEnvironment& environment) {
  auto game_path = read_game_path(db);
  if (!game_path) return game_path.error();
  if (game_path->empty()) return std::optional<std::string>();
  auto folder = resolve_game_folder(*game_path, environment.sandbox_game_dir);
  if (!folder) return std::optional<std::string>();
  auto baseline = read_client_baseline(db, *folder);
  if (!baseline) return baseline.error();
  if (!*baseline) return std::optional<std::string>();
  return (*baseline)->version;
}

const Json& token_holder(const Json& answer) {
  if (answer.is_object()) {
    const auto data = answer.find("data");
    if (data != answer.end()) return *data;
  }
  return answer;
}

Result<bool> has_installation_credentials(Connection& db, const AppEnvironment& environment) {
  auto uid = read_nonempty_setting(db, "installation_uid");
  if (!uid) return uid.error();
  auto secret = read_protected_setting(db, environment.protection_key_file, "installation_secret");
  if (!secret) return secret.error();
  return uid->has_value() && secret->has_value();
}

Result<std::optional<std::string>> stored_token(Connection& db, const AppEnvironment& environment,
                                                std::string_view key) {
  return read_protected_setting(db, environment.protection_key_file, key);
}

// The statuses by which a site turns down the refresh token the request carried alone: not
// accepted (401, 403), malformed or unknown (400, 422).
bool is_token_refusal(long status) {
  return status == 400 || status == 401 || status == 403 || status == 422;
}

// The access token to repeat a refused request with: the one another call renewed while this one
// waited on the site, else a new one for the stored refresh token. The store is locked only to
// read and write the tokens, never while the site is asked; after the site has answered it is
// waited for, since a renewal may have turned the old refresh token void.
Result<std::string> renewed_access_token(AppState& state, std::string_view refused_access,
                                         const std::vector<std::string>& withheld) {
  // A second call refused with the same token waits for the first one's renewal and takes its
  // token: the site would void the refresh token on the first renewal and refuse the second.
  const std::lock_guard one_renewal(state.session_renewal_mutex);
  const AppEnvironment& environment = state.environment;
  std::string origin;
  std::string refresh;
  {
    const DatabaseGuard guard = wait_for_database(state);
    Connection& db = guard.db();
    auto current = stored_token(db, environment, "access_token");
    if (!current) return current.error();
    if (*current && **current != refused_access) return std::move(**current);
    auto resolved = resolve_site_origin(db, environment.site_origin);
    if (!resolved) return resolved.error();
    origin = std::move(*resolved);
    auto stored = require_session_setting(db, environment, "refresh_token");
    if (!stored) return stored.error();
    refresh = std::move(*stored);
  }
  SiteReply renewal =
      site_request(origin, {"POST", "/api/v1/auth/refresh", std::nullopt,
                            Json{{"refresh_token", refresh}}, {}, withheld});
  const DatabaseGuard guard = wait_for_database(state);
  Connection& db = guard.db();
  if (!renewal.answer) {
    // The site has turned the refresh token down too: the session is over, and the page must
    // not keep offering it. A site that failed for a while (5xx, 429, no answer) has said nothing
    // about the token, which stays for the next call. A session renewed or begun meanwhile is
    // another one and stays.
    auto current = stored_token(db, environment, "refresh_token");
    if (renewal.refused_status && is_token_refusal(*renewal.refused_status) && current &&
        *current && **current == refresh) {
      if (auto ended = end_session(db); !ended) return ended.error();
    }
    return renewal.answer.error();
  }
  if (auto stored = store_session_tokens(db, environment, *renewal.answer); !stored) {
    return stored.error();
  }
  return require_session_setting(db, environment, "access_token");
}

}  // namespace

Result<std::optional<std::string>> read_protected_setting(Connection& db, const fs::path& key_file,
                                                          std::string_view key) {
  auto stored = read_nonempty_setting(db, key);
  if (!stored) return stored.error();
  if (!*stored) return std::optional<std::string>();
  auto plain = unprotect_text(key_file, **stored);
  if (!plain || plain->empty()) return std::optional<std::string>();
  return plain;
}

Result<void> write_protected_setting(Connection& db, const fs::path& key_file,
                                     std::string_view key, std::string_view value) {
  const auto stored = protect_text(key_file, value);
  if (!stored) return CoreError{"Не удалось сохранить настройку"};
  return write_setting(db, key, *stored);
}

Result<std::string> require_session_setting(Connection& db, const AppEnvironment& environment,
                                            std::string_view key) {
  auto value = read_session_setting(db, environment, key);
  if (!value) return value.error();
  if (!*value) return CoreError{"Сессия лаунчера не найдена"};
  return std::move(**value);
}

Result<void> add_installation_facts(Connection& db, const AppEnvironment& environment,
                                    Json& object) {
  auto observed = read_setting(db, "launcher_release_observed");
  if (!observed) return observed.error();
  if (*observed) {
    if (auto version = observed_launcher_version(**observed)) object["launcher_version"] = *version;
  }
  auto client_version = known_client_version(db, environment);
  if (!client_version) return client_version.error();
  if (*client_version) object["client_version"] = **client_version;
  auto preset = read_setting(db, "preset_defaults_code");
  if (!preset) return preset.error();
  object["preset"] = *preset && is_valid_preset_code(**preset) ? **preset : "classic";
  auto locale = read_setting(db, "locale");
  if (!locale) return locale.error();
  object["locale"] = *locale && (**locale == "ru" || **locale == "en") ? **locale : "en";
  return {};
}

Result<void> ensure_installation_registered(AppState& state) {
  const AppEnvironment& environment = state.environment;
  std::string origin;
  Json facts = Json::object();
  {
    auto guard = lock_database(state);
    if (!guard) return guard.error();
    Connection& db = guard->db();
    auto registered = has_installation_credentials(db, environment);
    if (!registered) return registered.error();
    if (*registered) return {};
    auto resolved = resolve_site_origin(db, environment.site_origin);
    if (!resolved) return resolved.error();
    origin = std::move(*resolved);
    if (auto added = add_installation_facts(db, environment, facts); !added) return added.error();
  }
  auto answer =
      site_request(origin, {"POST", "/api/v1/installations/register", std::nullopt, facts}).answer;
  if (!answer) return answer.error();
  if (!answer->is_object() || !answer->contains("data")) {
    return CoreError{"Сайт не выдал данные установки"};
  }
  const Json& data = (*answer)["data"];
  auto new_uid = require_response_string(data, "installation_uid");
  if (!new_uid) return new_uid.error();
  auto new_secret = require_response_string(data, "installation_secret");
  if (!new_secret) return new_secret.error();
  // Waits rather than failing as busy: the site has issued these credentials already.
  const DatabaseGuard guard = wait_for_database(state);
  // Another call registered while this one waited on the site: the pair stored first stands.
  auto registered = has_installation_credentials(guard.db(), environment);
  if (!registered) return registered.error();
  if (*registered) return {};
  return store_installation_credentials(guard.db(), environment, *new_uid, *new_secret);
}

Result<void> store_installation_credentials(Connection& db, const AppEnvironment& environment,
                                            std::string_view uid, std::string_view secret) {
  if (auto written = write_setting(db, "installation_uid", uid); !written) return written.error();
  if (auto written =
          write_protected_setting(db, environment.protection_key_file, "installation_secret", secret);
      !written) {
    return written.error();
  }
  sync_installation_uid_file(db);
  return {};
}

Result<void> store_session_tokens(Connection& db, const AppEnvironment& environment,
                                  const Json& answer) {
  const Json& holder = token_holder(answer);
  for (const char* key : {"access_token", "refresh_token"}) {
    auto token = require_response_string(holder, key);
    if (!token) return token.error();
    // A token that cannot go into a header would fail every later call once stored.
    if (!is_header_value(*token)) return CoreError{"Сайт вернул неполные данные"};
    if (auto written = write_protected_setting(db, environment.protection_key_file, key, *token);
        !written) {
      return written.error();
    }
  }
  return {};
}

Result<void> end_session(Connection& db) {
  for (const char* key : {"access_token", "refresh_token"}) {
    if (auto emptied = write_setting(db, key, ""); !emptied) return emptied.error();
  }
  return {};
}

bool is_installation_not_found(std::string_view error) {
  return error.find("Установка лаунчера не найдена") != std::string_view::npos;
}

Result<Json> site_authorized_request(AppState& state, std::string_view method,
                                     std::string_view path, const std::optional<Json>& body) {
  const AppEnvironment& environment = state.environment;
  std::string origin;
  std::optional<std::string> access;
  std::vector<std::string> withheld;
  {
    auto guard = lock_database(state);
    if (!guard) return guard.error();
    auto resolved = resolve_site_origin(guard->db(), environment.site_origin);
    if (!resolved) return resolved.error();
    origin = std::move(*resolved);
    auto stored = read_protected_setting(guard->db(), environment.protection_key_file,
                                         "access_token");
    if (!stored) return stored.error();
    access = std::move(*stored);
    for (const char* key : {"installation_secret", "refresh_token"}) {
      auto secret = read_protected_setting(guard->db(), environment.protection_key_file, key);
      if (!secret) return secret.error();
      if (*secret) withheld.push_back(std::move(**secret));
    }
  }
  if (!access) return CoreError{"Нужна авторизация"};
  SiteRequest request{std::string(method), std::string(path), *access, body, {}, withheld};
  SiteReply first = site_request(origin, request);
  if (first.refused_status != 401) return std::move(first.answer);
  withheld.push_back(*access);
  auto renewed = renewed_access_token(state, *access, withheld);
  if (!renewed) return renewed.error();
  request.token = std::move(*renewed);
  return site_request(origin, request).answer;
}
