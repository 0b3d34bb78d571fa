/*
 * Runs the account commands from the page's call to the text the page gets, against a mock site
 * and a store that each launcher has to itself. A test scripts the site's answers by method and
 * path, fills the store through set, protect and register_installation, and makes the call. It
 * then compares the answer, the requests the site received and what the store keeps. The last
 * tests look across commands: secrets must stay out of answers, the journal and plain settings,
 * and the store must be free while the site is answering.
 */
#include "app/commands/account.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/dispatcher.h"
#include "core/site/site_session.h"
#include "core/store/app_state.h"
#include "tests/app/commands/launcher_fixture.h"
#include "tests/peers/mock_site.h"
#include "tests/peers/private_network.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// Before main, while the process has one thread: every thread started later shares it.
[[maybe_unused]] const bool kInPrivateNetwork = enter_private_network();

// Two identities, so that a test which registers anew can tell the new credentials from the old
// ones in a request.
constexpr const char kUid1[] = "11111111-2222-3333-4444-555555555555";
constexpr const char kUid2[] = "66666666-7777-8888-9999-aaaaaaaaaaaa";
constexpr const char kRegister[] = "/api/v1/installations/register";
constexpr const char kLogin[] = "/api/v1/auth/login";
// With status 403 this is the site's way of saying it does not know the installation;
// account_login answers it by registering again.
constexpr const char kNotFound[] = R"({"message":"Unknown installation credentials."})";

std::string registration(std::string_view uid, std::string_view secret) {
  // Gives {"data":{"installation_uid":...,"installation_secret":...}}, the body a successful
  // registration needs; an answer without these two is refused by prepare_installation.
  return Json{{"data", {{"installation_uid", uid}, {"installation_secret", secret}}}}.dump();
}

// The launcher over a store of its own, its site and its built-in site the mock site.
struct SiteLauncher : Launcher {
  // As a member of the derived struct the site starts after the launcher's store and stops before
  // it goes away.
  MockSite site;

  SiteLauncher() {
    // Both origins lead to the mock site by default; a test that cares which one is asked changes
    // one of them.
    state->environment.site_origin = site.origin();
    state->environment.builtin_site_origin = site.origin();
  }

  void protect(std::string_view key, std::string_view value) {
    // An ASSERT leaves just this helper, so after a failed write the test itself goes on.
    ASSERT_TRUE(write_protected_setting(state->db, state->environment.protection_key_file, key, value));
  }
  std::string plain(std::string_view key) {
    // Reads through the protection key. The text "(absent)" stands for a key that is not in the
    // store, which keeps it apart from an empty value.
    return read_protected_setting(state->db, state->environment.protection_key_file, key)
        ->value_or("(absent)");
  }
  std::string stored(std::string_view key) {
    // Reads the setting as it lies in the store, without the protection key; the logout test uses
    // it to see that a token was overwritten with an empty text.
    return read_setting(state->db, key)->value_or("(absent)");
  }
  void register_installation(std::string_view uid, std::string_view secret) {
    set("origin", site.origin());
    set("installation_uid", uid);
    // With the origin, the identity and the secret in place, account_login goes straight to the
    // login request instead of registering first.
    protect("installation_secret", secret);
  }
};

}  // namespace

// The store starts empty, so the login has to fetch an identity before it can send one. The name
// is trimmed, while the password goes out with its blanks.
TEST(AccountLogin, RegistersFirstThenLogsInAndKeepsTheTokensFromThePage) {
  SiteLauncher l;
  l.site.script("POST", kRegister, {{201, registration(kUid1, "sec-1")}});
  l.site.script("POST", kLogin,
                {{200, R"({"data":{"user":{"id":7},"access_token":"acc-1","refresh_token":"ref-1"},"message":"ok"})"}});
  // Just the two tokens are taken out: the user and the message beside "data" reach the page as
  // the site sent them.
  EXPECT_EQ(l.call("account_login", {{"loginName", "  neo \n"}, {"password", " p w "}}),
            R"({"data":{"user":{"id":7}},"message":"ok"})");
  const auto logins = l.site.requests_for(kLogin);
  ASSERT_EQ(logins.size(), 1u);
  // The identity in the body is the one handed out a moment earlier, which shows that registration
  // came first.
  EXPECT_EQ(logins[0].body, std::string(R"({"login":"neo","password":" p w ","installation_uid":")") +
                                kUid1 + R"(","installation_secret":"sec-1"})");
  EXPECT_FALSE(header_value(logins[0], "authorization"));
  EXPECT_EQ(l.plain("access_token"), "acc-1");
  EXPECT_EQ(l.plain("refresh_token"), "ref-1");
}

// A login refused because the installation is unknown leads to one new registration and one more
// login. If that fails too, its refusal is the answer, so the command cannot go round in circles.
TEST(AccountLogin, AnInstallationTheSiteForgotIsRegisteredAnewOnce) {
  const struct {
    const char* name;
    // The site repeats its last answer when the list runs out: the row with a single 403 gets it
    // for both logins.
    std::vector<SiteAnswer> logins;
    std::string answer;
    std::size_t registrations;
    std::size_t login_requests;
  } kCases[] = {
      {"second login passes",
       {{403, kNotFound}, {200, R"({"access_token":"a","refresh_token":"r","user":1})"}},
       R"({"user":1})", 1, 2},
      {"second refusal is the answer", {{403, kNotFound}}, "Установка лаунчера не найдена на этом сайте",
       1, 2},
      {"other refusals are not retried", {{422, R"({"message":"Неверный логин"})"}},
       "Неверный логин", 0, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SiteLauncher l;
    // The store begins with the first identity and the site hands out the second, so the body of
    // the repeated login shows which one was used.
    l.register_installation(kUid1, "sec-1");
    l.site.script("POST", kRegister, {{201, registration(kUid2, "sec-2")}});
    l.site.script("POST", kLogin, c.logins);
    EXPECT_EQ(l.call("account_login", {{"loginName", " neo"}, {"password", "pw"}}), c.answer);
    EXPECT_EQ(l.site.requests_for(kRegister).size(), c.registrations);
    const auto logins = l.site.requests_for(kLogin);
    ASSERT_EQ(logins.size(), c.login_requests);
    // The retry must carry the new identity and secret together, and the identity's file must have
    // followed the store.
    if (c.login_requests == 2) {
      EXPECT_EQ(logins[1].body, std::string(R"({"login":"neo","password":"pw","installation_uid":")") +
                                    kUid2 + R"(","installation_secret":"sec-2"})");
      EXPECT_EQ(read_file(l.folder.path() / "installation.uid"), std::string(kUid2) + "\n");
    }
  }
}

TEST(AccountRegister, SendsTheFormTrimmedAndStoresTheSession) {
  SiteLauncher l;
  l.register_installation(kUid1, "sec-1");
  // The first call is accepted and the second is told that the installation is unknown.
  l.site.script("POST", "/api/v1/auth/register",
                {{201, R"({"data":{"access_token":"a","refresh_token":"r"}})"}, {403, kNotFound}});
  const Json form{{"loginName", " neo "}, {"email", " n@x.test "}, {"password", " a "},
                  {"passwordConfirmation", " b "}};
  EXPECT_EQ(l.call("account_register", form), R"({"data":{}})");
  const auto sent = l.site.requests_for("/api/v1/auth/register");
  ASSERT_EQ(sent.size(), 1u);
  // The password and its confirmation differ and keep their blanks: the command passes both on and
  // leaves the comparison to the site.
  EXPECT_EQ(sent[0].body, std::string(R"({"name":"neo","email":"n@x.test","password":" a ",)") +
                              R"("password_confirmation":" b ","installation_uid":")" + kUid1 +
                              R"(","installation_secret":"sec-1"})");
  EXPECT_EQ(l.plain("access_token"), "a");
  // No second registration when the site does not know the installation here.
  EXPECT_EQ(l.call("account_register", form), "Установка лаунчера не найдена на этом сайте");
  // Unlike a login, creating an account does not register the installation again after that
  // refusal.
  EXPECT_TRUE(l.site.requests_for(kRegister).empty());
}

TEST(AccountPasswordReset, PostsTheTrimmedEmailWithoutRegistering) {
  SiteLauncher l;
  l.site.script("POST", "/api/v1/auth/forgot-password", {{200, R"({"status":"sent"})"}});
  EXPECT_EQ(l.call("account_password_reset", {{"email", "\tn@x.test "}}), R"({"status":"sent"})");
  // All requests are counted, not just those for this path, so a registration sent on the way
  // would fail the size check.
  const auto requests = l.site.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"email":"n@x.test"})");
}

// The answer is null and both tokens end up empty, whether the site accepts, refuses with 500 or
// closes the connection.
TEST(AccountLogout, EndsTheSessionWhateverTheSiteSays) {
  const struct {
    const char* name;
    std::optional<std::string> stored_token;  // protected; nothing: the key is not in the store
    SiteAnswer answer;
    // A "-" is a request without the header, while an empty list means that no request was sent.
    // That separates an empty stored token, which still tells the site, from a key that was not
    // there.
    std::vector<std::string> authorization;  // of the requests sent
  } kCases[] = {
      {"logged in", "acc-1", {204, ""}, {"Bearer acc-1"}},
      {"site refuses", "acc-1", {500, ""}, {"Bearer acc-1"}},
      {"site unreachable", "acc-1", {200, "", {}, SiteHold::Close}, {"Bearer acc-1"}},
      {"empty token still tells the site", "", {204, ""}, {"-"}},
      {"never logged in", std::nullopt, {204, ""}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SiteLauncher l;
    l.set("origin", l.site.origin());
    if (c.stored_token) l.protect("access_token", *c.stored_token);
    // Stored in every row, even the one without an access token, so that clearing it is tested
    // there too.
    l.protect("refresh_token", "ref-1");
    l.site.script("POST", "/api/v1/auth/logout", {c.answer});
    EXPECT_EQ(l.call("account_logout", Json::object()), "null");
    std::vector<std::string> authorization;
    for (const auto& request : l.site.requests()) {
      EXPECT_EQ(request.body, "{}");
      authorization.push_back(header_value(request, "authorization").value_or("-"));
    }
    EXPECT_EQ(authorization, c.authorization);
    // The keys are set to an empty text rather than removed; a removed one would read "(absent)".
    EXPECT_EQ(l.stored("access_token"), "");
    EXPECT_EQ(l.stored("refresh_token"), "");
  }
}

// A refused path must be turned down while another caller holds the store, so the check cannot
// depend on the store or the session. An accepted path gets as far as the store and finds it busy,
// which is how this test recognizes it.
TEST(AccountCall, PathRulesComeBeforeTheStoreAndTheSession) {
  const struct {
    const char* name;
    const char* command;
    // "/api/v1/" has 8 characters, so 4088 more make 4096, the longest path accepted, and 4089
    // make 4097, which is refused.
    std::string path;
    // Two dots are refused anywhere in the path, also inside a name or written as %2e in either
    // case. Manifests are open to public_call but not to account_call.
    bool allowed;
  } kCases[] = {
      {"plain path", "account_call", "/api/v1/me", true},
      {"the root itself", "account_call", "/api/v1/", true},
      {"query kept", "public_call", "/api/v1/players?q=a%20b", true},
      {"manifest", "public_call", "/manifests/classic.json", true},
      {"bare manifests", "public_call", "/manifests", false},
      {"manifests need no session but not with it", "account_call", "/manifests/x", false},
      {"other version", "account_call", "/api/v2/me", false},
      {"short", "account_call", "/api/v1", false},
      {"dot dot", "account_call", "/api/v1/../admin", false},
      {"dot dot inside a name", "public_call", "/api/v1/a..b", false},
      {"encoded dot dot", "account_call", "/api/v1/%2e%2E/admin", false},
      {"half encoded", "public_call", "/manifests/.%2e/x", false},
      {"blank", "public_call", "/api/v1/a b", false},
      {"line break", "account_call", "/api/v1/a\r\nX: 1", false},
      {"not ASCII", "public_call", "/api/v1/\xD0\xB6", false},
      {"longest", "public_call", "/api/v1/" + std::string(4088, 'a'), true},
      {"too long", "public_call", "/api/v1/" + std::string(4089, 'a'), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SiteLauncher l;
    Json arguments{{"path", c.path}};
    // account_call also needs a method; GET is one it takes, so the path alone decides the answer.
    if (std::string_view(c.command) == "account_call") arguments["method"] = "GET";
    const std::string answer = l.call_while_store_is_held(c.command, arguments);
    EXPECT_EQ(answer, c.allowed ? "База лаунчера занята" : "Некорректный адрес API");
  }
}

TEST(AccountCall, SendsTheSessionAndOnlyTheBodyGiven) {
  SiteLauncher l;
  // Without a token the same PUT is refused for the missing session; once a token is stored it is
  // refused for the method. The session is therefore checked first.
  EXPECT_EQ(l.call("account_call", {{"method", "PUT"}, {"path", "/api/v1/me"}, {"body", nullptr}}),
            "Нужна авторизация");
  l.set("origin", l.site.origin());
  l.protect("access_token", "acc-1");
  EXPECT_EQ(l.call("account_call", {{"method", "PUT"}, {"path", "/api/v1/me"}}),
            "Некорректный метод API");
  // One scripted answer serves both calls for this path below.
  l.site.script("POST", "/api/v1/friends", {{201, R"({"ok":true})"}});
  l.site.script("POST", "/api/v1/auth/refresh",
                {{200, R"({"access_token":"leak-a","refresh_token":"leak-r","x":1})"}});
  // A null body counts as no body, and the request's bytes are compared further down to prove it.
  EXPECT_EQ(l.call("account_call", {{"method", "POST"}, {"path", "/api/v1/friends"}, {"body", nullptr}}),
            R"({"ok":true})");
  EXPECT_EQ(l.call("account_call",
                   {{"method", "POST"}, {"path", "/api/v1/friends"}, {"body", {{"public_id", "u7"}}}}),
            R"({"ok":true})");
  // A page that asks for new tokens itself gets none of them.
  EXPECT_EQ(l.call("account_call", {{"method", "POST"}, {"path", "/api/v1/auth/refresh"}, {"body", Json::object()}}),
            R"({"x":1})");
  const auto sent = l.site.requests_for("/api/v1/friends");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes,
            "POST /api/v1/friends HTTP/1.1\r\nHost: 127.0.0.1:8000\r\nAuthorization: Bearer acc-1\r\n"
            "Accept: application/json\r\n\r\n");
  EXPECT_EQ(sent[1].body, R"({"public_id":"u7"})");
  EXPECT_EQ(header_value(sent[1], "content-type"), "application/json");
}

TEST(PublicCall, SendsNoSession) {
  SiteLauncher l;
  l.set("origin", l.site.origin());
  // The token is there on purpose: without one stored, a missing header would prove nothing.
  l.protect("access_token", "acc-1");
  l.site.script("GET", "/manifests/classic.json", {{200, R"({"b":1,"a":2})"}});
  // The members come back in the site's order, "b" before "a", not sorted by name.
  EXPECT_EQ(l.call("public_call", {{"path", "/manifests/classic.json"}}), R"({"b":1,"a":2})");
  const auto requests = l.site.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(header_value(requests[0], "authorization"));
  // Nothing is scripted for this path, and the page gets the launcher's own text for a page that
  // does not exist.
  EXPECT_EQ(l.call("public_call", {{"path", "/api/v1/nothing"}}),
            "Запрошенная страница сайта не найдена");
}

TEST(PrepareInstallation, RegistersOnceAndAnswersTheOrigin) {
  {
    // The block ends this launcher and its mock site before the next pair starts.
    SiteLauncher refused;
    // A success status is not enough: without the identity and the secret in the body the command
    // refuses.
    refused.site.script("POST", kRegister, {{200, R"({"ok":true})"}});
    EXPECT_EQ(refused.call("prepare_installation", Json::object()),
              "Сайт не выдал данные установки");
  }
  SiteLauncher l;
  l.site.script("POST", kRegister, {{201, registration(kUid1, "sec-1")}});
  // The answer is JSON text, so the expected origin needs the quotes that dump() adds.
  const std::string origin = Json(l.site.origin()).dump();
  EXPECT_EQ(l.call("prepare_installation", Json::object()), origin);
  // The second call finds the identity in the store; the count below stays at one registration.
  EXPECT_EQ(l.call("prepare_installation", Json::object()), origin);
  EXPECT_EQ(l.site.requests_for(kRegister).size(), 1u);
  EXPECT_EQ(read_file(l.folder.path() / "installation.uid"), std::string(kUid1) + "\n");
}

// A login belongs to the site that issued it, so the tokens and the identity are dropped when the
// stored origin is another one or there is none. Blanks around the stored text and a slash at its
// end do not make it another site.
TEST(SetSiteOrigin, AnotherOrNoStoredOriginEndsTheLogin) {
  const struct {
    const char* name;
    std::optional<std::string> stored_origin;
    bool clears;
  } kCases[] = {
      {"fresh store", std::nullopt, true},
      {"another site", "http://localhost:8080", true},
      {"same with a slash and blanks", " http://127.0.0.1:8000/ ", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SiteLauncher l;
    if (c.stored_origin) l.set("origin", *c.stored_origin);
    l.set("installation_uid", kUid1);
    // The identity lives in a setting and in a file; both are set up so that clearing can be seen
    // in both.
    write_file(l.folder.path() / "installation.uid", std::string(kUid1) + "\n");
    l.protect("installation_secret", "sec-1");
    l.protect("access_token", "acc-1");
    // The page's choice does not select the site: "anything" is accepted, and the store keeps
    // "production" and the configured origin.
    EXPECT_EQ(l.call("set_site_origin", {{"choice", "anything"}}), Json(l.site.origin()).dump());
    EXPECT_EQ(l.stored("origin"), l.site.origin());
    EXPECT_EQ(l.stored("origin_choice"), "production");
    EXPECT_EQ(l.plain("access_token"), c.clears ? "(absent)" : "acc-1");
    EXPECT_EQ(l.stored("installation_uid"), c.clears ? "" : kUid1);
    EXPECT_EQ(fs::exists(l.folder.path() / "installation.uid"), !c.clears);
    // Called again, the origin is the stored one: nothing more is cleared.
    l.protect("access_token", "acc-2");
    // A token stored after the switch must survive a repeated call, or choosing the same site
    // again would log the user out.
    EXPECT_EQ(l.call("set_site_origin", {{"choice", "anything"}}), Json(l.site.origin()).dump());
    EXPECT_EQ(l.plain("access_token"), "acc-2");
  }
  SiteLauncher refused;
  refused.state->environment.site_origin = "http://localhost:3000";
  EXPECT_EQ(refused.call("set_site_origin", {{"choice", "production"}}),
            "Адрес сайта может быть локальным (localhost, 127.0.0.1 или *.test) или orvanix.net");
  // The address is checked before anything is written, so a refused one leaves no choice behind.
  EXPECT_EQ(refused.stored("origin_choice"), "(absent)");
}

TEST(MachineIpCommand, AsksTheBuiltInSiteFromTheTaskPool) {
  SiteLauncher l;
  // The two origins differ here, so an answer from the mock site shows that the built-in one was
  // asked.
  l.state->environment.site_origin = "http://localhost:8080";  // not asked
  l.site.script("GET", "/api/v1/ip", {{200, R"({"ip":"192.0.2.4"})"}});
  EXPECT_EQ(l.call("machine_ip", Json::object()), R"("192.0.2.4")");
  EXPECT_EQ(l.site.requests().size(), 1u);
}

// Every account road, with a site that echoes the secrets it was sent; afterwards no secret is
// in an answer the page got, in the journal or other tables, or in any setting in plain text.
TEST(AccountSecrets, NeverReachAnAnswerTheJournalOrAPlainSetting) {
  // Each secret is a text of its own, so the one named in a failure tells which step let it out.
  const std::vector<std::string> kSecrets = {"SEC-installation-1", "SEC-installation-2",
                                             "ACC-token-1",        "REF-token-1",
                                             "ACC-token-2",        "REF-token-2"};
  SiteLauncher l;
  // Puts the secret both into the message and into the list of errors, so a refusal that quotes
  // either part would show it.
  const auto echo = [](std::string_view secret) {
    return Json{{"message", "rejected " + std::string(secret)},
                {"errors", {{"x", {std::string(secret)}}}}}
        .dump();
  };
  l.site.script("POST", kRegister,
                {{201, registration(kUid1, kSecrets[0])}, {201, registration(kUid2, kSecrets[1])}});
  // The first login uses up two answers: the 403 makes the launcher register again and receive the
  // second secret, and the 422 then ends the call. The second login gets the 200 with the first
  // pair of tokens.
  l.site.script("POST", kLogin,
                {{403, R"({"message":"installation credentials for SEC-installation-1"})"},
                 {422, echo(kSecrets[1])},
                 {200, Json{{"data", {{"access_token", kSecrets[2]}, {"refresh_token", kSecrets[3]}}}}.dump()}});
  // The first 401 leads to a renewal and a repeated request, which gets the 400. The 401 of the
  // next call leads to a renewal that is refused, and that ends the session.
  l.site.script("GET", "/api/v1/me",
                {{401, echo(kSecrets[2])}, {400, echo(kSecrets[4])}, {401, ""}});
  l.site.script("POST", "/api/v1/auth/refresh",
                {{200, Json{{"access_token", kSecrets[4]}, {"refresh_token", kSecrets[5]}}.dump()},
                 {401, echo(kSecrets[5])}});
  l.site.script("POST", "/api/v1/auth/logout", {{500, echo(kSecrets[4])}});

  std::vector<std::string> answers;
  const Json login{{"loginName", "neo"}, {"password", "pw"}};
  const Json me{{"method", "GET"}, {"path", "/api/v1/me"}};
  answers.push_back(l.call("prepare_installation", Json::object()));
  answers.push_back(l.call("account_login", login));  // unknown installation, then refused
  answers.push_back(l.call("account_login", login));
  answers.push_back(l.call("account_call", me));  // renewed, then refused with an echo
  answers.push_back(l.call("account_call", me));  // renewal refused: logged out
  answers.push_back(l.call("account_logout", Json::object()));
  answers.push_back(l.call("account_call", me));
  // Checked so that the search below is known to have run over the intended steps: a login that
  // passed, a refusal after a renewal and a lost session.
  EXPECT_EQ(answers[2], R"({"data":{}})");
  EXPECT_EQ(answers[3], "Сайт ответил 400");
  EXPECT_EQ(answers[4], "Нужно войти в аккаунт");

  std::vector<std::string> kept;
  // The settings are read as they lie in the table, so a secret written without protection would
  // appear here next to its key.
  for (const char* sql :
       {"SELECT level || ' ' || message FROM logs", "SELECT coalesce(error, '') FROM jobs",
        "SELECT body FROM telemetry_outbox", "SELECT key || '=' || value FROM settings"}) {
    Statement rows(l.state->db, sql);
    while (rows.step() == Statement::Step::Row) kept.push_back(rows.column_text(0).value_or(""));
  }
  for (const std::string& secret : kSecrets) {
    SCOPED_TRACE(secret);
    // Looks for the secret anywhere in the text, so one quoted in the middle of a message counts
    // as well.
    for (const std::string& answer : answers) EXPECT_EQ(answer.find(secret), std::string::npos) << answer;
    for (const std::string& row : kept) EXPECT_EQ(row.find(secret), std::string::npos) << row;
  }
}

// Each row: one site answer and what the page gets from it. The store holds the installation's
// secret and a session; the site repeats those, the tokens it hands out and the password back,
// ahead of "data", deep inside it, or in a refusal's message.
TEST(AccountSecrets, NoSiteAnswerShowsThePageASecret) {
  // The passwords are listed too: a site may repeat what the form sent, not just what the store
  // holds.
  const std::vector<std::string> kSecrets = {"SEC-inst-1", "ACC-old", "REF-old", "ACC-new",
                                             "REF-new",    "PW-hunter2", "PW-confirm"};
  const Json kLoginForm{{"loginName", "neo"}, {"password", "PW-hunter2"}};
  const Json kRegisterForm{{"loginName", "neo"}, {"email", "n@x.test"}, {"password", "PW-hunter2"},
                           {"passwordConfirmation", "PW-confirm"}};
  const Json kMe{{"method", "GET"}, {"path", "/api/v1/me"}};
  // What holds a secret is dropped and its neighbours stay: "meta":["REF-new",{"k":"ACC-new"},3]
  // becomes [{},3], and of two links the one with a token in its address goes. A member named
  // refresh_token goes by its name, even when its value, such as REF-x, is none of the known ones.
  // A refusal that quotes a secret is replaced by a general text.
  const struct {
    const char* name;
    const char* command;
    Json arguments;
    std::string target;
    SiteAnswer answer;
    std::string page;    // the answer the page gets
    // ACC-new just where the login or the new account succeeded. A token with a line break in it
    // refuses the whole answer, and the old session stays.
    std::string access;  // the access token stored afterwards
  } kCases[] = {
      {"tokens ahead of data", "account_login", kLoginForm, kLogin,
       {200, R"({"access_token":"ACC-new","refresh_token":"REF-new","data":{"user":{"id":7},)"
             R"("access_token":"ACC-new","refresh_token":"REF-new"}})"},
       R"({"data":{"user":{"id":7}}})", "ACC-new"},
      {"tokens nested", "account_register", kRegisterForm, "/api/v1/auth/register",
       {201, R"({"data":{"access_token":"ACC-new","refresh_token":"REF-new",)"
             R"("user":{"name":"neo","session":"ACC-new"},"meta":["REF-new",{"k":"ACC-new"},3]},)"
             R"("links":{"self":"https://x.test/me?t=REF-new","home":"https://x.test/"}})"},
       R"({"data":{"user":{"name":"neo"},"meta":[{},3]},"links":{"home":"https://x.test/"}})",
       "ACC-new"},
      {"password echoed in a 422", "account_login", kLoginForm, kLogin,
       {422, R"({"message":"wrong password PW-hunter2"})"}, "Проверьте введённые данные", "ACC-old"},
      {"confirmation echoed in a 422", "account_register", kRegisterForm, "/api/v1/auth/register",
       {422, R"({"errors":{"password":["PW-confirm does not match"]}})"},
       "Проверьте введённые данные", "ACC-old"},
      {"installation secret echoed", "account_call", kMe, "/api/v1/me",
       {422, R"({"message":"installation SEC-inst-1 is blocked"})"}, "Проверьте введённые данные",
       "ACC-old"},
      {"stored session echoed", "account_call", kMe, "/api/v1/me",
       {200, R"({"me":{"id":1,"refresh":"REF-old","access":"ACC-old"},"refresh_token":"REF-x"})"},
       R"({"me":{"id":1}})", "ACC-old"},
      {"line break in a token", "account_login", kLoginForm, kLogin,
       {200, R"({"data":{"access_token":"ACC-new\r\nX-Injected: 1","refresh_token":"REF-new"}})"},
       "Сайт вернул неполные данные", "ACC-old"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SiteLauncher l;
    l.register_installation(kUid1, "SEC-inst-1");
    l.protect("access_token", "ACC-old");
    l.protect("refresh_token", "REF-old");
    // The method follows the command: kMe asks with GET, and the forms are posted.
    l.site.script(std::string_view(c.command) == "account_call" ? "GET" : "POST", c.target,
                  {c.answer});
    const std::string page = l.call(c.command, c.arguments);
    EXPECT_EQ(page, c.page);
    // The comparison above covers the exact text; this search also catches a secret written into a
    // row's expected answer by mistake.
    for (const std::string& secret : kSecrets) EXPECT_EQ(page.find(secret), std::string::npos) << secret;
    EXPECT_EQ(l.plain("access_token"), c.access);
  }
}

// The site answers each command's request only once another caller has taken the store and let
// it go again: a command that held the store while it waited would leave that caller
// "База лаунчера занята".
TEST(AccountCommands, LeaveTheStoreFreeWhileTheSiteAnswers) {
  const std::string kTokens = R"({"data":{"access_token":"a2","refresh_token":"r2"}})";
  const struct {
    const char* name;
    const char* command;
    Json arguments;
    const char* target;  // the request held
    std::string body;    // its answer
    // False just for the registration row: with an identity already stored that command would have
    // no request to hold.
    bool registered;
    std::string answer;  // "(origin)": the site's origin as a JSON text
  } kCases[] = {
      {"call with the session", "account_call", {{"method", "GET"}, {"path", "/api/v1/me"}},
       "/api/v1/me", R"({"id":1})", true, R"({"id":1})"},
      {"public call", "public_call", {{"path", "/manifests/classic.json"}},
       "/manifests/classic.json", "{}", true, "{}"},
      {"login", "account_login", {{"loginName", "neo"}, {"password", "pw"}}, kLogin, kTokens, true,
       R"({"data":{}})"},
      {"account creation", "account_register",
       {{"loginName", "neo"}, {"email", "n@x.test"}, {"password", "a"}, {"passwordConfirmation", "a"}},
       "/api/v1/auth/register", kTokens, true, R"({"data":{}})"},
      {"password reset", "account_password_reset", {{"email", "n@x.test"}},
       "/api/v1/auth/forgot-password", "{}", true, "{}"},
      {"logout", "account_logout", Json::object(), "/api/v1/auth/logout", "{}", true, "null"},
      {"registration", "prepare_installation", Json::object(), kRegister,
       registration(kUid2, "sec-2"), false, "(origin)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SiteLauncher l;
    l.set("origin", l.site.origin());
    if (c.registered) l.register_installation(kUid1, "sec-1");
    l.protect("access_token", "a1");
    l.protect("refresh_token", "r1");
    // Scripted for both methods because the rows do not name theirs. The site keeps this answer
    // back until release() is called.
    l.site.script("POST", c.target, {{200, c.body, {}, SiteHold::Release}});
    l.site.script("GET", c.target, {{200, c.body, {}, SiteHold::Release}});
    std::string answer;
    // The call does not return while the site keeps its answer back, so it needs a thread of its
    // own. `answer` belongs to that thread until the join.
    std::thread caller([&] { answer = l.call(c.command, c.arguments); });
    // Once the request has arrived, the command is surely waiting for the site, and that is the
    // moment to try the store. EXPECT rather than ASSERT here: leaving early would destroy a
    // thread that was not joined, which ends the program.
    EXPECT_TRUE(wait_until([&] { return !l.site.requests_for(c.target).empty(); }));
    {
      // The guard lives for this block alone. It must be gone before the site answers, because
      // commands such as the login still have to store their tokens.
      auto guard = lock_database(*l.state);
      EXPECT_TRUE(guard) << (guard ? "" : guard.error().message);
    }
    l.site.release();
    // Joining comes before the comparison, or `answer` would be read while the other thread may
    // still write it.
    caller.join();
    EXPECT_EQ(answer, c.answer == "(origin)" ? Json(l.site.origin()).dump() : c.answer);
  }
}
