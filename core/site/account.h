// account.h: the account commands' bodies: logging in, creating an account, asking for a
// password reset, logging out, the page's own API calls with and without the session, the
// installation's registration at start-up, the choice of the site origin and the machine's
// public address. Each takes the database itself, only around its reads and writes: never while
// the site is asked, so other commands go on meanwhile. The session's storage and renewal are site_session.h's.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/site/site_request.h"
#include "core/store/app_state.h"
#include "core/store/store.h"

struct AccountForm {
  std::string login_name;
  std::string email;
  std::string password;
  std::string password_confirmation;
};

// Answers leave out the session tokens: the page never needs them, and a secret that reaches a
// page can reach anything the page shows or sends. A login the site refuses because it no longer
// knows the installation registers the installation anew and logs in once more.
Result<nlohmann::ordered_json> log_in_to_site(AppState& state, std::string_view login_name,
                                              std::string_view password);
Result<nlohmann::ordered_json> register_account(AppState& state, const AccountForm& form);
Result<nlohmann::ordered_json> request_password_reset(AppState& state, std::string_view email);
// Tells the site when a session is stored, then empties the tokens whatever the site said.
Result<void> log_out_of_site(AppState& state);

// The page's calls: below "/api/v1/" with the session, or below "/api/v1/" or "/manifests/"
// without. A path holding "..", literally or percent-encoded, a byte that is not printable
// ASCII, or more than 4096 bytes is refused with "Некорректный адрес API" before the database is
// taken.
Result<nlohmann::ordered_json> call_site_with_session(
    AppState& state, std::string_view method, std::string_view path,
    const std::optional<nlohmann::ordered_json>& body);
Result<nlohmann::ordered_json> call_site_in_public(AppState& state, std::string_view path);

// Registers the installation when it is not, and answers the origin in use.
Result<std::string> prepare_installation(AppState& state);

// Stores the build's origin as the chosen one; an origin other than the stored one (or none
// stored) empties the session and the installation's credentials. Answers the origin.
Result<std::string> choose_production_site_origin(AppState& state);

// The last address learned; the launcher keeps one for the life of the process.
struct MachineAddressCache {
  std::mutex mutex;
  std::string address;
};

// The machine's public address as `origin` (the built-in site origin) sees it, or "—" on any
// failure. A cached address is answered without asking; the mutex is not held while asking.
std::string fetch_machine_ip(MachineAddressCache& cache, std::string_view origin);
