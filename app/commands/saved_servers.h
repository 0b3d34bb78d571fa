// saved_servers.h: the arms of the saved-server commands: the store's lists "favorite",
// "history" and "lan", and the favourites and history files shared with the game client. For the
// favourites, servers, remember_server and forget_server use the shared file instead of the store
// when the page names a game folder; then they never take the store's connection.
#pragma once

#include "app/command_call.h"

namespace commands {

Reply servers(const CommandCall& call);
Reply list_game_favorites(const CommandCall& call);
Reply remember_server(const CommandCall& call);
Reply forget_server(const CommandCall& call);
Reply add_game_favorite(const CommandCall& call);
Reply remove_game_favorite(const CommandCall& call);
Reply list_game_history(const CommandCall& call);
Reply remove_game_history(const CommandCall& call);

}  // namespace commands
