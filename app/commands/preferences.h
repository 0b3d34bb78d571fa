// preferences.h: the arms of the preference, status and activity commands.
#pragma once

#include "app/command_call.h"

namespace commands {

Reply core_status(const CommandCall& call);
Reply read_preferences(const CommandCall& call);
Reply write_preferences(const CommandCall& call);
Reply set_launcher_language(const CommandCall& call);
Reply list_activity(const CommandCall& call);

}  // namespace commands
