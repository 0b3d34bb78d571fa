// game_command_arms.h: the arms of the commands that carry options and console commands to the
// client: write_client (store, apply, tell a running game) and push_game_command.
#pragma once

#include "command_call.h"

Reply write_client(const CommandCall& call);
Reply push_game_command(const CommandCall& call);
