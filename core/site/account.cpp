/*
 * Carries out the account operations against the site and keeps secrets out of what login,
 * registration and session calls return. A login or registration first makes sure the installation
 * is registered, reads origin, uid and secret in one turn at the database, sends the request with
 * the database free, then stores the tokens from the answer and strips them. A session call
 * gathers the stored secrets on both sides of its request for the same stripping. Lasting state is
 * in the settings store, apart from the machine's address, which sits in a cache guarded by its
 * own mutex.
 */
#include "core/site/account.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "base/text.h"
#include "core/site/installation_id.h"
#include "core/site/site_origin.h"
#include "core/site/site_session.h"
#include "core/store/app_state.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kNoAddress = "—";

constexpr std::size_t kLongestApiPath = 4096;

// Empty secrets are passed over because find("") succeeds at position 0: a single unset secret
// would otherwise make every string count as secret and empty the whole answer.
bool holds_secret(std::string_view text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (!secret.empty() && text.find(secret) != std::string_view::npos) return true;
  }
  return false;
}

bool is_token_name(std::string_view name) {
  return name == "access_token" || name == "refresh_token";
}

// The tokens an answer hands out, wherever it puts them.
void collect_received_tokens(const Json& value, std::vector<std::string>& tokens) {
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      if (is_token_name(name) && member.is_string()) tokens.push_back(member.get<std::string>());
      // Goes down into every member, so {"data":{"access_token":"t1"}} yields t1 from the inner
      // object. For a string, including a token just collected, the call matches neither branch
      // and ends at once.
      collect_received_tokens(member, tokens);
    }
  } else if (value.is_array()) {
    for (const Json& element : value) collect_received_tokens(element, tokens);
  }
}

// By value, not by place: a site may repeat a token anywhere (a user record, a list, a link), and
// erasing members while holding a reference into the same object leaves that reference stale.
void strip_secrets(Json& value, const std::vector<std::string>& secrets) {
  const auto is_secret = [&](const Json& member) {
    return member.is_string() && holds_secret(member.get_ref<const std::string&>(), secrets);
  };
  if (value.is_object()) {
    // Builds a new object from the members that stay, in their old order. A token name drops the
    // member whatever its type, and a string drops when it merely contains a secret: with t1
    // secret, {"id":7,"access_token":null,"link":"/x?t=t1"} becomes {"id":7}.
    Json kept = Json::object();
    for (auto& [name, member] : value.items()) {
      if (is_token_name(name) || is_secret(member)) continue;
      strip_secrets(member, secrets);
      kept[name] = std::move(member);
    }
    value = std::move(kept);
  } else if (value.is_array()) {
    Json kept = Json::array();
    for (Json& element : value) {
      // A secret element is left out, not blanked, so later elements move down: ["a","t1","b"]
      // becomes ["a","b"].
      if (is_secret(element)) continue;
      strip_secrets(element, secrets);
      kept.push_back(std::move(element));
    }
    value = std::move(kept);
  }
}

// Collecting has to finish before stripping starts, since a token may be repeated in a member that
// comes before the one naming it. Both arguments are taken by value: the caller's secrets are
// extended here with the received tokens, and the answer is rewritten in place.
Json without_secrets(Json answer, std::vector<std::string> secrets) {
  collect_received_tokens(answer, secrets);
  strip_secrets(answer, secrets);
  return answer;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one level of percent-encoding for the check below; the result is never sent. "%2e" gives
// 2 * 16 + 14 = 46, which is ".". A "%" without two hex digits after it, as in "%zz" or a trailing
// "%2", is kept as it stands.
std::string percent_decoded(std::string_view path) {
  std::string decoded;
  for (std::size_t at = 0; at < path.size(); ++at) {
    if (path[at] == '%' && at + 2 < path.size() && hex_value(path[at + 1]) >= 0 &&
        hex_value(path[at + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(path[at + 1]) * 16 + hex_value(path[at + 2]));
      at += 2;
    } else {
      decoded += path[at];
    }
  }
  return decoded;
}

// The site decodes the path before it routes it, so "%2e%2e" climbs as ".." does; a blank or a
// control byte would change what the request line says.
Result<void> check_api_path(std::string_view path, std::initializer_list<std::string_view> roots) {
  bool below_root = false;
  for (const std::string_view root : roots) below_root = below_root || path.starts_with(root);
  bool printable = true;
  // Bytes from 0x80 up fail whichever sign char has: as signed they are negative and not above '
  // ', as unsigned they are not below 0x7f.
  for (const char c : path) printable = printable && c > ' ' && c < 0x7f;
  // The search for ".." looks at the whole decoded path, not at segments, so "/api/v1/a..b" is
  // refused along with "/api/v1/%2e./x". A path of exactly 4096 bytes still passes.
  if (!below_root || !printable || path.size() > kLongestApiPath ||
      percent_decoded(path).find("..") != std::string::npos) {
    return CoreError{"Некорректный адрес API"};
  }
  return {};
}

bool is_address_text(std::string_view text) {
  if (text.size() < 3 || text.size() > 45) return false;
  if (text.find(':') != std::string_view::npos) {
    return text.find_first_not_of("0123456789abcdefABCDEF.:") == std::string_view::npos;
  }
  if (text.find('.') == std::string_view::npos) return false;
  unsigned parts = 0;
  std::size_t start = 0;
  for (;;) {
    // min turns npos, returned for the last part, into the text's end, which also stops the loop.
    // "1.2.3." fails on its empty last part, and "1.2.3" leaves the loop with three parts and
    // fails the count.
    const std::size_t end = std::min(text.find('.', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    const auto value = parse_decimal(part);
    if (part.empty() || part.size() > 3 || !value || *value > 255) return false;
    ++parts;
    if (end == text.size()) break;
    start = end + 1;
  }
  return parts == 4;
}

// What a login or an account creation sends the site of the resolved origin.
struct RegisteredInstallation {
  std::string origin;
  std::string uid;
  std::string secret;
};

// Registration comes first because the two required settings are read right after it. All three
// values are read under one hold of the database, so the uid and the secret belong to the origin
// they are sent to.
Result<RegisteredInstallation> registered_installation(AppState& state) {
  if (auto registered = ensure_installation_registered(state); !registered) {
    return registered.error();
  }
  return with_database(state, [&](Connection& db) -> Result<RegisteredInstallation> {
    const AppEnvironment& environment = state.environment;
    auto origin = resolve_site_origin(db, environment.site_origin);
    if (!origin) return origin.error();
    auto uid = require_session_setting(db, environment, "installation_uid");
    if (!uid) return uid.error();
    auto secret = require_session_setting(db, environment, "installation_secret");
    if (!secret) return secret.error();
    return RegisteredInstallation{std::move(*origin), std::move(*uid), std::move(*secret)};
  });
}

// Forgets the credentials the site no longer knows, unless another call has replaced them.
Result<void> forget_installation(Connection& db, const AppEnvironment& environment,
                                 std::string_view unknown_uid) {
  auto stored = read_setting(db, "installation_uid");
  if (!stored) return stored.error();
  // The caller asked the site with the database free, so another call may have registered anew
  // meanwhile. A stored uid that differs from the refused one is left alone, and that counts as
  // success.
  if (stored->value_or("") != unknown_uid) return {};
  if (auto emptied = write_setting(db, "installation_uid", ""); !emptied) return emptied.error();
  if (auto emptied = write_protected_setting(db, environment.protection_key_file,
                                             "installation_secret", "");
      !emptied) {
    return emptied.error();
  }
  // Runs once both settings are empty: an empty uid is no UUID, so the call removes the
  // installation.uid file.
  sync_installation_uid_file(db);
  return {};
}

Result<Json> send_login(const RegisteredInstallation& installation, std::string_view login_name,
                        std::string_view password) {
  // The login name is trimmed, but the password goes out as typed, since blanks may be part of it.
  const Json body{{"login", trim(login_name)},
                  {"password", password},
                  {"installation_uid", installation.uid},
                  {"installation_secret", installation.secret}};
  return site_request(installation.origin, {"POST", "/api/v1/auth/login", std::nullopt, body})
      .answer;
}

// Waits for the store rather than failing as busy: the site has opened the session already.
// `sent` are the secrets the request carried.
Result<Json> logged_in(AppState& state, Result<Json> answer, std::vector<std::string> sent) {
  // A refused login returns before the database is taken, so the tokens of an earlier session stay
  // stored.
  if (!answer) return answer.error();
  const DatabaseGuard guard = wait_for_database(state);
  if (auto stored = store_session_tokens(guard.db(), state.environment, *answer); !stored) {
    return stored.error();
  }
  return without_secrets(std::move(*answer), std::move(sent));
}

Result<std::vector<std::string>> stored_secrets(Connection& db, const AppEnvironment& environment) {
  std::vector<std::string> secrets;
  for (const char* key : {"installation_secret", "access_token", "refresh_token"}) {
    auto value = read_protected_setting(db, environment.protection_key_file, key);
    if (!value) return value.error();
    // A setting with no value adds nothing, while one that cannot be read fails the whole call: an
    // incomplete list would let a secret through the stripping.
    if (*value) secrets.push_back(std::move(**value));
  }
  return secrets;
}

Result<std::string> current_site_origin(AppState& state) {
  return with_database(
      state, [&](Connection& db) { return resolve_site_origin(db, state.environment.site_origin); });
}

}  // namespace

Result<Json> log_in_to_site(AppState& state, std::string_view login_name,
                            std::string_view password) {
  auto installation = registered_installation(state);
  if (!installation) return installation.error();
  auto answer = send_login(*installation, login_name, password);
  // One retry at most: the second answer goes to logged_in whatever it is, so a site that keeps
  // refusing the installation cannot cause a loop.
  if (!answer && is_installation_not_found(answer.error().message)) {
    // The guard is a temporary that ends with this initialiser, so the database is free again
    // before registered_installation asks for it below.
    if (auto forgotten = forget_installation(wait_for_database(state).db(), state.environment,
                                             installation->uid);
        !forgotten) {
      return forgotten.error();
    }
    installation = registered_installation(state);
    if (!installation) return installation.error();
    answer = send_login(*installation, login_name, password);
  }
  return logged_in(state, std::move(answer),
                   {std::string(password), std::move(installation->secret)});
}

Result<Json> register_account(AppState& state, const AccountForm& form) {
  auto installation = registered_installation(state);
  if (!installation) return installation.error();
  const Json body{{"name", trim(form.login_name)},
                  {"email", trim(form.email)},
                  {"password", form.password},
                  {"password_confirmation", form.password_confirmation},
                  {"installation_uid", installation->uid},
                  {"installation_secret", installation->secret}};
  // The body already holds its own copy of the secret, so moving it into the list is harmless in
  // whichever order the arguments are evaluated.
  return logged_in(
      state,
      site_request(installation->origin, {"POST", "/api/v1/auth/register", std::nullopt, body})
          .answer,
      {form.password, form.password_confirmation, std::move(installation->secret)});
}

Result<Json> request_password_reset(AppState& state, std::string_view email) {
  auto origin = current_site_origin(state);
  if (!origin) return origin.error();
  return site_request(*origin, {"POST", "/api/v1/auth/forgot-password", std::nullopt,
                                Json{{"email", trim(email)}}})
      .answer;
}

Result<void> log_out_of_site(AppState& state) {
  struct Logout {
    std::string origin;
    // A token that no longer opens is sent as none; the site ends nothing then, but the
    // launcher's own session still ends below.
    std::optional<std::string> token;
  };
  auto logout = with_database(state, [&](Connection& db) -> Result<Logout> {
    auto origin = resolve_site_origin(db, state.environment.site_origin);
    if (!origin) return origin.error();
    auto stored = read_setting(db, "access_token");
    if (!stored) return stored.error();
    // No stored value means no request at all. A token that is empty or cannot be read becomes ""
    // instead, and site_request then sends the logout without an Authorization header.
    if (!*stored) return Logout{std::move(*origin), std::nullopt};
    auto token = read_protected_setting(db, state.environment.protection_key_file, "access_token");
    return Logout{std::move(*origin), token ? token->value_or("") : std::string()};
  });
  if (!logout) return logout.error();
  if (logout->token) {
    (void)site_request(logout->origin,
                       {"POST", "/api/v1/auth/logout", *logout->token, Json::object()});
  }
  return end_session(wait_for_database(state).db());
}

Result<Json> call_site_with_session(AppState& state, std::string_view method,
                                    std::string_view path, const std::optional<Json>& body) {
  if (auto valid = check_api_path(path, {"/api/v1/"}); !valid) return valid.error();
  // JSON null is no body: the page passes it where a call has nothing to send.
  const std::optional<Json> sent = body && !body->is_null() ? body : std::nullopt;
  // Read before and after: a renewal on the way replaces the tokens the site may repeat.
  auto secrets = with_database(
      state, [&](Connection& db) { return stored_secrets(db, state.environment); });
  // If the stored secrets cannot be read, the request is not sent, as its answer could not be
  // stripped.
  if (!secrets) return secrets.error();
  auto answer = site_authorized_request(state, method, path, sent);
  if (!answer) return answer.error();
  auto renewed = stored_secrets(wait_for_database(state).db(), state.environment);
  if (!renewed) return renewed.error();
  // Tokens that did not change are now listed twice, which costs one more search and alters
  // nothing.
  secrets->insert(secrets->end(), renewed->begin(), renewed->end());
  return without_secrets(std::move(*answer), std::move(*secrets));
}

Result<Json> call_site_in_public(AppState& state, std::string_view path) {
  if (auto valid = check_api_path(path, {"/api/v1/", "/manifests/"}); !valid) {
    return valid.error();
  }
  return site_public_get(state, path);
}

Result<std::string> prepare_installation(AppState& state) {
  if (auto registered = ensure_installation_registered(state); !registered) {
    return registered.error();
  }
  return current_site_origin(state);
}

Result<std::string> choose_production_site_origin(AppState& state) {
  auto guard = lock_database(state);
  if (!guard) return guard.error();
  Connection& db = guard->db();
  const std::string origin(without_trailing_slashes(state.environment.site_origin));
  if (auto valid = validate_site_origin(origin); !valid) return valid.error();
  auto stored = read_setting(db, "origin");
  if (!stored) return stored.error();
  const std::string stored_text = stored->value_or("");
  const std::string_view previous = without_trailing_slashes(trim(stored_text));
  if (auto written = write_setting(db, "origin_choice", "production"); !written) {
    return written.error();
  }
  if (auto written = write_setting(db, "origin", origin); !written) return written.error();
  // An empty previous origin also counts as different here, so the login is cleared even when none
  // was stored; resolve_site_origin skips the clearing in that case.
  if (previous != origin) {
    if (auto cleared = clear_site_login(db); !cleared) return cleared.error();
  }
  return origin;
}

std::string fetch_machine_ip(MachineAddressCache& cache, std::string_view origin) {
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.address.empty()) return cache.address;
  }
  const auto answer = site_request(origin, {"GET", "/api/v1/ip", std::nullopt, std::nullopt}).answer;
  if (!answer) return std::string(kNoAddress);
  auto address = require_response_string(*answer, "ip");
  if (!address || !is_address_text(*address)) return std::string(kNoAddress);
  // The lock was let go during the request, so two callers may both find the cache empty and both
  // ask; the later one simply overwrites the address. Failures return before this point and are
  // not cached, so the next call asks again.
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.address = *address;
  return std::move(*address);
}
