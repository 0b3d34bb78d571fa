// telemetry.h: the telemetry outbox: named events queued in telemetry_outbox while the user agrees
// to telemetry, the unsent queue capped at 1000 rows, and the reads and marks of the rows sent.
// Sending them is the background flush's job.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/store/store.h"

// The caller holds the database lock: the count, the cap's deletion and the insert rely on it
// for their order. Without consent ("1" in telemetry_consent) nothing is recorded and the call
// succeeds; an unknown name is refused even then. A server address goes into the event's payload.
// The event is dated by `clock`.
Result<void> record_telemetry_event(Connection& db, const AppClock& clock, std::string_view name,
                                    std::optional<std::string_view> address);

struct PendingTelemetryEvent {
  std::string event_id;
  std::string body;
};

// The `limit` oldest pending rows, oldest first. Error: "Не удалось прочитать телеметрию".
Result<std::vector<PendingTelemetryEvent>> read_pending_telemetry(Connection& db,
                                                                  std::size_t limit);

// `state` is "sent" or "failed"; only rows still pending change. The first failed update stops
// the marking ("Не удалось записать телеметрию"); the rows marked before it keep their state.
Result<void> mark_telemetry_events(Connection& db, const std::vector<std::string>& event_ids,
                                   std::string_view state);
