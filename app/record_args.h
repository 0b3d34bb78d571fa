// record_args.h: the readers of the command arguments that are whole records. A record refuses
// a member given twice, which a plain argument lookup does not care about.
#pragma once

#include <string_view>

#include "app/bridge.h"
#include "core/client/client_options.h"
#include "core/launcher/preferences.h"

// Every one of the nine members present once with its kind, or the nine values in order.
Result<Preferences> read_preferences_record(const Request& request, std::string_view key);

// The options object (or array) of write_client, read by the client options' own rules.
Result<ClientOptions> read_client_options_record(const Request& request, std::string_view key);
