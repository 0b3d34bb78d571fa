// live_options.h: the arms of the commands that carry options and console commands to the
// client: write_client (store, apply, tell a running game) and push_game_command.
#pragma once

#include "app/command_call.h"

namespace commands {

Reply write_client(const CommandCall& call);
Reply push_game_command(const CommandCall& call);

}  // namespace commands
