// telemetry_flush.h: sends the telemetry outbox to the account site in batches of 50, registering
// the installation first when no installation id is stored. Recording events is telemetry.h's;
// when to flush is the background worker's.
#pragma once

#include "core/store/app_state.h"

// Silent: every failure is dropped, and rows the site has not answered for stay pending. Only
// with consent ("1") and a stored origin that the site rule allows; the store is held for the
// reads and the marking, never across the exchange (15 s at most). A pass that sent a request
// is followed by one more, so one flush can register and send the first batch, or send two.
void flush_telemetry(AppState& state);
