/*
 * Checks what record_telemetry_event puts into the telemetry_outbox table, when it stays silent
 * and when it refuses. The tests open a store in a temporary folder, write the telemetry_consent
 * setting, record events and read the table back through outbox_rows, oldest first. Consent, the
 * event name, the JSON body, the limit on pending rows and failures of the store are covered in
 * turn. Rows for the limit are inserted directly by add_rows, past the function under test.
 */
#include "core/store/telemetry.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/test_support.h"

namespace {

const std::string kUnknownEvent = "Неизвестное событие телеметрии";
// The names that must be accepted. One test records them in this order and then compares row i
// with entry i.
const char* const kKnownEvents[] = {"launcher_started", "preset_installed", "update_checked",
                                    "game_launched",    "game_prepared",    "connect_requested"};

// The body stays raw text, so a test can check how it was stored before parsing it.
struct OutboxRow {
  std::int64_t id = 0;
  std::string event_id;
  std::string body;
  std::string state;
  std::string created_at;
};

// Ordered by id, so the first row is the oldest and the last is the newest; the tests below index
// into the result on that basis.
std::vector<OutboxRow> outbox_rows(Connection& db) {
  Statement select(
      db, "SELECT id, event_id, body, state, created_at FROM telemetry_outbox ORDER BY id");
  EXPECT_TRUE(select.is_prepared());
  std::vector<OutboxRow> rows;
  while (select.step() == Statement::Step::Row) {
    rows.push_back({select.column_int64(0), *select.column_text(1), *select.column_text(2),
                    *select.column_text(3), *select.column_text(4)});
  }
  return rows;
}

// Keeps the oldest-first order of outbox_rows, so the first id is the one the limit would drop
// next.
std::vector<std::int64_t> pending_ids(Connection& db) {
  std::vector<std::int64_t> ids;
  for (const auto& row : outbox_rows(db)) {
    if (row.state == "pending") ids.push_back(row.id);
  }
  return ids;
}

// Rows made by hand in one transaction, so the cap's thousand rows cost one commit.
void add_rows(Connection& db, const char* state, int count) {
  ASSERT_TRUE(execute_sql(db, "BEGIN"));
  for (int i = 0; i < count; ++i) {
    Statement insert(db,
                     "INSERT INTO telemetry_outbox (event_id, body, state, created_at) "
                     "VALUES (?1, '{}', ?2, '0')");
    ASSERT_TRUE(insert.bind_text(1, uuid_v4()));
    ASSERT_TRUE(insert.bind_text(2, state));
    ASSERT_EQ(insert.step(), Statement::Step::Done);
  }
  ASSERT_TRUE(execute_sql(db, "COMMIT"));
}

}  // namespace

// The name is checked whether or not there is consent, so an unknown one is an error under "0"
// too. Matching is exact: upper case, a trailing space and an empty name are all refused.
TEST(RecordTelemetryEvent, UnknownNameIsRefusedWithOrWithoutConsent) {
  TempFolder folder;
  Connection db = open_store(folder);
  for (const char* consent : {"0", "1"}) {
    ASSERT_TRUE(write_setting(db, "telemetry_consent", consent));
    for (const char* name : {"LAUNCHER_STARTED", "launcher_started ", "", "game_crashed"}) {
      SCOPED_TRACE(std::string("consent ") + consent + ", name '" + name + "'");
      const auto recorded = record_telemetry_event(db, fixed_clock(), name, std::nullopt);
      ASSERT_FALSE(recorded);
      EXPECT_EQ(recorded.error().message, kUnknownEvent);
    }
  }
  EXPECT_TRUE(outbox_rows(db).empty());
}

// Without consent a known event is a success that writes nothing, so callers need not check the
// setting first. Just the exact text "1" counts as consent; "true", " 1" and "1 " do not.
TEST(RecordTelemetryEvent, WithoutConsentNothingIsRecorded) {
  TempFolder folder;
  Connection db = open_store(folder);
  // The case without a row has to come first: all the values go into the same store, and once one
  // is written the row stays.
  const std::optional<std::string> kConsents[] = {std::nullopt, "0", "", "true", " 1", "1 "};
  for (const auto& consent : kConsents) {
    SCOPED_TRACE(consent ? "consent '" + *consent + "'" : std::string("no consent row"));
    if (consent) {
      ASSERT_TRUE(write_setting(db, "telemetry_consent", *consent));
    }
    for (const char* name : kKnownEvents) {
      SCOPED_TRACE(name);
      const auto recorded = record_telemetry_event(db, fixed_clock(), name, "10.0.0.5:27015");
      EXPECT_TRUE(recorded) << recorded.error().message;
    }
    EXPECT_TRUE(outbox_rows(db).empty());
  }
}

TEST(RecordTelemetryEvent, WithConsentQueuesOnePendingEventPerCall) {
  TempFolder folder;
  Connection db = open_store(folder);
  ASSERT_TRUE(write_setting(db, "telemetry_consent", "1"));
  for (const char* name : kKnownEvents) {
    const auto recorded = record_telemetry_event(db, fixed_clock(), name, std::nullopt);
    ASSERT_TRUE(recorded) << name << ": " << recorded.error().message;
  }
  // The address is kept exactly as given, with its capital letter, plus sign and leading zero.
  ASSERT_TRUE(record_telemetry_event(db, fixed_clock(), "connect_requested", "Game.lan:+027015"));

  const auto rows = outbox_rows(db);
  ASSERT_EQ(rows.size(), std::size(kKnownEvents) + 1);
  // Version 4 in lower case: the third group starts with 4, and the fourth with 8, 9, a or b.
  // regex_match has to cover the whole text, so nothing may surround the id.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(row.state, "pending");
    EXPECT_TRUE(std::regex_match(row.event_id, uuid)) << row.event_id;
    if (i > 0) {
      EXPECT_NE(row.event_id, rows[i - 1].event_id);
    }

    // Parsed with member order kept, so dumping it again gives the stored text only if that was
    // written without extra spaces.
    const auto body = nlohmann::ordered_json::parse(row.body);
    EXPECT_EQ(body.dump(), row.body) << "stored compact";
    std::vector<std::string> members;
    for (const auto& item : body.items()) members.push_back(item.key());
    // The last row alone was recorded with an address. The others must lack the payload member
    // altogether, not carry it as null.
    const bool with_address = i == rows.size() - 1;
    std::vector<std::string> expected_members = {"id", "kind", "occurred_at"};
    if (with_address) expected_members.push_back("payload");
    EXPECT_EQ(members, expected_members);
    EXPECT_EQ(body.at("id"), row.event_id);
    EXPECT_EQ(body.at("kind"), with_address ? "connect_requested" : kKnownEvents[i]);
    // This is second 1700000000 in UTC, the same moment as created_at, which is stored as plain
    // seconds.
    EXPECT_EQ(body.at("occurred_at"), "2023-11-14T22:13:20Z");
    EXPECT_EQ(row.created_at, "1700000000");
    if (with_address) {
      EXPECT_EQ(body.at("payload"), nlohmann::ordered_json({{"address", "Game.lan:+027015"}}));
    }
  }
}

// 1709251199 is one second before 2024-03-01T00:00:00Z, so the result is right only if 29 February
// is counted and the local time zone is left out.
TEST(RecordTelemetryEvent, OccurredAtIsTheClocksSecondInUtc) {
  const struct {
    const char* name;
    std::int64_t unix_seconds;
    std::string occurred_at;
  } kCases[] = {
      {"the epoch", 0, "1970-01-01T00:00:00Z"},
      {"last second of a leap day", 1709251199, "2024-02-29T23:59:59Z"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh store for each case, so the recorded event is the only row.
    TempFolder folder;
    Connection db = open_store(folder);
    ASSERT_TRUE(write_setting(db, "telemetry_consent", "1"));
    ASSERT_TRUE(
        record_telemetry_event(db, fixed_clock(c.unix_seconds), "game_launched", std::nullopt));
    const auto rows = outbox_rows(db);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(rows[0].body)["occurred_at"], c.occurred_at);
    EXPECT_EQ(rows[0].created_at, std::to_string(c.unix_seconds));
  }
}

// Either way 1000 pending rows remain: 999 + 1 without a drop, and 1000 - 1 + 1 with one.
TEST(RecordTelemetryEvent, CapDropsTheOldestPendingRowOnlyFromAThousandOn) {
  const struct {
    const char* name;
    int pending_before;
    bool oldest_dropped;
  } kCases[] = {
      {"999 pending: nothing dropped", 999, false},
      {"1000 pending: the oldest pending dropped", 1000, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    Connection db = open_store(folder);
    ASSERT_TRUE(write_setting(db, "telemetry_consent", "1"));
    // Answered rows are older than every pending one, yet neither counted nor dropped.
    add_rows(db, "sent", 2);
    // Together with the two sent rows this makes 1002 rows in the first case, so a limit that
    // counted all rows would drop one there and fail the test.
    add_rows(db, "failed", 1);
    add_rows(db, "pending", c.pending_before);
    const auto before = pending_ids(db);

    ASSERT_TRUE(record_telemetry_event(db, fixed_clock(), "game_launched", std::nullopt));

    // The pending ids from before, less the oldest when one is dropped; the id of the new row, the
    // last in the table, is added below.
    std::vector<std::int64_t> expected(before.begin() + (c.oldest_dropped ? 1 : 0), before.end());
    const auto rows = outbox_rows(db);
    expected.push_back(rows.back().id);
    EXPECT_EQ(pending_ids(db), expected);
    EXPECT_EQ(nlohmann::json::parse(rows.back().body)["kind"], "game_launched");
    // The three answered rows come first by id, so a drop that picked the oldest row of any state
    // would remove one of them.
    EXPECT_EQ(rows[0].state, "sent");
    EXPECT_EQ(rows[1].state, "sent");
    EXPECT_EQ(rows[2].state, "failed");
  }
}

// The cases fail at successive steps: reading consent, reading the outbox, and inserting. The
// third table keeps id and state, so the pending rows can still be looked up and the insert is the
// first step to miss its columns.
TEST(RecordTelemetryEvent, StoreFailuresGiveTheirSentences) {
  const struct {
    const char* name;
    const char* damage;
    std::string error;
  } kCases[] = {
      {"consent unreadable", "DROP TABLE settings", "Не удалось прочитать настройку"},
      {"outbox unreadable", "DROP TABLE telemetry_outbox", "Не удалось прочитать телеметрию"},
      {"outbox without the event columns",
       "DROP TABLE telemetry_outbox; CREATE TABLE telemetry_outbox (id INTEGER PRIMARY KEY, "
       "state TEXT)",
       "Не удалось записать телеметрию"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    Connection db = open_store(folder);
    // Has to be written before the damage, both because the settings table may be gone afterwards
    // and because without consent the call would succeed without writing to the outbox.
    ASSERT_TRUE(write_setting(db, "telemetry_consent", "1"));
    ASSERT_TRUE(execute_sql(db, c.damage));
    const auto recorded = record_telemetry_event(db, fixed_clock(), "launcher_started", std::nullopt);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().message, c.error);
  }
}
