/*
 * One call, site_request, checks the origin, method and path, sends the request and turns the
 * outcome into a SiteReply holding either a JSON value or one sentence for the user. The tests
 * follow that order of outcomes: refusals by the site, redirects, successful answers, the exact
 * bytes sent, requests stopped before sending, and limits on time and size. MockSite plays back
 * scripted answers and records what arrived, so the tests can also show that nothing was sent. The
 * status of a refusal is kept in refused_status; a failure to connect or to parse a successful
 * answer leaves that empty.
 */
#include "core/site/site_request.h"

#include <gtest/gtest.h>

#include "tests/peers/mock_site.h"
#include "tests/peers/private_network.h"
#include "tests/test_support.h"

namespace {

using Json = nlohmann::ordered_json;

// Before main, while the process has one thread: every thread started later shares it.
[[maybe_unused]] const bool kInPrivateNetwork = enter_private_network();

// The two empty optionals are the token and the JSON body, so such a request carries neither an
// Authorization header nor content.
SiteRequest get(std::string path) { return {"GET", std::move(path), std::nullopt, std::nullopt}; }

// Value and error share one string so that a table needs a single expected column. The "value "
// prefix keeps a JSON body from passing for an error sentence.
std::string error_of(const SiteReply& reply) {
  return reply.answer ? "value " + reply.answer->dump() : reply.answer.error().message;
}

}  // namespace

// Specific rules win over general ones. A 401 saying exactly "Unauthenticated." becomes the
// wrong-login sentence; with a second dot it is shown as sent, and without a usable message the
// 401 sentence applies. The site's own message is trimmed and shown if it is text without markup
// and shorter than 240 bytes. A 422 then tries the first entry of the first field in errors: an
// empty email list gives the general sentence even though name has an entry. The status decides
// what remains.
TEST(SiteRequest, RefusalsMapToOneSentenceRowByRow) {
  MockSite site;
  const std::string long_message(240, 'm');
  // These two strings sit on either side of the limit: 239 bytes are shown, 240 are not. The
  // letter is ASCII, so characters and bytes agree.
  const std::string longest_message(239, 'm');
  const struct {
    const char* name;
    int status;
    std::string body;
    std::string path;
    std::string sentence;
  } kCases[] = {
      {"unknown installation", 403,
       R"({"message":"These installation credentials are unknown."})", "/api/v1/auth/login",
       "Установка лаунчера не найдена на этом сайте"},
      {"installation linked elsewhere", 409, R"({"message":"This installation is linked to x"})",
       "/api/v1/auth/login", "Установка лаунчера не найдена на этом сайте"},
      {"installation words in another case", 400,
       R"({"message":"Installation Credentials rejected"})", "/api/v1/x",
       "Installation Credentials rejected"},
      {"unauthenticated before the 401 row", 401, R"({"message":"Unauthenticated."})",
       "/api/v1/me", "Неверный логин или пароль"},
      {"invalid credentials in any case, trimmed", 422,
       R"({"message":"  the supplied CREDENTIALS are invalid. "})", "/api/v1/auth/login",
       "Неверный логин или пароль"},
      {"unauthenticated, longer", 401, R"({"message":"Unauthenticated.."})", "/api/v1/me",
       "Unauthenticated.."},
      {"own message trimmed", 400, R"({"message":"  Ник занят \n"})", "/api/v1/x", "Ник занят"},
      {"message of 239 bytes", 400, R"({"message":")" + longest_message + R"("})", "/api/v1/x",
       longest_message},
      {"message of 240 bytes falls through", 400, R"({"message":")" + long_message + R"("})",
       "/api/v1/x", "Сайт ответил 400"},
      {"message with markup falls through", 500, R"({"message":"<b>boom</b>"})", "/api/v1/x",
       "Сайт не смог выполнить запрос. Попробуйте ещё раз."},
      {"message not a string", 429, R"({"message":5})", "/api/v1/x", "Сайт ответил 429"},
      {"first validation message", 422,
       R"({"message":"","errors":{"email":[" Почта занята "],"name":["Имя занято"]}})",
       "/api/v1/auth/register", "Почта занята"},
      {"validation list empty", 422, R"({"errors":{"email":[],"name":["Имя занято"]}})",
       "/api/v1/auth/register", "Проверьте введённые данные"},
      {"validation message not text", 422, R"({"errors":{"email":[1]}})", "/api/v1/x",
       "Проверьте введённые данные"},
      {"validation rows only for 422", 400, R"({"errors":{"email":["Почта занята"]}})",
       "/api/v1/x", "Сайт ответил 400"},
      {"html 401", 401, "<html>login</html>", "/api/v1/me", "Нужно войти в аккаунт"},
      {"403 without a message", 403, "", "/api/v1/me", "Нужно войти в аккаунт"},
      {"unknown player by id", 404, "{}", "/api/v1/friends/77/profile",
       "Игрок с таким ником или ID не найден"},
      {"unknown player by name", 404, "", "/api/v1/players?q=x",
       "Игрок с таким ником или ID не найден"},
      {"missing page", 404, "", "/api/v1/catalog/items", "Запрошенная страница сайта не найдена"},
      {"422 without anything", 422, "not json", "/api/v1/x", "Проверьте введённые данные"},
      {"server error", 503, "", "/api/v1/x", "Сайт не смог выполнить запрос. Попробуйте ещё раз."},
      {"any other status", 418, "", "/api/v1/x", "Сайт ответил 418"},
      {"array body", 400, R"(["message"])", "/api/v1/x", "Сайт ответил 400"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    site.script("GET", c.path, {{c.status, c.body}});
    const SiteReply reply = site_request(site.origin(), get(c.path));
    ASSERT_FALSE(reply.answer);
    EXPECT_EQ(reply.answer.error().message, c.sentence);
    // The sentence often hides the status, as with the player lookups that end in 404, so callers
    // get the number separately.
    EXPECT_EQ(reply.refused_status, c.status);
  }
}

// A site message that echoes a credential must not reach the screen. "token tok-123 expired"
// contains the request's bearer token, so it is dropped whole and the status sentence takes its
// place. Secrets are recognised by where they travel: the token, the secret members of the body
// and the secret header. A login such as "neo" is not one, and its message is shown.
TEST(SiteRequest, AMessageRepeatingASecretOfTheRequestIsNotShown) {
  MockSite site;
  const struct {
    const char* name;
    SiteRequest request;
    std::string body;
    std::string sentence;
  } kCases[] = {
      {"bearer token", {"GET", "/api/v1/me", "tok-123", {}},
       R"({"message":"token tok-123 expired"})", "Сайт ответил 400"},
      {"installation secret", {"POST", "/api/v1/x", {}, Json{{"installation_secret", "sec-9"}}},
       R"({"message":"bad sec-9"})", "Сайт ответил 400"},
      {"refresh token in a validation message",
       {"POST", "/api/v1/x", {}, Json{{"refresh_token", "ref-7"}}},
       R"({"errors":{"refresh_token":["ref-7 is stale"]}})", "Проверьте введённые данные"},
      {"installation header", {"POST", "/api/v1/x", {}, {}, {{"X-Installation-Secret", "hdr-5"}}},
       R"({"message":"bad hdr-5"})", "Сайт ответил 400"},
      {"other members are no secret", {"POST", "/api/v1/x", {}, Json{{"login", "neo"}}},
       R"({"message":"neo is banned"})", "neo is banned"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Validation messages are read only from a 422. With 400 the refresh token case would get a
    // general sentence anyway and prove nothing about hiding the secret.
    const int status = c.body.find("errors") != std::string::npos ? 422 : 400;
    site.script(c.request.method, c.request.path, {{status, c.body}});
    EXPECT_EQ(error_of(site_request(site.origin(), c.request)), c.sentence);
  }
}

TEST(SiteRequest, RedirectIsAnAnswerNotFollowed) {
  MockSite site;
  site.script("GET", "/api/v1/a", {{302, "", {{"Location", "/api/v1/b"}}}});
  // The target would answer with valid JSON, so following the redirect would turn the expected
  // error into a value.
  site.script("GET", "/api/v1/b", {{200, "{}"}});
  const SiteReply reply = site_request(site.origin(), get("/api/v1/a"));
  EXPECT_EQ(error_of(reply), "Сайт ответил 302");
  EXPECT_TRUE(site.requests_for("/api/v1/b").empty());
}

TEST(SiteRequest, SuccessfulAnswersAreTheirJsonValue) {
  MockSite site;
  const struct {
    const char* name;
    int status;
    std::string body;
    std::string result;
  } kCases[] = {
      {"no content", 204, "", "value null"},
      {"only blanks", 200, " \r\n\t", "value null"},
      {"members keep their order", 200, R"( {"z":1,"a":{"y":2,"b":3}} )",
       R"(value {"z":1,"a":{"y":2,"b":3}})"},
      {"bytes that are not UTF-8 are replaced", 201, "[\"a\xff\"]", "value [\"a\xEF\xBF\xBD\"]"},
      {"not JSON", 200, "ok", "Сайт вернул не JSON"},
      {"two values", 200, "{} {}", "Сайт вернул не JSON"},
      {"nested past any sane depth", 200, std::string(100, '[') + std::string(100, ']'),
       "Сайт вернул не JSON"},
  };
  // An empty or blank body counts as null, not as broken JSON. The byte ff becomes U+FFFD, written
  // ef bf bd, so one bad byte does not lose the answer. A second value after the first is refused,
  // and so are 100 nested arrays, although they are well-formed JSON. The member z stays before a
  // because the JSON type keeps insertion order.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    site.script("GET", "/api/v1/x", {{c.status, c.body}});
    const SiteReply reply = site_request(site.origin(), get("/api/v1/x"));
    EXPECT_EQ(error_of(reply), c.result);
    // This holds for the unparsable bodies too: the site answered with success, so there is no
    // refusal status to report.
    EXPECT_FALSE(reply.refused_status);
  }
}

// Whole requests are compared, so a header added, dropped or moved fails the test, including one
// the HTTP library would add by itself.
TEST(SiteRequest, RequestBytesCarryOnlyWhatTheCallGives) {
  MockSite site;
  site.script("POST", "/api/v1/auth/login", {{200, "{}"}});
  site.script("GET", "/api/v1/ip?x=1", {{200, "{}"}});
  site.script("PATCH", "/api/v1/me", {{200, "{}"}});
  site.script("DELETE", "/api/v1/friends/5", {{204, ""}});
  const Json body{{"login", "имя"}, {"password", " p w "}, {"a", {{"z", 1}, {"b", nullptr}}}};
  ASSERT_TRUE(site_request(site.origin(), {"POST", "/api/v1/auth/login", "tok", body}).answer);
  ASSERT_TRUE(site_request(site.origin(), get("/api/v1/ip?x=1")).answer);
  // An empty token acts like no token and sends no Authorization header. An empty object is still
  // a body: it goes out as "{}" with a length of 2, whereas the DELETE below has no body and so no
  // content headers.
  ASSERT_TRUE(site_request(site.origin(), {"PATCH", "/api/v1/me", "", Json::object()}).answer);
  ASSERT_TRUE(
      site_request(site.origin(), {"DELETE", "/api/v1/friends/5", "tok", std::nullopt}).answer);
  // Content-Length counts bytes, and the three Cyrillic letters take six in UTF-8. The blanks in
  // the password must survive, and the members keep the order in which they were given.
  const std::string compact = "{\"login\":\"имя\",\"password\":\" p w \",\"a\":{\"z\":1,\"b\":null}}";
  const auto requests = site.requests();
  // The count is asserted before the indexing below, which would otherwise read past the end.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].bytes,
            "POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1:8000\r\n"
            "Authorization: Bearer tok\r\nAccept: application/json\r\n"
            "Content-Type: application/json\r\nContent-Length: " +
                std::to_string(compact.size()) + "\r\n\r\n" + compact);
  EXPECT_EQ(requests[1].bytes,
            "GET /api/v1/ip?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8000\r\nAccept: application/json\r\n\r\n");
  EXPECT_EQ(requests[2].bytes,
            "PATCH /api/v1/me HTTP/1.1\r\nHost: 127.0.0.1:8000\r\nAccept: application/json\r\n"
            "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(requests[3].bytes,
            "DELETE /api/v1/friends/5 HTTP/1.1\r\nHost: 127.0.0.1:8000\r\n"
            "Authorization: Bearer tok\r\nAccept: application/json\r\n\r\n");
}

TEST(SiteRequest, RefusedBeforeAnyConnection) {
  MockSite site;
  const struct {
    const char* name;
    std::string origin;
    SiteRequest request;
    std::string sentence;
  } kCases[] = {
      {"path outside the API", site.origin(), get("/apix/v1/x"), "Некорректный адрес API"},
      {"bare path", site.origin(), get("/"), "Некорректный адрес API"},
      {"method in lower case", site.origin(), {"get", "/api/v1/x", {}, {}},
       "Некорректный метод API"},
      {"method not in the list", site.origin(), {"PUT", "/api/v1/x", {}, {}},
       "Некорректный метод API"},
      {"foreign origin gets no credentials", "http://10.0.0.5:8000",
       {"POST", "/api/v1/auth/login", "tok", Json::object()},
       "Адрес сайта может быть локальным (localhost, 127.0.0.1 или *.test) или orvanix.net"},
      {"origin on another port", "http://127.0.0.1:3000", get("/api/v1/x"),
       "Адрес сайта может быть локальным (localhost, 127.0.0.1 или *.test) или orvanix.net"},
      {"token that would add a header", site.origin(),
       {"GET", "/api/v1/x", "tok\r\nX-Evil: 1", {}}, "Сайт недоступен"},
      {"header value that would add a header", site.origin(),
       {"GET", "/api/v1/x", {}, {}, {{"X-Installation-Uid", "u\nX-Evil: 1"}}}, "Сайт недоступен"},
  };
  // The path must begin with the whole segment: "/apix/v1/x" shares its first letters with the API
  // and is still refused. Methods are matched by exact case against a list without PUT. A line
  // break in a token or header value would start a header of its own, so the request is dropped
  // and reports the same sentence as an unreachable site.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(site_request(c.origin, c.request)), c.sentence);
  }
  EXPECT_TRUE(site.requests().empty());
}

TEST(SiteRequest, SlowOrOversizedAnswersFailWithinTheirLimits) {
  MockSite site;
  // The limits are, in order, the wait for the head, the wait for the body, and the most body
  // bytes accepted. Short waits keep the held-back cases quick.
  const SiteLimits limits{std::chrono::milliseconds(300), std::chrono::milliseconds(300), 1024};
  const std::string oversized(2048, ' ');
  const struct {
    const char* name;
    SiteAnswer answer;
    std::string sentence;
  } kCases[] = {
      {"head held back", {200, "{}", {}, SiteHold::Head}, "Сайт недоступен"},
      {"body held back", {200, "{\"a\":", {}, SiteHold::Body, 40}, "Сайт вернул нечитаемый ответ"},
      {"error body held back", {500, "{", {}, SiteHold::Body, 40}, "Сайт вернул нечитаемый ответ"},
      {"length over the cap", {200, "{}", {}, SiteHold::None, 5000}, "Сайт вернул нечитаемый ответ"},
      {"unstated length over the cap", {200, oversized + "{}", {}, SiteHold::None, -1},
       "Сайт вернул нечитаемый ответ"},
      {"cut short", {200, "{\"a\":1}", {}, SiteHold::None, 40}, "Сайт вернул нечитаемый ответ"},
      {"the cap itself is read", {200, std::string(1022, ' ') + "{}", {}, SiteHold::None, {}},
       "value {}"},
  };
  // The last number in an answer is the length it states, with -1 for none. A head that never
  // comes means an unreachable site; once the head is there, a failing body means an unreadable
  // answer, even for a 500. The complete JSON {"a":1} is refused when 40 bytes were promised and 7
  // came. The cap is inclusive: 1022 blanks and "{}" make 1024 and are read, while 2050 bytes
  // without a stated length are not.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    site.script("GET", "/api/v1/x", {c.answer});
    EXPECT_EQ(error_of(site_request(site.origin(), get("/api/v1/x"), limits)), c.sentence);
  }
  // Without a body limit the head's limit runs on through the body.
  site.script("GET", "/api/v1/x", {{200, "{\"a\":", {}, SiteHold::Body, 40}});
  EXPECT_EQ(error_of(site_request(site.origin(), get("/api/v1/x"),
                                  {std::chrono::milliseconds(300), std::nullopt, 1024})),
            "Сайт вернул нечитаемый ответ");
}

TEST(SiteRequest, NoSiteListeningIsUnreachable) {
  // Port 8080 is one the origin rule accepts, so the failure comes from connecting. Port 3000
  // would be refused earlier with a different sentence.
  const SiteReply reply = site_request("http://127.0.0.1:8080", get("/api/v1/x"));
  EXPECT_EQ(error_of(reply), "Сайт недоступен");
  EXPECT_FALSE(reply.refused_status);
}

TEST(SiteRequest, RequiredStringsAreNonEmptyStringsOfAnObject) {
  const struct {
    const char* name;
    Json answer;
    std::string result;
  } kCases[] = {
      {"present, kept untrimmed", {{"ip", " 1.2.3.4 "}}, " 1.2.3.4 "},
      {"empty", {{"ip", ""}}, "Сайт вернул неполные данные"},
      {"not a string", {{"ip", 5}}, "Сайт вернул неполные данные"},
      {"missing", {{"other", "x"}}, "Сайт вернул неполные данные"},
      {"not an object", Json::array({"ip"}), "Сайт вернул неполные данные"},
  };
  // The text comes back exactly as sent, blanks included, so a caller that needs it trimmed must
  // do that itself. In the last case "ip" is an element of an array and not a member name, and it
  // must give an error like the other incomplete answers.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto text = require_response_string(c.answer, "ip");
    EXPECT_EQ(text ? *text : text.error().message, c.result);
  }
}
