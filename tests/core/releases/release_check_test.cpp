/*
 * Checks how published manifests and the installed state become the answer to "is there an
 * update". The lower tests work on plain values: one decides whether a client release counts as an
 * update, others build the JSON answer from two manifest results, and one lets an injected fetch
 * throw. The last two run the whole command against a loopback HTTP server, which can hold one
 * manifest request to prove that both are under way together. A manifest that cannot be read is
 * part of the answer, in its list of errors, while an interrupted fetch or a busy store fails the
 * whole check.
 */
#include "core/releases/release_check.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/version.h"
#include "core/formats/manifest_revision.h"
#include "tests/test_support.h"

namespace {

using Json = nlohmann::ordered_json;
using LauncherResult = Result<std::optional<LauncherRelease>>;
using ClientResult = Result<std::vector<ClientRelease>>;

// Taken from the build, so the expected texts follow a version change. The cases that expect
// 1.5.14 to be on offer need the running version to be lower than that.
const std::string kRunning(kLauncherVersion);
const std::string kOffline = "Официальный сервер обновлений недоступен";
const std::string kInvalid = "Некорректный манифест обновлений";

// Sets just what the decision and the answer are tested on: code, version and notes. The other
// members keep their defaults, so such a release is not fit for a download.
ClientRelease client_release(const std::string& code, const std::string& version,
                             std::optional<std::string> notes = std::nullopt) {
  ClientRelease release;
  release.code = code;
  release.version = version;
  release.notes = std::move(notes);
  return release;
}

LauncherRelease launcher_release(const std::string& version,
                                 std::optional<std::string> notes = std::nullopt) {
  LauncherRelease release;
  release.version = version;
  release.notes = std::move(notes);
  return release;
}

// The status part of every answer below: defaults, and a client 2.0 of branch stable.
ReleaseStatus installed_status(std::string selected_branch = "stable") {
  ReleaseStatus status;
  status.selected_branch = std::move(selected_branch);
  status.launcher_version = kRunning;
  status.client_version = "2.0";
  status.client_branch = "stable";
  status.client_managed = true;
  status.client_present = true;
  return status;
}

// The JSON text of installed_status(), left open after a comma so that each case can append its
// offers and the closing brace. The two functions must be changed together. The comparison is
// textual, so key order counts too.
std::string installed_status_text(const std::string& selected_branch) {
  return R"({"autoUpdate":true,"selectedBranch":")" + selected_branch +
         R"(","launcherVersion":")" + kRunning +
         R"(","launcherUpdatedAt":null,"clientVersion":"2.0","clientBranch":"stable",)"
         R"("clientUpdatedAt":null,"clientManaged":true,"clientPresent":true,)";
}

// The manifest's text with its revision, as the update server publishes it.
std::string publish(Json manifest) {
  std::string canonical;
  EXPECT_TRUE(write_canonical_json(manifest, canonical));
  // The revision is the digest of the canonical text without a revision, so it is added only after
  // that text has been written.
  manifest["revision"] = sha256_hex(canonical);
  return manifest.dump();
}

// One release 2.1 for each code, in the given order. The notes name the code, which lets a test
// see which branch was picked. The digest only has the right shape: the check reads manifests and
// no archive is served.
std::string client_manifest_text(const std::vector<std::string>& codes) {
  Json releases = Json::array();
  for (const std::string& code : codes) {
    releases.push_back({{"code", code},
                        {"version", "2.1"},
                        {"sha256", std::string(64, 'a')},
                        {"size_bytes", 10},
                        {"url", "/downloads/client/" + code + "/2.1/client.zip"},
                        {"notes", "Клиент " + code},
                        {"files", Json::array({{{"path", "hl.exe"}, {"size", 10}}})}});
  }
  return publish({{"schema_version", 1}, {"data", releases}});
}

// Carries no "notes", which the answer then shows as null.
std::string launcher_manifest_text(const std::string& version) {
  return publish({{"schema_version", 1},
                  {"version", version},
                  {"sha256", std::string(64, 'b')},
                  {"size_bytes", 5},
                  {"filename", "Orvanix.exe"},
                  {"url", "/downloads/launcher/" + version + "/Orvanix.exe"}});
}

struct Answer {
  int status = 200;
  std::string body;
};

// An update server on loopback that answers several requests at once. With `hold_first` the
// first manifest request is held until the second one arrives (or a deadline passes), and then
// `while_held` runs before it is answered.
class UpdateServer {
 public:
  UpdateServer(std::map<std::string, Answer> answers, bool hold_first,
               std::function<void()> while_held = {})
      : answers_(std::move(answers)), hold_first_(hold_first), while_held_(std::move(while_held)) {
    // Requests may run on several server threads at once, so answer() guards the state they share.
    server_.Get(R"(/manifests/v1/.*)", [this](const httplib::Request& request,
                                              httplib::Response& response) {
      answer(request, response);
    });
    // The port is bound before the thread starts, so origin() is valid as soon as the constructor
    // returns. The system picks a free one.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() cannot end a server that has not started listening yet.
    EXPECT_TRUE(wait_until([this] { return server_.is_running(); }));
  }
  ~UpdateServer() {
    // stop() makes listen_after_bind() return, and only then can the thread be joined. Without the
    // join, destroying the thread member would terminate the program.
    server_.stop();
    thread_.join();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Whether the held request saw the other one arrive while it waited.
  bool overlapped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return overlapped_;
  }

 private:
  void answer(const httplib::Request& request, httplib::Response& response) {
    bool held = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The increment stands first so that each request is counted even when nothing is to be
      // held. The first request sees 0 and leaves 1; the second sees 1, leaves 2 and is not held.
      held = arrived_++ == 0 && hold_first_;
      arrival_.notify_all();
      if (held) {
        // wait_for gives up the mutex while it waits, which is what lets the second request in to
        // raise the count. It returns the predicate's value: true once arrived_ is 2, false if ten
        // seconds pass with one request alone.
        overlapped_ = arrival_.wait_for(lock, std::chrono::seconds(10),
                                        [this] { return arrived_ >= 2; });
      }
    }
    // Runs after the lock is released, so a slow callback does not block the other request. The
    // first manifest is still unanswered here, so the client is still waiting for it.
    if (held && while_held_) while_held_();
    const auto found = answers_.find(request.path);
    // A path without an entry gets a 404, so a test makes a manifest fail simply by leaving it
    // out.
    if (found == answers_.end()) {
      response.status = 404;
      return;
    }
    response.status = found->second.status;
    response.set_content(found->second.body, "application/json");
  }

  std::map<std::string, Answer> answers_;
  bool hold_first_;
  std::function<void()> while_held_;
  // Guards arrived_ and overlapped_. The answers and the callback are set before the server starts
  // and do not change, so they are read without it.
  std::mutex mutex_;
  std::condition_variable arrival_;
  int arrived_ = 0;
  bool overlapped_ = false;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

TEST(ClientUpdateAvailable, NewerOrTheSameVersionFromAnotherBranch) {
  const struct {
    const char* name;
    std::optional<std::string> installed_version;
    std::optional<std::string> installed_branch;
    std::string offered_version;
    std::string offered_code;
    bool available;
  } kCases[] = {
      {"nothing installed", std::nullopt, std::nullopt, "2.1", "stable", false},
      {"same version, other branch", "2.0", "stable", "2.0", "beta", true},
      {"same version and branch", "2.0", "stable", "2.0", "stable", false},
      {"same version, no installed branch", "2.0", std::nullopt, "2.0", "stable", true},
      {"newer on any branch", "2.0", "stable", "2.1", "beta", true},
      {"older", "2.0", "stable", "1.9", "beta", false},
      {"equal precedence, other text", "2.0", "beta", "2.0.0", "stable", false},
      {"a release over its pre-release", "2.0-rc.1", "stable", "2.0", "stable", true},
  };
  // A higher version counts on any branch and a lower one on none. At the same version the branch
  // decides, but only if the text is identical: 2.0 on "stable" against 2.0 on "beta" is an
  // update, whereas 2.0 on "beta" against 2.0.0 on "stable" is not. An unknown installed branch
  // counts as a different one. With no installed version nothing is an update, however new.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(client_update_available(c.installed_version, c.installed_branch,
                                      client_release(c.offered_code, c.offered_version)),
              c.available);
  }
}

TEST(BuildReleaseCheck, AnswersOffersAndFailedManifestsAsJson) {
  const std::string newer_launcher =
      R"("launcher":{"version":"1.5.14","notes":"Лаунчер"},"launcherAvailable":true,)";
  const std::string no_launcher = R"("launcher":null,"launcherAvailable":false,)";
  // "branches" is null when the client manifest could not be read. A manifest that was read but
  // lists no releases gives an empty array instead.
  const std::string no_client = R"("client":null,"clientAvailable":false,"branches":null,)";
  const struct {
    const char* name;
    std::string selected_branch;
    LauncherResult launcher;
    ClientResult client;
    std::string offers;
  } kCases[] = {
      {"both read, a newer launcher, the selected branch published", "beta",
       std::optional(launcher_release("1.5.14", "Лаунчер")),
       std::vector{client_release("stable", "2.1"), client_release("beta", "2.0", "Бета")},
       newer_launcher +
           R"("client":{"version":"2.0","notes":"Бета","code":"beta"},"clientAvailable":true,)"
           R"("branches":["stable","beta"],"errors":[]})"},
      {"the running launcher, a branch not published", "beta",
       std::optional(launcher_release(kRunning)),
       std::vector{client_release("stable", "2.0")},
       R"("launcher":{"version":")" + kRunning + R"(","notes":null},"launcherAvailable":false,)"
       R"("client":{"version":"2.0","notes":null,"code":"stable"},"clientAvailable":false,)"
       R"("branches":["stable"],"errors":[]})"},
      {"no launcher published, no client either", "beta", std::optional<LauncherRelease>(),
       std::vector<ClientRelease>(),
       no_launcher + R"("client":null,"clientAvailable":false,"branches":[],"errors":[]})"},
      {"neither the branch nor stable published", "beta", std::optional<LauncherRelease>(),
       std::vector{client_release("nightly", "3.0")},
       no_launcher + R"("client":null,"clientAvailable":false,"branches":["nightly"],)"
                     R"("errors":[]})"},
      {"the launcher manifest unreachable", "stable", CoreError{kOffline},
       std::vector{client_release("stable", "2.1")},
       no_launcher +
           R"("client":{"version":"2.1","notes":null,"code":"stable"},"clientAvailable":true,)"
           R"("branches":["stable"],"errors":[")" + kOffline + R"("]})"},
      {"both unreachable: one entry", "stable", CoreError{kOffline}, CoreError{kOffline},
       no_launcher + no_client + R"("errors":[")" + kOffline + R"("]})"},
      {"two different failures: launcher first", "stable", CoreError{kInvalid},
       CoreError{kOffline},
       no_launcher + no_client + R"("errors":[")" + kInvalid + R"(",")" + kOffline + R"("]})"},
      {"only the client manifest failed", "stable",
       std::optional(launcher_release("1.5.14", "Лаунчер")), CoreError{kInvalid},
       newer_launcher + no_client + R"("errors":[")" + kInvalid + R"("]})"},
  };
  // If the selected branch is not published, the offer falls back to "stable"; if that is missing
  // too, the client is null while the published codes are still listed. Availability then follows
  // the branch actually offered: beta 2.0 is an update over the installed stable 2.0, but the
  // fallback to stable 2.0 is not. Equal error texts are merged into one entry, and different ones
  // keep the launcher's first.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ReleaseCheck check =
        build_release_check(installed_status(c.selected_branch), {c.launcher, c.client});
    EXPECT_EQ(Json(check).dump(), installed_status_text(c.selected_branch) + c.offers);
  }
}

TEST(BuildReleaseCheck, CutsNotesAtFourThousandCharacters) {
  std::string cyrillic;
  // Each of these letters takes two bytes in UTF-8, so the text is 5000 characters but 10000 bytes
  // long.
  for (int i = 0; i < 5000; ++i) cyrillic += "Ж";
  const std::string ascii(5000, 'n');
  const ReleaseCheck check =
      build_release_check(installed_status(), {std::optional(launcher_release("1.5.14", ascii)),
                                               std::vector{client_release("stable", "2.1",
                                                                          cyrillic)}});
  ASSERT_TRUE(check.launcher && check.launcher->notes && check.client && check.client->notes);
  EXPECT_EQ(*check.launcher->notes, std::string(4000, 'n'));
  // 4000 characters are 8000 bytes here. A cut at 4000 bytes would keep only 2000 letters.
  EXPECT_EQ(*check.client->notes, cyrillic.substr(0, 8000)) << "whole characters, not bytes";
}

TEST(FetchReleaseManifests, AFetchThatThrowsInterruptsTheCheck) {
  const LauncherManifestFetch launcher_ok = [] { return LauncherResult(std::nullopt); };
  const ClientManifestFetch client_ok = [] { return ClientResult(std::vector<ClientRelease>()); };
  // The return type has to be written out: a lambda that only throws would be deduced as void and
  // would not fit the fetch type.
  const LauncherManifestFetch launcher_throws = []() -> LauncherResult {
    throw std::runtime_error("lost");
  };
  const ClientManifestFetch client_throws = []() -> ClientResult {
    throw std::runtime_error("lost");
  };
  // Each fetch throws once while the other succeeds. The exception becomes an error of the whole
  // call, not an unhandled exception and not a failure of one manifest.
  expect_error(fetch_release_manifests(launcher_throws, client_ok), "Проверка обновлений прервана");
  expect_error(fetch_release_manifests(launcher_ok, client_throws), "Проверка обновлений прервана");
  const auto fetched = fetch_release_manifests(launcher_ok, client_ok);
  ASSERT_TRUE(fetched);
  // The first test is that the launcher fetch succeeded, the second that it found no release. The
  // two must not be confused: an empty offer is not an error.
  EXPECT_TRUE(fetched->launcher && !*fetched->launcher);
}

TEST(CheckReleasesCommand, FetchesBothManifestsAtOnceWithoutTheStore) {
  TempFolder folder;
  auto state = make_state(folder.path());
  // Consent is stored before the command runs, for the sake of the telemetry row looked for at the
  // end.
  ASSERT_TRUE(write_setting(state->db, "telemetry_consent", "1"));
  ASSERT_TRUE(write_setting(state->db, "release_client_branch", "beta"));
  // Another command takes the store while both manifests are on their way.
  std::optional<bool> store_free_meanwhile;
  // The callback runs on a server thread while the command waits for its manifests, and itself
  // needs the store. The server is declared after the state and the flag it refers to, so it is
  // stopped before either goes away.
  UpdateServer server(
      {{"/manifests/v1/client-branch.json", {200, client_manifest_text({"stable", "beta"})}},
       {"/manifests/v1/launcher-update.json", {200, launcher_manifest_text("1.5.14")}}},
      true, [&] { store_free_meanwhile = get_release_status_command(*state).has_value(); });
  state->environment.update_origin = server.origin();

  const auto check = check_releases_command(*state);
  ASSERT_TRUE(check) << check.error().message;
  EXPECT_TRUE(server.overlapped()) << "the second manifest was asked for while the first waited";
  // Fails both when the store was taken (false) and when the callback never ran (no value).
  EXPECT_EQ(store_free_meanwhile, true);
  // "beta" is offered although "stable" comes first in the manifest, because the stored preference
  // selects it. No client is installed, so 2.1 is shown but is not available as an update.
  EXPECT_EQ(Json(*check).dump(),
            R"({"autoUpdate":true,"selectedBranch":"beta","launcherVersion":")" + kRunning +
                R"(","launcherUpdatedAt":null,"clientVersion":null,"clientBranch":null,)"
                R"("clientUpdatedAt":null,"clientManaged":false,"clientPresent":false,)"
                R"("launcher":{"version":"1.5.14","notes":null},"launcherAvailable":true,)"
                R"("client":{"version":"2.1","notes":"Клиент beta","code":"beta"},)"
                R"("clientAvailable":false,"branches":["stable","beta"],"errors":[]})");
  Statement queued(state->db, "SELECT body FROM telemetry_outbox");
  ASSERT_EQ(queued.step(), Statement::Step::Row);
  EXPECT_NE(queued.column_text(0).value_or("").find("update_checked"), std::string::npos);
}

TEST(CheckReleasesCommand, ManifestFailuresAreAnswersAndTheBusyStoreIsNot) {
  TempFolder folder;
  auto state = make_state(folder.path());
  {
    // Only the client manifest is served. The launcher's request ends in a 404, which must not
    // cost the caller the client offer.
    UpdateServer server(
        {{"/manifests/v1/client-branch.json", {200, client_manifest_text({"stable"})}}}, false);
    state->environment.update_origin = server.origin();
    const auto check = check_releases_command(*state);
    ASSERT_TRUE(check) << check.error().message;
    EXPECT_EQ(check->errors, std::vector<std::string>{
                                 "Официальный сервер не отдал обновление (HTTP 404 "
                                 "/manifests/v1/launcher-update.json)"});
    ASSERT_TRUE(check->client);
    EXPECT_EQ(check->client->code, "stable");
  }
  // The server is gone: both manifests fail alike, and the text is listed once.
  const auto offline = check_releases_command(*state);
  ASSERT_TRUE(offline) << offline.error().message;
  EXPECT_EQ(offline->errors, std::vector<std::string>{kOffline});
  // No value at all, not an empty list, because the client manifest was not read.
  EXPECT_FALSE(offline->branches);

  // Held to the end of the test, so the command cannot get the store. Unlike a manifest failure,
  // this fails the command itself and is not listed among the errors of an answer.
  std::lock_guard<std::mutex> held(state->db_mutex);
  expect_error(check_releases_command(*state), "База лаунчера занята");
}
