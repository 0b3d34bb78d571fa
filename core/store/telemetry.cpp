/*
 * Queues telemetry events as rows of telemetry_outbox and hands them out for sending. Recording
 * passes its gates in order: a known name, then consent, then room in the queue; only after these
 * is the JSON body inserted as 'pending'. Reading leaves rows pending, and marking by event_id is
 * what takes them out of later reads and out of the count. The functions share no state but the
 * database, and each reports trouble through its Result.
 */
#include "core/store/telemetry.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/random.h"

namespace {

// A new event has to be added here before it can be recorded. The size must match the list: a
// spare slot would be an empty view, and an empty name would then pass.
constexpr std::array<std::string_view, 6> kEventNames = {
    "launcher_started", "preset_installed", "update_checked",
    "game_launched",    "game_prepared",    "connect_requested",
};

constexpr std::int64_t kPendingLimit = 1000;

// The body stored in telemetry_outbox and later sent inside a batch.
struct TelemetryEvent {
  std::string id;
  std::string kind;
  std::string occurred_at;
  // A view of the caller's text, so an event must not outlive the call that built it.
  std::optional<std::string_view> address;
};

// The JSON library finds this by its name and argument types when an ordered_json is built from an
// event. Members are written in the order they are assigned.
void to_json(nlohmann::ordered_json& json, const TelemetryEvent& event) {
  json = nlohmann::ordered_json::object();
  json["id"] = event.id;
  json["kind"] = event.kind;
  json["occurred_at"] = event.occurred_at;
  // The double braces make an object with one member, {"address": "..."}. Without an address the
  // payload member is absent, not null.
  if (event.address) json["payload"] = {{"address", *event.address}};
}

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, whole seconds.
std::string utc_timestamp_text(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds instant{seconds{unix_seconds}};
  // floor rounds down even before 1970, so the time of day is never negative: -1 gives
  // 1969-12-31T23:59:59Z.
  const sys_days day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss time{instant - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

Result<std::int64_t> count_pending_events(Connection& db) {
  Statement count(db, "SELECT COUNT(*) FROM telemetry_outbox WHERE state = 'pending'");
  // COUNT(*) yields one row even for an empty queue, so anything but Row is a failure.
  if (!count.is_prepared() || count.step() != Statement::Step::Row) {
    return CoreError{"Не удалось прочитать телеметрию"};
  }
  return count.column_int64(0);
}

bool delete_oldest_pending_event(Connection& db) {
  // With no pending row the subquery is NULL and nothing is deleted, yet the step still ends in
  // Done: true means the statement ran.
  Statement remove(db,
                   "DELETE FROM telemetry_outbox WHERE id = (SELECT id FROM telemetry_outbox "
                   "WHERE state = 'pending' ORDER BY id LIMIT 1)");
  return remove.is_prepared() && remove.step() == Statement::Step::Done;
}

bool insert_pending_event(Connection& db, std::string_view event_id, std::string_view body,
                          std::string_view created_at) {
  Statement insert(db,
                   "INSERT INTO telemetry_outbox (event_id, body, state, created_at) "
                   "VALUES (?1, ?2, 'pending', ?3)");
  // The chain stops at the first failed bind, so a row is not inserted with an unbound, NULL
  // column.
  return insert.is_prepared() && insert.bind_text(1, event_id) && insert.bind_text(2, body) &&
         insert.bind_text(3, created_at) && insert.step() == Statement::Step::Done;
}

}  // namespace

Result<void> record_telemetry_event(Connection& db, const AppClock& clock, std::string_view name,
                                    std::optional<std::string_view> address) {
  if (std::find(kEventNames.begin(), kEventNames.end(), name) == kEventNames.end()) {
    return CoreError{"Неизвестное событие телеметрии"};
  }
  auto consent = read_setting(db, "telemetry_consent");
  // A failed read is passed on, so a database error is not taken for withheld consent.
  if (!consent) return consent.error();
  if (*consent != "1") return {};

  // One clock reading for both times, so an event's occurred_at and created_at never fall on
  // two sides of a second; created_at keeps the decimal form of unix_time_text.
  const std::int64_t now = unix_seconds(clock);
  // The same id goes into the body and the event_id column, which ties a sent body to its row.
  const TelemetryEvent event{uuid_v4(), std::string(name), utc_timestamp_text(now), address};
  // An address that is not UTF-8 is kept readable rather than failing the whole event.
  const std::string body = nlohmann::ordered_json(event).dump(
      -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

  auto pending = count_pending_events(db);
  if (!pending) return pending.error();
  const CoreError write_failed{"Не удалось записать телеметрию"};
  // At 1000 pending rows one deletion leaves 999, and the insert below brings the queue back to
  // 1000.
  if (*pending >= kPendingLimit && !delete_oldest_pending_event(db)) return write_failed;
  if (!insert_pending_event(db, event.id, body, std::to_string(now))) return write_failed;
  return {};
}

Result<std::vector<PendingTelemetryEvent>> read_pending_telemetry(Connection& db,
                                                                  std::size_t limit) {
  const CoreError failed{"Не удалось прочитать телеметрию"};
  Statement select(db, "SELECT event_id, body FROM telemetry_outbox WHERE state = 'pending' "
                       "ORDER BY id LIMIT ?1");
  if (!select.is_prepared() || !select.bind_int64(1, static_cast<std::int64_t>(limit))) {
    return failed;
  }
  std::vector<PendingTelemetryEvent> events;
  for (;;) {
    switch (select.step()) {
      case Statement::Step::Done: return events;
      // Rows already collected are dropped, so the caller gets the whole answer or an error.
      case Statement::Step::Failed: return failed;
      case Statement::Step::Row:
        events.push_back({select.column_text(0).value_or(""), select.column_text(1).value_or("")});
        break;
    }
  }
}

Result<void> mark_telemetry_events(Connection& db, const std::vector<std::string>& event_ids,
                                   std::string_view state) {
  for (const std::string& event_id : event_ids) {
    // An unknown or already marked id matches no row and still ends in Done, so marking it again
    // succeeds.
    Statement update(db, "UPDATE telemetry_outbox SET state = ?1 "
                         "WHERE event_id = ?2 AND state = 'pending'");
    if (!update.is_prepared() || !update.bind_text(1, state) || !update.bind_text(2, event_id) ||
        update.step() != Statement::Step::Done) {
      return CoreError{"Не удалось записать телеметрию"};
    }
  }
  return {};
}
