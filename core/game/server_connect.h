// server_connect.h: connect_server: starts the game joined to a server after the preparation a
// launch makes when the game is not running yet (an interrupted mod change finished, the stored
// options written), then records the server in the game's shared history, the store's history
// list and the telemetry queue. Starting the process is game_launch.h's; the lists are the
// servers' own.
#pragma once

#include <string_view>

#include "base/result.h"
#include "core/game/game_launch.h"
#include "core/store/app_state.h"

// The game is started with "+exec" "launcher.cfg" "+connect" and the normalised address before
// the option arguments. Once it runs its pid is the answer: a failed history or telemetry write
// after that goes to the journal. Errors: resolve_game_folder's, lock_database's,
// start_prepared_game's (the address's among them). The sandbox, registry and key files, process
// list and clock are the state's.
Result<LaunchedGame> connect_server(AppState& state, std::string_view path,
                                    std::string_view address, std::string_view label);
