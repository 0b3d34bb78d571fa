/*
 * Checks how queued telemetry events leave the store: when a flush may send at all, when it
 * registers the installation first, how it cuts the queue into batches and what each answer does
 * to the rows. Every test prepares a temporary store, scripts a mock site and calls the flush,
 * which returns nothing to compare. The outcome is therefore read from the requests the site
 * recorded and from the state column of the outbox. Rows start as pending and end as sent or
 * failed, or stay pending for a later flush.
 */
#include "core/site/telemetry_flush.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/site/site_session.h"
#include "core/store/app_state.h"
#include "tests/peers/mock_site.h"
#include "tests/peers/private_network.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

// Before main, while the process has one thread: every thread started later shares it.
[[maybe_unused]] const bool kInPrivateNetwork = enter_private_network();

constexpr const char kRegister[] = "/api/v1/installations/register";
constexpr const char kBatches[] = "/api/v1/telemetry/batches";
constexpr const char kUid[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
// 32 bytes, one more than the secret that a test below expects to be refused.
const std::string kSecret(32, 's');
// The one body that marks a batch as sent, together with a success status: stored must be the
// boolean true inside data.
const std::string kStored = R"({"data":{"stored":true}})";

// A store that agrees to telemetry and names the mock site.
struct Flush {
  // The folder comes first because the state is made inside it, and the reference to the database
  // comes last because it points into the state.
  TempFolder folder;
  MockSite site;
  std::unique_ptr<AppState> state = make_state(folder.path());
  Connection& db = state->db;

  Flush() {
    set("telemetry_consent", "1");
    set("origin", site.origin());
  }

  void set(std::string_view key, std::string_view value) {
    ASSERT_TRUE(write_setting(db, key, value));
  }
  // Puts credentials straight into the store, so a flush goes to its batches without asking the
  // site to register.
  void registered() {
    ASSERT_TRUE(store_installation_credentials(db, state->environment, kUid, kSecret));
  }
  std::string stored(std::string_view key) { return read_setting(db, key)->value_or("(absent)"); }

  // Events "e1" … "eN", oldest first, each body naming its id.
  void queue(int count, int first = 1) {
    // The count is a number of events, not the last id: queue(1, 121) adds only e121.
    for (int n = first; n < first + count; ++n) {
      const std::string id = "e" + std::to_string(n);
      queue_body(id, Json{{"id", id}}.dump());
    }
  }
  // Takes the body as raw text, so a test can queue one that is not JSON.
  void queue_body(const std::string& event_id, const std::string& body) {
    // All rows share the created_at value '0', so in these tests only the order of insertion tells
    // older events from newer ones.
    Statement insert(db, "INSERT INTO telemetry_outbox (event_id, body, state, created_at) "
                         "VALUES (?1, ?2, 'pending', '0')");
    ASSERT_TRUE(insert.bind_text(1, event_id) && insert.bind_text(2, body));
    ASSERT_EQ(insert.step(), Statement::Step::Done);
  }

  // "pending:e1,e2 sent:e3"
  std::string states() {
    // The map sorts by state name, so failed comes before pending and pending before sent,
    // whatever the row order. A state without rows does not appear at all.
    std::map<std::string, std::string> by_state;
    Statement select(db, "SELECT state, event_id FROM telemetry_outbox ORDER BY id");
    while (select.step() == Statement::Step::Row) {
      std::string& ids = by_state[*select.column_text(0)];
      ids += (ids.empty() ? "" : ",") + *select.column_text(1);
    }
    std::string text;
    for (const auto& [state, ids] : by_state) text += (text.empty() ? "" : " ") + state + ":" + ids;
    return text;
  }
};

// The event ids of each batch the site received, "e1-e50" for a run, in order.
std::vector<std::string> batches_seen(const MockSite& site) {
  std::vector<std::string> seen;
  for (const SiteRequestRecord& request : site.requests_for(kBatches)) {
    // A body that doesn't parse, or has no events, throws here and fails the test.
    const Json events = Json::parse(request.body).at("events");
    std::string ids;
    for (const Json& event : events) {
      // An event without an id is listed as "{}". Ids are joined in full, so three events read
      // "e1,e2,e3".
      ids += (ids.empty() ? "" : ",") + event.value("id", std::string("{}"));
    }
    seen.push_back(ids);
  }
  return seen;
}

// Builds the same comma list as the two helpers above: ids(1, 3) gives "e1,e2,e3".
std::string ids(int first, int last) {
  std::string text;
  for (int n = first; n <= last; ++n) text += (text.empty() ? "e" : ",e") + std::to_string(n);
  return text;
}

}  // namespace

TEST(TelemetryFlush, SendsNothingWithoutConsentOrOrigin) {
  // Consent must be exactly "1"; the leading space in " 1" is not trimmed away. An origin made
  // only of blanks, the no-break space included, counts as none, and one with a path is refused.
  const struct {
    const char* name;
    std::optional<std::string> consent;
    std::string origin;  // "site": the mock site's
  } kCases[] = {
      {"no consent row", std::nullopt, "site"},
      {"consent off", "0", "site"},
      {"consent not exactly one", " 1", "site"},
      {"empty origin", "1", ""},
      {"blank origin", "1", " \t\u00a0"},
      {"origin with a path", "1", "http://127.0.0.1:8000/sub"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Flush f;
    // The fixture has already given consent, so the row is removed to reach the case where it
    // never existed.
    ASSERT_TRUE(execute_sql(f.db, "DELETE FROM settings WHERE key = 'telemetry_consent'"));
    if (c.consent) f.set("telemetry_consent", *c.consent);
    f.set("origin", c.origin == "site" ? f.site.origin() : c.origin);
    f.queue(3);
    flush_telemetry(*f.state);
    // Not even a registration goes out, and the rows below stay pending, so the events are kept
    // for a flush that may send them.
    EXPECT_TRUE(f.site.requests().empty());
    EXPECT_EQ(f.stored("installation_uid"), "(absent)");
    EXPECT_EQ(f.states(), "pending:e1,e2,e3");
  }
}

TEST(TelemetryFlush, RegistersFirstThenSendsTheBatchWithTheNewCredentials) {
  Flush f;
  // An origin ending in a slash is accepted, and the targets below show that it doesn't lead to a
  // double slash.
  f.set("origin", f.site.origin() + "/");
  f.queue(2);
  // A body that can't be parsed goes out as {} in its place. It is marked sent with the others and
  // so doesn't hold up the queue.
  f.queue_body("broken", "{not json");
  f.site.script("POST", kRegister, {{201, Json{{"data", {{"installation_uid", kUid},
                                                         {"installation_secret", kSecret}}}}
                                              .dump()}});
  f.site.script("POST", kBatches, {{200, kStored}});
  flush_telemetry(*f.state);

  const auto requests = f.site.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, kRegister);
  EXPECT_EQ(requests[0].body, R"({"telemetry_consent":true,"preset":"classic","locale":"en"})");
  // There are no credentials yet at this point, and neither request carries the player's bearer
  // token.
  EXPECT_EQ(header_value(requests[0], "x-installation-uid"), std::nullopt);
  EXPECT_EQ(header_value(requests[0], "authorization"), std::nullopt);
  EXPECT_EQ(requests[1].target, kBatches);
  EXPECT_EQ(requests[1].body,
            R"({"consent":true,"events":[{"id":"e1"},{"id":"e2"},{}],"preset":"classic",)"
            R"("locale":"en"})");
  EXPECT_EQ(header_value(requests[1], "content-type"), "application/json");
  EXPECT_EQ(header_value(requests[1], "x-installation-uid"), kUid);
  EXPECT_EQ(header_value(requests[1], "x-installation-secret"), kSecret);
  EXPECT_EQ(header_value(requests[1], "authorization"), std::nullopt);

  EXPECT_EQ(f.stored("installation_uid"), kUid);
  EXPECT_NE(f.stored("installation_secret").find("orvanix-protected:"), std::string::npos)
      << "the secret is kept under the player's key";
  EXPECT_EQ(*read_protected_setting(f.db, f.state->environment.protection_key_file,
                                    "installation_secret"),
            kSecret);
  EXPECT_TRUE(fs::exists(f.folder.path() / "installation.uid"));
  EXPECT_EQ(f.states(), "sent:e1,e2,broken");
}

TEST(TelemetryFlush, UnusableRegistrationStoresNothingAndIsAskedOnceMore) {
  // The id and secret must be strings inside data with a success status; 35 bytes is too short for
  // the id and 31 for the secret. Good credentials under a 503 are refused as well.
  const struct {
    const char* name;
    SiteAnswer answer;
  } kCases[] = {
      {"id of 35 bytes",
       {200, Json{{"data", {{"installation_uid", std::string(35, 'u')},
                            {"installation_secret", kSecret}}}}.dump()}},
      {"secret of 31 bytes",
       {200, Json{{"data", {{"installation_uid", kUid},
                            {"installation_secret", std::string(31, 's')}}}}.dump()}},
      {"id not a string",
       {200, Json{{"data", {{"installation_uid", 5}, {"installation_secret", kSecret}}}}.dump()}},
      {"credentials outside data",
       {200, Json{{"installation_uid", kUid}, {"installation_secret", kSecret}}.dump()}},
      {"refused", {503, Json{{"data", {{"installation_uid", kUid},
                                       {"installation_secret", kSecret}}}}.dump()}},
      {"not JSON", {200, "ok"}},
      {"no answer", {200, "", {}, SiteHold::Close}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Flush f;
    f.queue(1);
    f.site.script("POST", kRegister, {c.answer});
    flush_telemetry(*f.state);
    // One flush asks twice and then gives up. Without credentials no batch follows, and the event
    // stays pending.
    EXPECT_EQ(f.site.requests_for(kRegister).size(), 2u);
    EXPECT_TRUE(f.site.requests_for(kBatches).empty());
    EXPECT_EQ(f.stored("installation_uid"), "(absent)");
    EXPECT_EQ(f.stored("installation_secret"), "(absent)");
    EXPECT_EQ(f.states(), "pending:e1");
  }
}

TEST(TelemetryFlush, DrainsTheOldestFiftyAtATime) {
  Flush f;
  f.registered();
  f.queue(120);
  f.site.script("POST", kBatches, {{200, kStored}});
  flush_telemetry(*f.state);
  // One flush sends at most two batches of fifty here, so of 120 events the last twenty wait.
  EXPECT_EQ(batches_seen(f.site), (std::vector<std::string>{ids(1, 50), ids(51, 100)}));
  EXPECT_EQ(f.states(), "pending:" + ids(101, 120) + " sent:" + ids(1, 100));

  f.queue(1, 121);  // recorded between two flushes
  flush_telemetry(*f.state);
  // The twenty left over and the new e121 fit into a single batch of 21. The list also holds the
  // first flush's batches, as the site keeps its whole record.
  EXPECT_EQ(batches_seen(f.site),
            (std::vector<std::string>{ids(1, 50), ids(51, 100), ids(101, 121)}));
  EXPECT_EQ(f.states(), "sent:" + ids(1, 121));

  flush_telemetry(*f.state);
  EXPECT_EQ(f.site.requests().size(), 3u) << "nothing pending, nothing sent";
}

TEST(TelemetryFlush, BatchAnswerDecidesTheRows) {
  // A 422 is final: the rows become failed after one try. A server error, or a success without a
  // true stored flag, leaves them pending and is tried once more in the same flush. Both sides
  // count: a 500 whose body says stored is still no success, and neither is the text "true".
  const struct {
    const char* name;
    SiteAnswer answer;
    std::string states;
    std::size_t batches;
  } kCases[] = {
      {"refused for good", {422, R"({"message":"invalid"})"}, "failed:e1,e2", 1},
      {"stored", {201, kStored}, "sent:e1,e2", 1},
      {"server error", {500, kStored}, "pending:e1,e2", 2},
      {"stored false", {200, R"({"data":{"stored":false}})"}, "pending:e1,e2", 2},
      {"stored missing", {200, R"({"data":{}})"}, "pending:e1,e2", 2},
      {"stored as text", {200, R"({"data":{"stored":"true"}})"}, "pending:e1,e2", 2},
      {"stored outside data", {200, R"({"stored":true})"}, "pending:e1,e2", 2},
      {"not JSON", {200, "stored"}, "pending:e1,e2", 2},
      {"answer cut off", {200, kStored, {}, SiteHold::None, 100}, "pending:e1,e2", 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Flush f;
    f.registered();
    f.queue(2);
    f.site.script("POST", kBatches, {c.answer});
    flush_telemetry(*f.state);
    EXPECT_EQ(f.states(), c.states);
    // The second try carries the same two events again, so the expected list is the same batch
    // repeated.
    EXPECT_EQ(batches_seen(f.site), std::vector<std::string>(c.batches, ids(1, 2)));
  }
}

TEST(TelemetryFlush, EmptyInstallationIdSendsBatchesWithoutCredentials) {
  Flush f;
  // An empty id differs from an absent one: the flush doesn't register, and sends the batch
  // without credentials. The secret stored below is not sent on its own either.
  f.set("installation_uid", "");
  ASSERT_TRUE(write_protected_setting(f.db, f.state->environment.protection_key_file,
                                      "installation_secret", kSecret));
  f.queue(1);
  f.site.script("POST", kBatches, {{200, kStored}});
  flush_telemetry(*f.state);
  const auto requests = f.site.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, kBatches);
  EXPECT_EQ(header_value(requests[0], "x-installation-uid"), std::nullopt);
  EXPECT_EQ(header_value(requests[0], "x-installation-secret"), std::nullopt);
  EXPECT_EQ(f.states(), "sent:e1");
}

TEST(TelemetryFlush, CredentialsGoOnlyToAnOriginTheSiteRuleAllows) {
  // A download address may be plain http to localhost on any port; the site's may not.
  MockSite elsewhere(3000);
  Flush f;
  // The credentials are in place, so a request to the other address would have something to carry.
  f.registered();
  f.set("origin", elsewhere.origin());
  f.queue(1);
  // A good answer is ready there, so events still pending at the end mean that nothing was sent,
  // not that sending failed.
  elsewhere.script("POST", kBatches, {{200, kStored}});
  flush_telemetry(*f.state);
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(f.states(), "pending:e1");
}
