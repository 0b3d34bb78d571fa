/*
 * Reads and edits the saved servers, which live in two places: the lists in the database and the
 * files shared with the game client. Three arms choose between them per call through
 * is_shared_favorites_call; the arms with "game" in their names go to the shared files, and
 * remove_game_history goes on to the database. The database lock is taken just on the paths that
 * use the database, after the arguments are read.
 */
#include "app/commands/saved_servers.h"

#include "core/servers/favorites_sync.h"
#include "core/servers/server_lists.h"
#include "core/store/app_state.h"

namespace commands {

Reply servers(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto list_name = read_text_arg(call.request, "listName");
  if (!list_name) return list_name.error();
  auto path = read_optional_text_arg(call.request, "path");
  if (!path) return path.error();
  // Both conditions count: "favorite" with a game folder reads the shared file, while "history"
  // with the same folder still reads the database.
  if (is_shared_favorites_call(*list_name == "favorite", *path)) {
    // The double star unwraps the Result and then the optional. It relies on
    // is_shared_favorites_call being true only when a path was given.
    return to_reply(read_favorite_entries((*state)->environment.sandbox_game_dir, **path));
  }
  auto guard = lock_database(**state);
  if (!guard) return guard.error();
  return to_reply(list_server_entries(guard->db(), *list_name));
}

// Here the path is required, so a call without it is refused instead of falling back to the
// database as servers does.
Reply list_game_favorites(const CommandCall& call) {
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto state = read_state(call);
  if (!state) return state.error();
  return to_reply(read_favorite_entries((*state)->environment.sandbox_game_dir, *path));
}

// The label is the store's alone: the shared file keeps addresses only.
Reply remember_server(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto list_name = read_text_arg(call.request, "listName");
  if (!list_name) return list_name.error();
  auto address = read_text_arg(call.request, "address");
  if (!address) return address.error();
  // Read before the route is chosen, so a missing label refuses the call even when the entry would
  // go to the shared file, which drops it.
  auto label = read_text_arg(call.request, "label");
  if (!label) return label.error();
  auto path = read_optional_text_arg(call.request, "path");
  if (!path) return path.error();
  if (is_shared_favorites_call(*list_name == "favorite", *path)) {
    return to_reply(add_shared_favorite((*state)->environment.sandbox_game_dir, **path, *address));
  }
  auto guard = lock_database(**state);
  if (!guard) return guard.error();
  return to_reply(
      add_server_entry(guard->db(), (*state)->environment.clock, *list_name, *address, *label));
}

// Removes from one place per call. With id 7, an address and a path, the shared file loses the
// address and 7 is ignored; with id 7 alone, row 7 is deleted from the database.
Reply forget_server(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  // The id is required on both routes, so the page must send one even when it names a favourite by
  // address.
  auto id = read_signed_arg(call.request, "id");
  if (!id) return id.error();
  auto path = read_optional_text_arg(call.request, "path");
  if (!path) return path.error();
  auto address = read_optional_text_arg(call.request, "address");
  if (!address) return address.error();
  // An address names a favourite of the shared file; an id, a row of the store.
  if (is_shared_favorites_call(is_named(*address), *path)) {
    return to_reply(
        remove_shared_favorite((*state)->environment.sandbox_game_dir, **path, **address));
  }
  auto guard = lock_database(**state);
  if (!guard) return guard.error();
  return to_reply(delete_server_entry(guard->db(), *id));
}

// Does the same file edit as remember_server with a folder, but takes no label or list name and
// has no database route.
Reply add_game_favorite(const CommandCall& call) {
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto address = read_text_arg(call.request, "address");
  if (!address) return address.error();
  auto state = read_state(call);
  if (!state) return state.error();
  return to_reply(add_shared_favorite((*state)->environment.sandbox_game_dir, *path, *address));
}

Reply remove_game_favorite(const CommandCall& call) {
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto address = read_text_arg(call.request, "address");
  if (!address) return address.error();
  auto state = read_state(call);
  if (!state) return state.error();
  return to_reply(remove_shared_favorite((*state)->environment.sandbox_game_dir, *path, *address));
}

// Reads the history from the game folder's file; the database's own "history" list is reached
// through servers.
Reply list_game_history(const CommandCall& call) {
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto state = read_state(call);
  if (!state) return state.error();
  return to_reply(read_history_entries((*state)->environment.sandbox_game_dir, *path));
}

// The file first: when it cannot be rewritten the store keeps the entry too, so the two agree.
Reply remove_game_history(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto address = read_text_arg(call.request, "address");
  if (!address) return address.error();
  // Without a named folder there is no file to rewrite, and the entry is removed from the database
  // alone.
  if (is_named(*path)) {
    if (auto removed =
            remove_shared_history((*state)->environment.sandbox_game_dir, *path, *address);
        !removed) {
      return removed.error();
    }
  }
  // Locked only now, so other commands can use the database while the file is being rewritten.
  auto guard = lock_database(**state);
  if (!guard) return guard.error();
  return to_reply(delete_history_entry(guard->db(), *address));
}

}  // namespace commands
