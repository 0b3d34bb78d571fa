// site_request.h: one JSON request to the account site's API and what its answer means: the
// answer's JSON value, or the one sentence the user reads for a refusal. Which origin to ask and
// whose session to send are the callers' business (site_origin.h, site_session.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/store/app_state.h"

struct SiteRequest {
  std::string method;  // "GET", "POST", "PATCH" or "DELETE"
  std::string path;    // "/api/…" or "/manifests/…", a query included
  // Sent as the bearer token unless empty.
  std::optional<std::string> token;
  // Sent as compact JSON, members in their order.
  std::optional<nlohmann::ordered_json> body;
  // Further headers (the installation's credentials), each value a secret of the request.
  std::vector<std::pair<std::string, std::string>> headers{};
  // Secrets the site knows that this request does not carry (the installation's secret on a
  // bearer call): a refusal must not repeat them either.
  std::vector<std::string> withheld{};
};

struct SiteLimits {
  std::chrono::milliseconds head_timeout{8000};
  // Reading the body may take this long after the head came; without it the head timeout
  // covers the whole exchange.
  std::optional<std::chrono::milliseconds> body_timeout = std::chrono::milliseconds(8000);
  // A larger answer is not read into memory.
  std::size_t max_body_bytes = 8 * 1024 * 1024;
};

struct SiteReply {
  Result<nlohmann::ordered_json> answer;
  // The status of an answer outside 200 to 299, whose sentence `answer` carries.
  std::optional<long> refused_status;
};

// False for a text holding a control byte other than a tab, which no header may carry.
bool is_header_value(std::string_view value);

// Sends `request` to `origin`, which must pass validate_site_origin (credentials go nowhere
// else), on a connection of its own that follows no redirect. A 2xx answer with an empty body is
// null. Errors: "Некорректный адрес API", "Некорректный метод API", validate_site_origin's,
// "Не удалось подготовить запрос к сайту", "Сайт недоступен", "Сайт вернул нечитаемый ответ",
// "Сайт вернул не JSON". A header value holding a line break is not sent ("Сайт недоступен").
// A refusal (a status outside 200 to 299) is the site's own message where
// it is fit to show and repeats none of the request's secrets (its token, its further headers, a
// password, its confirmation, an installation secret or a token of its body, the withheld ones),
// else a sentence for the status.
SiteReply site_request(std::string_view origin, const SiteRequest& request,
                       const SiteLimits& limits = {});

// GET of `path` on the resolved origin (AppEnvironment's site_origin as the build origin of
// resolve_site_origin), no token, no body. The store is locked only to resolve the origin, not
// while the site answers. Errors: lock_database's, resolve_site_origin's, site_request's.
Result<nlohmann::ordered_json> site_public_get(AppState& state, std::string_view path);

// The member's text when `answer` is an object and the member a non-empty string; else
// "Сайт вернул неполные данные".
Result<std::string> require_response_string(const nlohmann::ordered_json& answer,
                                            std::string_view member);
