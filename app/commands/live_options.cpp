/*
 * Carries options and console commands to the game through the channel from
 * system_game_window_channel. Both arguments of write_client are read before the core call, so a
 * bad path stops the write as well.
 */
#include "app/commands/live_options.h"

#include "app/record_args.h"
#include "core/game/live_options.h"

namespace commands {

Reply write_client(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto options = read_client_options_record(call.request, "options");
  if (!options) return options.error();
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  return to_reply(write_client_command(**state, *options, *path, system_game_window_channel()));
}

// Works without a registered state.
Reply push_game_command(const CommandCall& call) {
  auto command = read_text_arg(call.request, "command");
  if (!command) return command.error();
  return to_reply(send_game_console_command(*command, system_game_window_channel()));
}

}  // namespace commands
