// telemetry.h: the telemetry outbox: named events queued in telemetry_outbox while the user agrees
// to telemetry, the unsent queue capped at 1000 rows. Sending them is the background flush's job.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "core/store/store.h"

// The caller holds the database lock: the count, the cap's deletion and the insert rely on it
// for their order. Without consent ("1" in telemetry_consent) nothing is recorded and the call
// succeeds; an unknown name is refused even then. A server address goes into the event's payload.
// The event is dated by `clock`.
Result<void> record_telemetry_event(Connection& db, const AppClock& clock, std::string_view name,
                                    std::optional<std::string_view> address);
