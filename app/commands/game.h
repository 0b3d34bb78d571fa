// game.h: the arms of the commands that prepare, inspect, start (also joined to a server) and
// restore the game and read the client's settings back: prepare_game, launch_game,
// connect_server, inspect_game, restore_game, read_client, read_binds and list_configs.
#pragma once

#include "app/command_call.h"

namespace commands {

Reply prepare_game(const CommandCall& call);
Reply launch_game(const CommandCall& call);
Reply connect_server(const CommandCall& call);
Reply inspect_game(const CommandCall& call);
Reply restore_game(const CommandCall& call);
Reply read_client(const CommandCall& call);
Reply read_binds_arm(const CommandCall& call);
Reply list_configs_arm(const CommandCall& call);

}  // namespace commands
