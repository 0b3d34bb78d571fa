/*
 * Checks how the launcher registers its installation, keeps its session tokens and renews them,
 * against a mock site and a store in a temporary folder. A test fills the settings, scripts the
 * site's answers per method and path, makes one or more calls, then compares what came back, what
 * the site recorded and what the settings hold. Values are looked at twice where it matters: raw,
 * to see that they are protected, and decoded, to see that they still read. The last tests run
 * calls on other threads and hold an answer at the site, so the store can change at a known
 * moment.
 */
#include "core/site/site_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/game_folder/client_baseline.h"
#include "core/store/app_state.h"
#include "tests/peers/mock_site.h"
#include "tests/peers/private_network.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

// Before main, while the process has one thread: every thread started later shares it.
[[maybe_unused]] const bool kInPrivateNetwork = enter_private_network();

// The id the scripted site issues. Tests compare against it to tell newly issued credentials from
// ones that were stored before.
constexpr const char kUid[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Protected values start with this in the settings table, so a raw read shows whether a value went
// through the protection without having to decode it.
constexpr const char kMarker[] = "orvanix-protected:v1:";

// A store whose origin is already the mock site's, so no call clears anything for a change.
struct Site {
  // Member order matters: the state is made inside the folder, and the two references below point
  // into the state. Destruction runs the other way, so the state goes before the site and the
  // folder it used.
  TempFolder folder;
  MockSite site;
  std::unique_ptr<AppState> state = make_state(folder.path());
  AppEnvironment& environment = state->environment;
  Connection& db = state->db;

  Site() {
    // The same origin goes to the environment and to the settings row; the two have to agree for
    // the stored credentials to be left alone.
    environment.site_origin = site.origin();
    set("origin", site.origin());
  }

  // Writes the text exactly as given, with no protection. Being a void function it may use
  // ASSERT_TRUE, which a constructor can't; a failure leaves this helper but doesn't stop the test
  // that called it.
  void set(std::string_view key, std::string_view value) {
    ASSERT_TRUE(write_setting(db, key, value));
  }
  void protect(std::string_view key, std::string_view value) {
    ASSERT_TRUE(write_protected_setting(db, environment.protection_key_file, key, value));
  }
  // Gives the raw row. A row holding an empty string comes back as "", so tests can tell it from a
  // row that does not exist, which reads "(absent)".
  std::string stored(std::string_view key) { return read_setting(db, key)->value_or("(absent)"); }
  // Gives the decoded value. Here "(absent)" covers more than a missing row: an empty value and
  // one that can't be decoded with this key read the same way.
  std::string plain(std::string_view key) {
    return read_protected_setting(db, environment.protection_key_file, key)->value_or("(absent)");
  }
  fs::path uid_file() const { return folder.path() / "installation.uid"; }
};

std::string registration(std::string_view uid, std::string_view secret) {
  // In nlohmann's brace syntax a list made up only of pairs that start with a string becomes an
  // object, so this gives {"data":{"installation_uid":…,"installation_secret":…}}.
  return Json{{"data", {{"installation_uid", uid}, {"installation_secret", secret}}}}.dump();
}

std::string tokens(std::string_view access, std::string_view refresh) {
  return Json{{"data", {{"access_token", access}, {"refresh_token", refresh}}}}.dump();
}

// Folds both outcomes into one string so a table needs a single result column. The "value " prefix
// keeps a successful answer from being mistaken for an error sentence.
std::string text_of(const Result<Json>& result) {
  return result ? "value " + result->dump() : result.error().message;
}

// Each request the site got: its target and bearer token ("-" for none).
std::vector<std::string> targets_and_tokens(const MockSite& site) {
  std::vector<std::string> sent;
  for (const auto& request : site.requests()) {
    const auto bearer = header_value(request, "authorization");
    // Seven characters are "Bearer " with its space, so "Bearer a1" becomes "a1". A shorter header
    // value would make substr throw.
    sent.push_back(request.target + " " + (bearer ? bearer->substr(7) : "-"));
  }
  return sent;
}

}  // namespace

TEST(ProtectedSetting, StoredUnderTheKeyAndReadBackPlainOrAbsent) {
  Site s;
  s.protect("refresh_token", "r-secret");
  // The marker alone would not prove much, so the next check also makes sure the secret does not
  // appear anywhere in the stored text.
  EXPECT_TRUE(s.stored("refresh_token").starts_with(kMarker));
  EXPECT_EQ(s.stored("refresh_token").find("r-secret"), std::string::npos);
  EXPECT_EQ(s.plain("refresh_token"), "r-secret");

  // An empty value is stored as an empty string without the marker, and reads back as absent
  // rather than as an empty token.
  s.protect("access_token", "");
  EXPECT_EQ(s.stored("access_token"), "");
  EXPECT_EQ(s.plain("access_token"), "(absent)");

  // An earlier version stored it plain: it still reads.
  s.set("installation_secret", "plain-secret");
  EXPECT_EQ(s.plain("installation_secret"), "plain-secret");

  // Damaged or from another user's key: absent, never the stored text.
  std::string damaged = s.stored("refresh_token");
  // Swaps only the last character, and picks a letter that differs from the one there, so the text
  // is certain to change. The marker at the front stays, so the value is still taken for a
  // protected one.
  damaged.back() = damaged.back() == 'A' ? 'B' : 'A';
  s.set("refresh_token", damaged);
  EXPECT_EQ(s.plain("refresh_token"), "(absent)");
  // A good value is written again first, so the absence checked next can come only from the other
  // key and not from the damage above.
  s.protect("refresh_token", "r2");
  EXPECT_EQ(read_protected_setting(s.db, s.folder.path() / "other.key", "refresh_token")
                ->value_or("(absent)"),
            "(absent)");
}

TEST(InstallationRegistration, RegistersOnlyWithoutBothCredentials) {
  // An empty id or secret counts the same as none at all: either one alone is enough to make the
  // call register again.
  const struct {
    const char* name;
    std::optional<std::string> uid;
    std::optional<std::string> secret;  // stored protected
    bool asks_site;
  } kCases[] = {
      {"fresh store", std::nullopt, std::nullopt, true},
      {"secret emptied", "11111111-2222-3333-4444-555555555555", "", true},
      {"id emptied", "", "old-secret", true},
      {"registered", "11111111-2222-3333-4444-555555555555", "old-secret", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Site s;
    // An unset optional writes no row, which is a different starting point from a row holding an
    // empty string.
    if (c.uid) s.set("installation_uid", *c.uid);
    if (c.secret) s.protect("installation_secret", *c.secret);
    // Scripted for the registered case too, so an unwanted request would be answered normally and
    // show up in the count below.
    s.site.script("POST", "/api/v1/installations/register", {{201, registration(kUid, "s3cret")}});
    ASSERT_TRUE(ensure_installation_registered(*s.state));
    EXPECT_EQ(s.site.requests().size(), c.asks_site ? 1u : 0u);
    if (!c.asks_site) continue;
    // The new pair replaces both halves, including one that was still present: with the id
    // emptied, "old-secret" gives way to "s3cret".
    EXPECT_EQ(s.stored("installation_uid"), kUid);
    EXPECT_TRUE(s.stored("installation_secret").starts_with(kMarker));
    EXPECT_EQ(s.plain("installation_secret"), "s3cret");
    // The id is also written to a file beside the store, as one line with its line break. The
    // secret has no part in that file.
    EXPECT_EQ(read_file(s.uid_file()), std::string(kUid) + "\n");
  }
}

TEST(InstallationRegistration, AnswersWithoutBothCredentialsStoreNothing) {
  // Two sentences tell the failures apart. An answer that is no object, or has no data member,
  // gives the first; a data member that does not yield two non-empty strings gives the second,
  // even when data is itself a string.
  const struct {
    const char* name;
    std::string answer;
    std::string sentence;
  } kCases[] = {
      {"no data", R"({"installation_uid":"a","installation_secret":"b"})",
       "Сайт не выдал данные установки"},
      {"not an object", R"(["data"])", "Сайт не выдал данные установки"},
      {"no secret", R"({"data":{"installation_uid":"a"}})", "Сайт вернул неполные данные"},
      {"empty id", R"({"data":{"installation_uid":"","installation_secret":"b"}})",
       "Сайт вернул неполные данные"},
      {"data not an object", R"({"data":"x"})", "Сайт вернул неполные данные"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Site s;
    // The status is a success, so only the body can be the reason for the refusal.
    s.site.script("POST", "/api/v1/installations/register", {{200, c.answer}});
    const auto registered = ensure_installation_registered(*s.state);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().message, c.sentence);
    // Nothing is stored by halves: in the "empty id" case the secret was usable, yet it is not
    // kept either.
    EXPECT_EQ(s.stored("installation_uid"), "(absent)");
    EXPECT_EQ(s.stored("installation_secret"), "(absent)");
  }
}

TEST(InstallationRegistration, DescribesTheInstallationInOrder) {
  // Facts that can't be read are left out or replaced by a default, and registration still goes
  // ahead. The observed release is a pair of a version and a time or null; text that isn't JSON,
  // or a number in place of the version, drops launcher_version. Codes are matched by case, so
  // "RU" falls back to "en" and "Arena" to "classic".
  const struct {
    const char* name;
    std::vector<std::pair<const char*, std::string>> settings;
    std::string body;
  } kCases[] = {
      {"nothing known", {}, R"({"preset":"classic","locale":"en"})"},
      {"everything known",
       {{"launcher_release_observed", R"(["1.4.0",null])"},
        {"preset_defaults_code", "arena"},
        {"locale", "ru"}},
       R"({"launcher_version":"1.4.0","preset":"arena","locale":"ru"})"},
      {"observed with a time", {{"launcher_release_observed", R"(["1.4.0","1700000000"])"}},
       R"({"launcher_version":"1.4.0","preset":"classic","locale":"en"})"},
      {"observed not JSON, locale in upper case, preset code in upper case",
       {{"launcher_release_observed", "1.4.0"}, {"locale", "RU"}, {"preset_defaults_code", "Arena"}},
       R"({"preset":"classic","locale":"en"})"},
      {"observed pair of the wrong kinds", {{"launcher_release_observed", R"([1,null])"}},
       R"({"preset":"classic","locale":"en"})"},
      {"game folder that does not resolve", {{"game_path", "/nowhere/at/all"}},
       R"({"preset":"classic","locale":"en"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Site s;
    for (const auto& [key, value] : c.settings) s.set(key, value);
    s.site.script("POST", "/api/v1/installations/register", {{200, registration(kUid, "x")}});
    ASSERT_TRUE(ensure_installation_registered(*s.state));
    const auto requests = s.site.requests();
    // Stops the test here if no request went out, since the next line reads the first element.
    ASSERT_EQ(requests.size(), 1u);
    // The body is compared as text, so the order of its members is checked along with their
    // values.
    EXPECT_EQ(requests[0].body, c.body);
  }
}

TEST(InstallationRegistration, ClientVersionComesFromTheGameFolderBaseline) {
  Site s;
  // The canonical path is used both for the setting and for the baseline's root, so the two name
  // the same folder even if the temporary path runs through a symbolic link.
  const fs::path game = make_game_folder(fs::canonical(s.folder.path()) / "game", "");
  s.set("game_path", game.string());
  // A facts object of the caller's keeps its members where they stand.
  Json facts{{"locale", "x"}, {"extra", 1}};
  ClientBaseline baseline;
  baseline.root = game;
  baseline.version = "48.2";
  s.set("official_client_baseline", *serialize_client_baseline(baseline));
  ASSERT_TRUE(add_installation_facts(s.db, s.environment, facts));
  // Members already there are overwritten in place and new ones go to the end: locale stays first
  // but changes from "x" to "en", extra is untouched, then client_version and preset follow.
  EXPECT_EQ(facts.dump(), R"({"locale":"en","extra":1,"client_version":"48.2","preset":"classic"})");

  // A baseline that can't be parsed stops registration with an error before any request, unlike an
  // unreadable observed release, which is just left out.
  s.set("official_client_baseline", "{broken");
  s.site.script("POST", "/api/v1/installations/register", {{200, registration(kUid, "x")}});
  const auto registered = ensure_installation_registered(*s.state);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().message, "Не удалось прочитать базовую версию клиента");
  EXPECT_TRUE(s.site.requests().empty());
}

TEST(SessionTokens, StoredProtectedFromDataOrTheTopLevel) {
  // Once the answer has a data member, tokens beside it are not looked at. The access token is
  // checked and stored before the refresh token, so a bad refresh token still leaves the new
  // access token behind: with "a6" and "r6\n", a6 is kept and the call reports an error. A bad
  // access token stops the call first, so r5 is not stored. Line breaks are refused, as the access
  // token is sent in a header.
  const struct {
    const char* name;
    Json answer;
    std::string access;
    std::string refresh;
    std::string error;
  } kCases[] = {
      {"inside data", Json::parse(tokens("a1", "r1")), "a1", "r1", ""},
      {"top level", {{"access_token", "a2"}, {"refresh_token", "r2"}}, "a2", "r2", ""},
      {"data without tokens hides the top level",
       {{"data", Json::object()}, {"access_token", "a3"}, {"refresh_token", "r3"}}, "(absent)",
       "(absent)", "Сайт вернул неполные данные"},
      {"access token kept without a refresh token", {{"data", {{"access_token", "a4"}}}}, "a4",
       "(absent)", "Сайт вернул неполные данные"},
      {"line break in the access token",
       {{"data", {{"access_token", "a5\r\nX-Injected: 1"}, {"refresh_token", "r5"}}}}, "(absent)",
       "(absent)", "Сайт вернул неполные данные"},
      {"line break in the refresh token",
       {{"data", {{"access_token", "a6"}, {"refresh_token", "r6\n"}}}}, "a6", "(absent)",
       "Сайт вернул неполные данные"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Site s;
    const auto stored = store_session_tokens(s.db, s.environment, c.answer);
    // An empty error column stands for success.
    EXPECT_EQ(stored ? "" : stored.error().message, c.error);
    EXPECT_EQ(s.plain("access_token"), c.access);
    EXPECT_EQ(s.plain("refresh_token"), c.refresh);
  }
}

TEST(AuthorizedRequest, NeedsAnAccessTokenBeforeAnything) {
  Site s;
  // A refresh token alone is not enough: the call asks for a login and does not try to renew.
  s.protect("refresh_token", "r1");
  EXPECT_EQ(text_of(site_authorized_request(*s.state, "PUT", "/api/v1/me", {})),
            "Нужна авторизация");
  // With a token in place the same call gets one step further and is refused for its method, which
  // shows the order of the two checks.
  s.protect("access_token", "a1");
  EXPECT_EQ(text_of(site_authorized_request(*s.state, "PUT", "/api/v1/me", {})),
            "Некорректный метод API");
  EXPECT_TRUE(s.site.requests().empty());
}

// Each case: the answers to the request, then to the renewal; what the call gives; which
// requests went out (target and bearer token); the tokens afterwards.
TEST(AuthorizedRequest, RenewsTheSessionOnceOn401) {
  // The body of a 401 changes the sentence reported: with this message it is the wrong login or
  // password one, while an empty body gives the one asking to log in.
  const std::string kUnauthenticated = R"({"message":"Unauthenticated."})";
  // The mock site goes on giving its last scripted answer, so a single 401 also meets the repeated
  // request. That second 401 goes to the caller as it is: no further renewal is made, and the new
  // tokens a2 and r2 stay stored.
  const struct {
    const char* name;
    std::vector<SiteAnswer> answers;
    std::vector<SiteAnswer> renewals;
    std::optional<std::string> refresh;  // stored refresh token
    std::string result;
    std::vector<std::string> sent;
    std::string access_after;
    std::string refresh_after;
  } kCases[] = {
      {"no renewal needed", {{200, R"({"id":1})"}}, {}, "r1", R"(value {"id":1})",
       {"/api/v1/me a1"}, "a1", "r1"},
      {"renewed and repeated", {{401, kUnauthenticated}, {200, R"({"id":2})"}},
       {{200, tokens("a2", "r2")}}, "r1", R"(value {"id":2})",
       {"/api/v1/me a1", "/api/v1/auth/refresh -", "/api/v1/me a2"}, "a2", "r2"},
      {"a second 401 is the answer", {{401, kUnauthenticated}},
       {{200, tokens("a2", "r2")}}, "r1", "Неверный логин или пароль",
       {"/api/v1/me a1", "/api/v1/auth/refresh -", "/api/v1/me a2"}, "a2", "r2"},
      {"renewal refused ends the session", {{401, ""}}, {{401, kUnauthenticated}}, "r1",
       "Неверный логин или пароль", {"/api/v1/me a1", "/api/v1/auth/refresh -"}, "(absent)",
       "(absent)"},
      {"renewal unanswered keeps the session", {{401, ""}}, {{200, "{}", {}, SiteHold::Close}},
       "r1", "Сайт недоступен", {"/api/v1/me a1", "/api/v1/auth/refresh -"}, "a1", "r1"},
      {"renewal without tokens", {{401, ""}}, {{200, "{}"}}, "r1", "Сайт вернул неполные данные",
       {"/api/v1/me a1", "/api/v1/auth/refresh -"}, "a1", "r1"},
      {"no refresh token", {{401, ""}}, {}, std::nullopt, "Сессия лаунчера не найдена",
       {"/api/v1/me a1"}, "a1", "(absent)"},
      {"403 is not renewed", {{403, ""}}, {}, "r1", "Нужно войти в аккаунт", {"/api/v1/me a1"},
       "a1", "r1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Site s;
    s.protect("access_token", "a1");
    if (c.refresh) s.protect("refresh_token", *c.refresh);
    s.site.script("GET", "/api/v1/me", c.answers);
    s.site.script("POST", "/api/v1/auth/refresh", c.renewals);
    EXPECT_EQ(text_of(site_authorized_request(*s.state, "GET", "/api/v1/me", {})),
              c.result);
    // Runs only for renewals that were really sent. The case without a refresh token sends none,
    // so the empty optional is not read.
    for (const auto& request : s.site.requests_for("/api/v1/auth/refresh")) {
      EXPECT_EQ(request.body, R"({"refresh_token":")" + *c.refresh + R"("})");
    }
    // A renewal shows as "-": it carries its refresh token in the body and no bearer token, as the
    // access token was just refused.
    EXPECT_EQ(targets_and_tokens(s.site), c.sent);
    EXPECT_EQ(s.plain("access_token"), c.access_after);
    EXPECT_EQ(s.plain("refresh_token"), c.refresh_after);
  }
}

// A renewal the site could not serve says nothing about the refresh token: the next call renews
// with it. Only a refusal of the token signs out.
TEST(AuthorizedRequest, OnlyARefusedRefreshTokenEndsTheSession) {
  // A renewal answered 401, 403 or 422 clears both tokens. With 500, 503, 429 or a closed
  // connection both stay as they were, and the caller gets the renewal's error rather than the
  // first 401.
  const struct {
    const char* name;
    SiteAnswer renewal;
    std::string result;
    bool signed_out;
  } kCases[] = {
      {"server error", {500, R"({"message":"Server Error"})"}, "Server Error", false},
      {"unavailable", {503, ""}, "Сайт не смог выполнить запрос. Попробуйте ещё раз.", false},
      {"too many requests", {429, ""}, "Сайт ответил 429", false},
      {"no answer", {200, "", {}, SiteHold::Close}, "Сайт недоступен", false},
      {"not accepted", {401, ""}, "Нужно войти в аккаунт", true},
      {"forbidden", {403, ""}, "Нужно войти в аккаунт", true},
      {"invalid token", {422, R"({"message":"The refresh token is invalid."})"},
       "The refresh token is invalid.", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Site s;
    s.protect("access_token", "a1");
    s.protect("refresh_token", "r1");
    // The first call uses up one 401. If the session is kept, the second call meets the other 401,
    // renews and gets the 200 on its repeat.
    s.site.script("GET", "/api/v1/me", {{401, ""}, {401, ""}, {200, R"({"id":1})"}});
    // The second renewal answer is there for the second call only. Signed-out cases leave it
    // unused.
    s.site.script("POST", "/api/v1/auth/refresh", {c.renewal, {200, tokens("a2", "r2")}});
    EXPECT_EQ(text_of(site_authorized_request(*s.state, "GET", "/api/v1/me", {})), c.result);
    EXPECT_EQ(s.plain("access_token"), c.signed_out ? "(absent)" : "a1");
    EXPECT_EQ(s.plain("refresh_token"), c.signed_out ? "(absent)" : "r1");
    if (c.signed_out) continue;
    // This call starts again from a1 and r1, which shows that the failed renewal left both fit for
    // use.
    EXPECT_EQ(text_of(site_authorized_request(*s.state, "GET", "/api/v1/me", {})),
              R"(value {"id":1})");
    EXPECT_EQ(s.plain("access_token"), "a2");
    EXPECT_EQ(s.plain("refresh_token"), "r2");
  }
}

TEST(AuthorizedRequest, APlainTokenOfAnEarlierVersionIsSentAndStoredProtectedWhenRenewed) {
  Site s;
  // Written raw, so both rows lack the marker, as with a value kept before protection.
  s.set("access_token", "plain-a");
  s.set("refresh_token", "plain-r");
  s.site.script("GET", "/api/v1/me", {{401, ""}, {200, "{}"}});
  s.site.script("POST", "/api/v1/auth/refresh", {{200, tokens("a2", "r2")}});
  ASSERT_TRUE(site_authorized_request(*s.state, "GET", "/api/v1/me", {}));
  const auto requests = s.site.requests();
  // The refused request, the renewal and the repeated request.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(header_value(requests[0], "authorization"), "Bearer plain-a");
  EXPECT_EQ(requests[1].body, R"({"refresh_token":"plain-r"})");
  // Reading the plain tokens did not convert them; the renewal did, by storing the new pair under
  // the key.
  EXPECT_TRUE(s.stored("access_token").starts_with(kMarker));
  EXPECT_TRUE(s.stored("refresh_token").starts_with(kMarker));
}

// The store is not held while the site answers, so another call may renew the session or a login
// may begin a new one meanwhile. Each case: the answers, the request held until the tokens have
// been replaced as another call would, and what must stand afterwards.
TEST(AuthorizedRequest, ASessionChangedMeanwhileIsNeitherRenewedTwiceNorEnded) {
  const std::string kUnauthenticated = R"({"message":"Unauthenticated."})";
  // In the first case the refused request carried a1 but the store now holds a3, so the call
  // repeats with a3 and sends no renewal. In the second the renewal itself is refused while a3 and
  // r3 arrive: the caller gets that refusal, and the newer tokens are not cleared.
  const struct {
    const char* name;
    std::vector<SiteAnswer> answers;
    std::vector<SiteAnswer> renewals;
    std::string held;  // the target whose first answer waits
    std::string result;
    std::vector<std::string> sent;
  } kCases[] = {
      {"renewed by another call: repeated with its token",
       {{401, kUnauthenticated, {}, SiteHold::Release}, {200, R"({"id":2})"}}, {},
       "/api/v1/me", R"(value {"id":2})", {"/api/v1/me a1", "/api/v1/me a3"}},
      {"a refused renewal leaves the newer session",
       {{401, kUnauthenticated}}, {{401, kUnauthenticated, {}, SiteHold::Release}},
       "/api/v1/auth/refresh", "Неверный логин или пароль",
       {"/api/v1/me a1", "/api/v1/auth/refresh -"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Site s;
    s.protect("access_token", "a1");
    s.protect("refresh_token", "r1");
    s.site.script("GET", "/api/v1/me", c.answers);
    s.site.script("POST", "/api/v1/auth/refresh", c.renewals);
    // Written by the other thread and read only after join, so it needs no lock.
    std::string result;
    std::thread caller(
        [&] { result = text_of(site_authorized_request(*s.state, "GET", "/api/v1/me", {})); });
    // Once the held request is recorded, the call has already read the old tokens, so the
    // replacement below comes after that. A failure here must not leave the test early: destroying
    // a thread that was not joined ends the process.
    EXPECT_TRUE(wait_until([&] { return !s.site.requests_for(c.held).empty(); }));
    {
      // Holding the database over both writes keeps the call from seeing a3 beside r1. The scope
      // ends before the site is released, as the call needs the store to go on.
      const DatabaseGuard guard = wait_for_database(*s.state);
      s.protect("access_token", "a3");
      s.protect("refresh_token", "r3");
    }
    // Has to come before join, which would otherwise wait for a call that is itself waiting for
    // the held answer.
    s.site.release();
    caller.join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(targets_and_tokens(s.site), c.sent);
    EXPECT_EQ(s.plain("access_token"), "a3");
    EXPECT_EQ(s.plain("refresh_token"), "r3");
  }
}

// Two calls refused with the same expired token at once: the second waits for the first one's
// renewal and repeats its request with the token that brought, so the site sees one renewal (a
// second would present a refresh token the first had already used up).
TEST(AuthorizedRequest, TwoCallsRefusedWithTheSameTokenRenewTheSessionOnce) {
  const std::string kUnauthenticated = R"({"message":"Unauthenticated."})";
  TempFolder folder;
  // Connections are served side by side, so one call's held renewal doesn't keep the other call's
  // request from being answered.
  MockSite site(8000, SiteConnections::SideBySide);
  std::unique_ptr<AppState> state = make_state(folder.path());
  // The two calls reach the store at the same moment: its retry pauses wait as they do in the
  // launcher, or the second would be refused as busy after eight tries in no time.
  state->environment.clock.pause = [](std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
  };
  state->environment.site_origin = site.origin();
  const fs::path& key_file = state->environment.protection_key_file;
  ASSERT_TRUE(write_setting(state->db, "origin", site.origin()));
  ASSERT_TRUE(write_protected_setting(state->db, key_file, "access_token", "a1"));
  ASSERT_TRUE(write_protected_setting(state->db, key_file, "refresh_token", "r1"));
  // The first two requests, one from each call, are refused. Both repeats then get the 200, since
  // the last answer is given again.
  site.script("GET", "/api/v1/me",
              {{401, kUnauthenticated}, {401, kUnauthenticated}, {200, R"({"id":1})"}});
  // Only the first renewal succeeds. A second one would be refused and sign the session out, so it
  // would show in the results and tokens as well as in the request list.
  site.script("POST", "/api/v1/auth/refresh",
              {{200, tokens("a2", "r2"), {}, SiteHold::Release}, {401, kUnauthenticated}});

  std::string results[2];
  std::vector<std::thread> callers;
  for (std::string& result : results) {
    // The capture refers to the array element itself, not to the loop variable, so each thread
    // keeps its own valid place to write after the loop moves on.
    callers.emplace_back(
        [&] { result = text_of(site_authorized_request(*state, "GET", "/api/v1/me", {})); });
  }
  // The renewal is held until both calls have been refused.
  EXPECT_TRUE(wait_until([&] {
    return site.requests_for("/api/v1/me").size() == 2 &&
           !site.requests_for("/api/v1/auth/refresh").empty();
  }));
  site.release();
  for (std::thread& caller : callers) caller.join();

  EXPECT_EQ(results[0], R"(value {"id":1})");
  EXPECT_EQ(results[1], R"(value {"id":1})");
  std::vector<std::string> sent = targets_and_tokens(site);
  // The order in which two threads' requests arrive is not fixed, so the list is sorted before
  // comparing.
  std::sort(sent.begin(), sent.end());
  // Five requests: two refused with a1, one renewal, two repeated with a2.
  EXPECT_EQ(sent, (std::vector<std::string>{"/api/v1/auth/refresh -", "/api/v1/me a1",
                                            "/api/v1/me a1", "/api/v1/me a2", "/api/v1/me a2"}));
  EXPECT_EQ(read_protected_setting(state->db, key_file, "access_token")->value_or(""), "a2");
  EXPECT_EQ(read_protected_setting(state->db, key_file, "refresh_token")->value_or(""), "r2");
}
