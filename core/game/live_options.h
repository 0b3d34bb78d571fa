// live_options.h: what reaches the running game at once: the body of write_client (store the
// options, apply them to the client's files, send the matching console lines to a running game),
// those console lines, and the rule of one console command. The files themselves are the
// configuration writer's; finding and reaching the game's window is the game-window channel's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/client/client_options.h"
#include "core/store/app_state.h"
#include "platform/game_window.h"

// Twenty console lines, always in the same order, that carry the options the game takes without
// a restart: volume, mouse, HUD, crosshair, network rates and detail.
std::vector<std::string> build_live_client_commands(const ClientOptions& options);

// write_client: stores the options (normalised) and, unless `path` is blank, applies them to the
// client's files of that game folder; while the game runs, or whether it runs cannot be told, the
// live lines follow. Answers the stored options. Errors: the busy store's, those of
// save_client_options, resolve_game_folder and apply_client_options, which leave the stored
// options as they were; "Не удалось сохранить настройки клиента" when the store takes no change. The sandbox, registry and key files, process list and clock are the state's.
Result<ClientOptions> write_client_command(AppState& state, const ClientOptions& options,
                                           std::string_view path,
                                           const GameWindowChannel& game_window);

// Sends the trimmed text as one console line. "Некорректная команда" unless it is 1 to 240 bytes
// without a NUL byte. No game window is no error: the game does not run, and nothing is sent.
Result<void> send_game_console_command(std::string_view command, const GameWindowChannel& channel);
