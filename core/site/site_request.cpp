/*
 * Sends one request to the site and turns whatever happens into a JSON answer or a sentence for
 * the user. Path, method, origin and header values are checked before anything is sent; the body
 * is then received in chunks under a size limit, and the status decides whether it is read as an
 * answer or as a refusal. A refusal prefers the site's own words, unless they are unfit to show or
 * repeat a secret of the request, and falls back to a sentence chosen by status. The reply carries
 * a status only for such refusals, which sets them apart from failures on the way.
 */
#include "core/site/site_request.h"

#include <string>
#include <utility>
#include <vector>

#include "base/json_text.h"
#include "base/text.h"
#include "core/net/http_client.h"
#include "core/site/site_origin.h"
#include "core/store/app_state.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kUnreadable = "Сайт вернул нечитаемый ответ";

bool is_known_method(std::string_view method) {
  return method == "GET" || method == "POST" || method == "PATCH" || method == "DELETE";
}

bool is_showable_message(std::string_view text) {
  // The limit counts bytes, not letters: in UTF-8 a Cyrillic letter takes two, so 120 of them make
  // 240 and are refused. Refusing "<" keeps HTML markup off the screen.
  return !text.empty() && text.size() < 240 && text.find('<') == std::string_view::npos;
}

std::optional<std::string_view> top_level_message(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto member = answer.find("message");
  if (member == answer.end() || !member->is_string()) return std::nullopt;
  return trim(member->get_ref<const std::string&>());
}

std::optional<std::string_view> first_validation_message(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto errors = answer.find("errors");
  if (errors == answer.end() || !errors->is_object() || errors->empty()) return std::nullopt;
  // ordered_json keeps the members in the order the site wrote them, so this is the first field it
  // listed: {"errors":{"name":["A"],"email":["B"]}} gives A. The emptiness checks must come first,
  // as begin() and front() need an element.
  const Json& first = errors->begin().value();
  if (!first.is_array() || first.empty() || !first.front().is_string()) return std::nullopt;
  const std::string_view text = trim(first.front().get_ref<const std::string&>());
  if (!is_showable_message(text)) return std::nullopt;
  return text;
}

// The secrets a request carries, which a site echoing them back must not put in front of the
// user (nor into whatever the user's screen is copied to).
std::vector<std::string_view> carried_secrets(const SiteRequest& request) {
  // The views point into the request, which has to outlive the list. Empty values are left out
  // since holds_any does not skip them, and an empty one would be found in every message.
  std::vector<std::string_view> secrets;
  if (request.token && !request.token->empty()) secrets.push_back(*request.token);
  for (const auto& [name, value] : request.headers) {
    // Every extra header's value is treated as a secret, whatever the header's name.
    if (!value.empty()) secrets.push_back(value);
  }
  if (request.body && request.body->is_object()) {
    for (const char* name : {"password", "password_confirmation", "installation_secret",
                             "access_token", "refresh_token"}) {
      const auto member = request.body->find(name);
      if (member != request.body->end() && member->is_string() &&
          !member->get_ref<const std::string&>().empty()) {
        secrets.push_back(member->get_ref<const std::string&>());
      }
    }
  }
  for (const std::string& secret : request.withheld) {
    if (!secret.empty()) secrets.push_back(secret);
  }
  return secrets;
}

bool holds_any(std::string_view text, const std::vector<std::string_view>& secrets) {
  for (const std::string_view secret : secrets) {
    if (text.find(secret) != std::string_view::npos) return true;
  }
  return false;
}

std::optional<std::string> sentence_from_site(long status, std::string_view body,
                                              const std::vector<std::string_view>& secrets) {
  const auto parsed = parse_json_text(body);
  if (!parsed) return std::nullopt;
  if (const auto message = top_level_message(parsed->value)) {
    // The known messages are matched before the general check, so they get their fixed sentence
    // even when too long to show. log_in_to_site decides on its second attempt from an error's
    // text, so sentences made here are more than display text.
    if (message->find("installation credentials") != std::string_view::npos ||
        message->find("installation is linked") != std::string_view::npos) {
      return "Установка лаунчера не найдена на этом сайте";
    }
    if (equals_ignoring_ascii_case(*message, "Unauthenticated.") ||
        equals_ignoring_ascii_case(*message, "The supplied credentials are invalid.")) {
      return "Неверный логин или пароль";
    }
    if (is_showable_message(*message) && !holds_any(*message, secrets)) {
      return std::string(*message);
    }
  }
  // Reached when the top-level message is absent, unfit to show or repeats a secret; a 422 may
  // still name the faulty field under "errors".
  if (status == 422) {
    if (const auto message = first_validation_message(parsed->value);
        message && !holds_any(*message, secrets)) {
      return std::string(*message);
    }
  }
  return std::nullopt;
}

Result<Json> read_success(std::string_view body) {
  // An empty success body is an answer of JSON null, not an error, as with a 204 reply.
  if (trim(body).empty()) return Json(nullptr);
  auto parsed = parse_json_text(body);
  if (!parsed) return CoreError{"Сайт вернул не JSON"};
  return std::move(parsed->value);
}

std::string exchange_sentence(HttpOutcome outcome) {
  switch (outcome) {
    case HttpOutcome::NotPrepared: return "Не удалось подготовить запрос к сайту";
    case HttpOutcome::BodyFailed: return std::string(kUnreadable);
    default: return "Сайт недоступен";
  }
}

std::string site_refusal_sentence(long status, const SiteRequest& request, std::string_view body) {
  // Only when the site offers no usable sentence does the status decide. The path then tells a
  // missing player from a missing page on a 404.
  if (auto from_site = sentence_from_site(status, body, carried_secrets(request))) {
    return std::move(*from_site);
  }
  const std::string_view path = request.path;
  if (status == 401 || status == 403) return "Нужно войти в аккаунт";
  if (status == 404) {
    if (path.find("/friends/") != std::string_view::npos ||
        path.find("/players") != std::string_view::npos) {
      return "Игрок с таким ником или ID не найден";
    }
    return "Запрошенная страница сайта не найдена";
  }
  if (status == 422) return "Проверьте введённые данные";
  if (status >= 500 && status <= 599) return "Сайт не смог выполнить запрос. Попробуйте ещё раз.";
  return "Сайт ответил " + std::to_string(status);
}

}  // namespace

// A header value holding CR or LF would end the header and start another one of the sender's
// choosing.
bool is_header_value(std::string_view value) {
  for (const char c : value) {
    // Without the cast a signed char would make UTF-8 bytes negative, hence below 0x20, and refuse
    // them. Tab is the one control character let through.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) return false;
  }
  return true;
}

SiteReply site_request(std::string_view origin, const SiteRequest& request,
                       const SiteLimits& limits) {
  if (!request.path.starts_with("/api/") && !request.path.starts_with("/manifests/")) {
    return {CoreError{"Некорректный адрес API"}, std::nullopt};
  }
  if (!is_known_method(request.method)) return {CoreError{"Некорректный метод API"}, std::nullopt};
  // Comes before any header is built, so a token is never sent to an origin that fails the rule.
  if (auto allowed = validate_site_origin(origin); !allowed) return {allowed.error(), std::nullopt};

  HttpHeaders headers;
  // An empty token counts as none: no Authorization header is added, and the request still goes
  // out.
  if (request.token && !request.token->empty()) {
    if (!is_header_value(*request.token)) return {CoreError{"Сайт недоступен"}, std::nullopt};
    headers.emplace_back("Authorization", "Bearer " + *request.token);
  }
  for (const auto& [name, value] : request.headers) {
    if (!is_header_value(value)) return {CoreError{"Сайт недоступен"}, std::nullopt};
    headers.emplace_back(name, value);
  }
  headers.emplace_back("Accept", "application/json");
  std::optional<std::string> body;
  if (request.body) {
    headers.emplace_back("Content-Type", "application/json");
    // With the default handler dump throws on invalid UTF-8; replace puts U+FFFD in its place, so
    // text from the user cannot end the call with an exception.
    body = request.body->dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  HttpClient client;
  client.total_timeout = limits.head_timeout;
  client.connect_timeout = limits.head_timeout;
  client.body_timeout = limits.body_timeout;
  long status = 0;
  std::string received;
  const HttpHandlers handlers{
      [&](const HttpHead& head) -> Result<void> {
        // Turns away an oversized body by its announced length, before it is received. The length
        // may be absent, so the chunk handler counts as well.
        if (head.content_length && *head.content_length > limits.max_body_bytes) {
          return CoreError{std::string(kUnreadable)};
        }
        status = head.status;
        return {};
      },
      [&](std::string_view chunk) -> Result<void> {
        // Written as a subtraction so that no sum can overflow, and it cannot wrap because
        // received never grows past the limit. With a limit of 100 and 90 bytes held, a chunk of
        // 10 is taken and one of 11 ends the exchange.
        if (chunk.size() > limits.max_body_bytes - received.size()) {
          return CoreError{std::string(kUnreadable)};
        }
        received.append(chunk);
        return {};
      },
  };
  const HttpExchange exchange =
      http_request(client, request.method, std::string(origin) + request.path, headers, body,
                   handlers);
  if (exchange.outcome == HttpOutcome::Refused) return {*exchange.refusal, std::nullopt};
  if (exchange.outcome != HttpOutcome::Done) {
    return {CoreError{exchange_sentence(exchange.outcome)}, std::nullopt};
  }
  const std::string text = to_display_text(received);
  // A success whose body is not JSON is an error without a status, so a caller cannot take it for
  // a refusal by the site.
  if (status >= 200 && status <= 299) return {read_success(text), std::nullopt};
  return {CoreError{site_refusal_sentence(status, request, text)}, status};
}

Result<Json> site_public_get(AppState& state, std::string_view path) {
  // The origin is read under the database, and the request goes out after with_database has
  // returned.
  auto origin = with_database(
      state, [&](Connection& db) { return resolve_site_origin(db, state.environment.site_origin); });
  if (!origin) return origin.error();
  return site_request(*origin, {"GET", std::string(path), std::nullopt, std::nullopt}).answer;
}

Result<std::string> require_response_string(const Json& answer, std::string_view member) {
  if (answer.is_object()) {
    const auto found = answer.find(member);
    // An empty string counts as missing, so a caller that gets a value may rely on it having text.
    if (found != answer.end() && found->is_string() &&
        !found->get_ref<const std::string&>().empty()) {
      return found->get<std::string>();
    }
  }
  return CoreError{"Сайт вернул неполные данные"};
}
