/*
 * Runs the page's game commands: an arm collects the state and the texts, then calls the core
 * function that does the work. Several arms share their core function's name, which hides it from
 * ordinary lookup inside this namespace; the call still reaches it because the AppState argument
 * brings in the namespace of that type. Keep that argument when changing such a call. Arms that
 * read the path before the state refuse a bad path first when both fail.
 */
#include "app/commands/game.h"

#include "core/client/client_readback.h"
#include "core/game/game_launch.h"
#include "core/game/game_restore.h"
#include "core/game/server_connect.h"
#include "core/game_folder/game_folder.h"

namespace commands {

Reply prepare_game(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto master = read_text_arg(call.request, "master");
  if (!master) return master.error();
  return to_reply(prepare_game(**state, *path, *master));
}

Reply launch_game(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  return to_reply(launch_game(**state, *path));
}

// All three texts must be present, even when one is empty: a missing or null label refuses the
// call before anything is connected.
Reply connect_server(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto address = read_text_arg(call.request, "address");
  if (!address) return address.error();
  auto label = read_text_arg(call.request, "label");
  if (!label) return label.error();
  return to_reply(connect_server(**state, *path, *address, *label));
}

Reply inspect_game(const CommandCall& call) {
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto state = read_state(call);
  if (!state) return state.error();
  // The page's path is resolved together with the environment's sandbox folder, and only the
  // resolved folder is inspected; a failed resolution is the answer.
  const auto folder = resolve_game_folder(*path, (*state)->environment.sandbox_game_dir);
  if (!folder) return folder.error();
  return to_reply(inspect_game_folder(*folder));
}

// A task: the restore downloads and runs the engine on a connection of its own.
Reply restore_game(const CommandCall& call) {
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto state = read_state(call);
  if (!state) return state.error();
  return to_reply(restore_game(**state, *path));
}

Reply read_client(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  return to_reply(read_client(**state, *path, (*state)->environment.protection_key_file));
}

// The core call passes no AppState, so ordinary lookup has to find it. Were this arm named
// read_binds, lookup would stop at the arm itself; list_configs_arm is named apart for the same
// reason.
Reply read_binds_arm(const CommandCall& call) {
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto state = read_state(call);
  if (!state) return state.error();
  return to_reply(read_binds((*state)->environment.sandbox_game_dir, *path));
}

Reply list_configs_arm(const CommandCall& call) {
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto state = read_state(call);
  if (!state) return state.error();
  return to_reply(list_configs((*state)->environment.sandbox_game_dir, *path));
}

}  // namespace commands
