/*
 * Passes the page's storage requests to the core: measuring, and clearing caches, downloads and
 * screenshots. The arms hand over the whole state and take no lock themselves, so any locking
 * belongs to the core commands.
 */
#include "app/commands/storage.h"

#include "core/launcher/storage.h"

namespace commands {

Reply measure_storage(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  return to_reply(measure_storage_command(**state, *path));
}

// The path and the folder name go on as the page sent them; checking them is left to
// clear_cache_folder_command.
Reply clear_cache_folder(const CommandCall& call) {
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto name = read_text_arg(call.request, "name");
  if (!name) return name.error();
  auto state = read_state(call);
  if (!state) return state.error();
  return to_reply(clear_cache_folder_command(**state, *path, *name));
}

// Takes no path, so it works from the state alone.
Reply wipe_downloads(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  return to_reply(wipe_downloads_command(**state));
}

Reply wipe_screenshots(const CommandCall& call) {
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto state = read_state(call);
  if (!state) return state.error();
  return to_reply(wipe_screenshots_command(**state, *path));
}

}  // namespace commands
