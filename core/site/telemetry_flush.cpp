#include "core/site/telemetry_flush.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/text.h"
#include "core/site/site_origin.h"
#include "core/site/site_request.h"
#include "core/site/site_session.h"
#include "core/store/app_state.h"
#include "core/store/telemetry.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kRegisterPath = "/api/v1/installations/register";
constexpr std::string_view kBatchPath = "/api/v1/telemetry/batches";
constexpr std::size_t kBatchSize = 50;
constexpr std::size_t kInstallationUidBytes = 36;
constexpr std::size_t kMinInstallationSecretBytes = 32;

struct PreparedRequest {
  std::string origin;
  SiteRequest request;
  // The batch's events in order; empty for a registration.
  std::vector<std::string> event_ids;
  bool registration = false;
};

// The origin that site_request joins `path` to, from the endpoint's URL: the stored origin may
// carry a trailing "/", a query or a fragment, which the joined URL has dropped.
std::optional<std::string> request_origin(std::string_view origin, std::string_view path) {
  auto url = site_endpoint_url(origin, path);
  if (!url || !url->ends_with(path)) return std::nullopt;
  url->resize(url->size() - path.size());
  return std::move(*url);
}

std::optional<PreparedRequest> prepare_registration(Connection& db,
                                                    const AppEnvironment& environment,
                                                    std::string_view origin) {
  Json body = {{"telemetry_consent", true}};
  if (!add_installation_facts(db, environment, body)) return std::nullopt;
  auto base = request_origin(origin, kRegisterPath);
  if (!base) return std::nullopt;
  return PreparedRequest{std::move(*base),
                         {"POST", std::string(kRegisterPath), std::nullopt, std::move(body)},
                         {},
                         true};
}

std::optional<PreparedRequest> prepare_batch(Connection& db, const AppEnvironment& environment,
                                             std::string_view origin, std::string_view uid) {
  auto pending = read_pending_telemetry(db, kBatchSize);
  if (!pending || pending->empty()) return std::nullopt;
  Json events = Json::array();
  std::vector<std::string> event_ids;
  for (const PendingTelemetryEvent& event : *pending) {
    auto parsed = parse_json_text(event.body);
    events.push_back(parsed ? std::move(parsed->value) : Json::object());
    event_ids.push_back(event.event_id);
  }
  Json body = {{"consent", true}, {"events", std::move(events)}};
  if (!add_installation_facts(db, environment, body)) return std::nullopt;
  auto base = request_origin(origin, kBatchPath);
  if (!base) return std::nullopt;
  auto secret = read_protected_setting(db, environment.protection_key_file, "installation_secret");
  if (!secret) return std::nullopt;
  PreparedRequest prepared{std::move(*base),
                           {"POST", std::string(kBatchPath), std::nullopt, std::move(body)},
                           std::move(event_ids),
                           false};
  if (!uid.empty()) {
    prepared.request.headers = {{"X-Installation-Uid", std::string(uid)},
                                {"X-Installation-Secret", secret->value_or("")}};
  }
  return prepared;
}

// Nothing when the flush has nothing to send or cannot say what.
std::optional<PreparedRequest> prepare_request(Connection& db, const AppEnvironment& environment) {
  // The origin as the preferences hold it; one that cannot be read counts as none.
  const auto stored_origin = read_setting(db, "origin");
  const std::string origin = stored_origin ? stored_origin->value_or("") : "";
  const auto consent = read_setting(db, "telemetry_consent");
  if (!consent || *consent != "1") return std::nullopt;
  if (trim(origin).empty()) return std::nullopt;
  const auto uid = read_setting(db, "installation_uid");
  if (!uid) return std::nullopt;
  // A row holding empty text is a known installation all the same: batches go without its
  // headers rather than registering again.
  if (!*uid) return prepare_registration(db, environment, origin);
  return prepare_batch(db, environment, origin, **uid);
}

const Json* data_member(const Result<Json>& answer, std::string_view name) {
  if (!answer || !answer->is_object()) return nullptr;
  const auto data = answer->find("data");
  if (data == answer->end() || !data->is_object()) return nullptr;
  const auto member = data->find(name);
  return member == data->end() ? nullptr : &*member;
}

void store_registration(Connection& db, const AppEnvironment& environment, const SiteReply& reply) {
  const Json* uid = data_member(reply.answer, "installation_uid");
  const Json* secret = data_member(reply.answer, "installation_secret");
  if (!uid || !uid->is_string() || !secret || !secret->is_string()) return;
  const std::string& uid_text = uid->get_ref<const std::string&>();
  const std::string& secret_text = secret->get_ref<const std::string&>();
  if (uid_text.size() != kInstallationUidBytes || secret_text.size() < kMinInstallationSecretBytes) {
    return;
  }
  (void)store_installation_credentials(db, environment, uid_text, secret_text);
}

void mark_batch(Connection& db, const PreparedRequest& batch, const SiteReply& reply) {
  // 422: the site will never take these events; anything else but a stored answer is tried again.
  if (reply.refused_status == 422) {
    (void)mark_telemetry_events(db, batch.event_ids, "failed");
    return;
  }
  const Json* stored = data_member(reply.answer, "stored");
  if (stored && stored->is_boolean() && stored->get<bool>()) {
    (void)mark_telemetry_events(db, batch.event_ids, "sent");
  }
}

enum class Pass { NothingSent, Sent };

Pass run_pass(AppState& state) {
  const AppEnvironment& environment = state.environment;
  const std::optional<PreparedRequest> prepared =
      prepare_request(wait_for_database(state).db(), environment);
  if (!prepared) return Pass::NothingSent;
  // site_request refuses an origin outside the site rule before a header is sent, so the
  // installation's secret reaches no other host. One limit covers the whole exchange.
  const SiteReply reply =
      site_request(prepared->origin, prepared->request, {std::chrono::seconds(15), std::nullopt});
  const DatabaseGuard guard = wait_for_database(state);
  if (prepared->registration) {
    store_registration(guard.db(), environment, reply);
  } else {
    mark_batch(guard.db(), *prepared, reply);
  }
  return Pass::Sent;
}

}  // namespace

void flush_telemetry(AppState& state) {
  if (run_pass(state) == Pass::Sent) run_pass(state);
}
