/*
 * Maps each command name to its arm and decides where the arm runs. A request enters through
 * invoke_handler, find_command looks up its row, and the row's Runs value either runs the arm at
 * once or posts it to the task pool; both ways end in one send_reply. The table is constant, so
 * lookups need no lock. To add a command, declare its arm in a header under app/commands and give
 * it a row here.
 */
#include "app/dispatcher.h"

#include <algorithm>
#include <iterator>

#include "app/command_call.h"
#include "app/commands/account.h"
#include "app/commands/appearance.h"
#include "app/commands/desktop_open.h"
#include "app/commands/game.h"
#include "app/commands/live_options.h"
#include "app/commands/mods.h"
#include "app/commands/preferences.h"
#include "app/commands/presets.h"
#include "app/commands/profiles.h"
#include "app/commands/releases.h"
#include "app/commands/saved_servers.h"
#include "app/commands/servers.h"
#include "app/commands/storage.h"
#include "app/commands/watch.h"
#include "app/commands/window.h"

namespace {

// CommandThread runs the arm inside dispatch_command, and the caller waits for it; Task moves it
// to the pool. Work that waits on the network belongs in Task, or it would hold up the commands
// behind it.
enum class Runs { CommandThread, Task };

// One row of the table. The arm is a plain function pointer, so it carries no state: all it needs
// reaches it through the CommandCall.
struct Command {
  std::string_view name;
  Runs runs;
  // Reads the arguments and runs the body.
  Reply (*arm)(const CommandCall&);
};

constexpr auto UI = Runs::CommandThread;
constexpr auto TASK = Runs::Task;

// Names must be unique: the search stops at the first match, so a second row with the same name
// would not be reached. Order has no other effect. The name is what the page sends and need not
// equal the function's: "store_avatar" runs store_avatar_arm. A TASK arm can run while the command
// thread serves another request, so data they share needs its lock.
constexpr Command kCommands[] = {
    // Shell, preferences, storage and windows.
    {"core_status", UI, commands::core_status},
    {"read_preferences", UI, commands::read_preferences},
    {"write_preferences", UI, commands::write_preferences},
    {"set_launcher_language", UI, commands::set_launcher_language},
    {"list_activity", UI, commands::list_activity},
    {"measure_storage", UI, commands::measure_storage},
    {"clear_cache_folder", UI, commands::clear_cache_folder},
    {"wipe_downloads", UI, commands::wipe_downloads},
    {"wipe_screenshots", UI, commands::wipe_screenshots},
    {"reveal_folder", UI, commands::reveal_folder},
    {"pick_game_folder", UI, commands::pick_game_folder},
    {"open_external_url", TASK, commands::open_external_url},
    {"open_site", TASK, commands::open_site},
    {"suppress_window_border", UI, commands::suppress_window_border},
    {"set_window_corners", UI, commands::set_window_corners},
    // Game client.
    {"prepare_game", UI, commands::prepare_game},
    {"launch_game", UI, commands::launch_game},
    {"inspect_game", UI, commands::inspect_game},
    {"restore_game", TASK, commands::restore_game},
    {"read_client", UI, commands::read_client},
    {"write_client", UI, commands::write_client},
    {"read_binds", UI, commands::read_binds_arm},
    {"list_configs", UI, commands::list_configs_arm},
    {"push_game_command", UI, commands::push_game_command},
    {"watch_game_files", UI, commands::watch_game_files_arm},
    // Server browser.
    {"servers", UI, commands::servers},
    {"list_game_favorites", UI, commands::list_game_favorites},
    {"remember_server", UI, commands::remember_server},
    {"forget_server", UI, commands::forget_server},
    {"add_game_favorite", UI, commands::add_game_favorite},
    {"remove_game_favorite", UI, commands::remove_game_favorite},
    {"list_game_history", UI, commands::list_game_history},
    {"remove_game_history", UI, commands::remove_game_history},
    {"master_servers", TASK, commands::master_servers},
    {"probe_server_info", TASK, commands::probe_server_info},
    {"lan_servers", TASK, commands::lan_servers},
    {"connect_server", UI, commands::connect_server},
    // Profiles, avatars and menu appearance.
    {"player_profiles", UI, commands::player_profiles},
    {"store_profile", UI, commands::store_profile},
    {"remove_profile", UI, commands::remove_profile},
    {"client_identity", UI, commands::client_identity},
    {"rank_state", UI, commands::rank_state},
    {"steam_running", UI, commands::steam_running},
    {"steam_profile", UI, commands::steam_profile},
    {"client_face", UI, commands::client_face},
    {"client_library", UI, commands::client_library},
    {"avatar_png", UI, commands::avatar_png},
    {"store_avatar", UI, commands::store_avatar_arm},
    {"import_background", UI, commands::import_background},
    {"launcher_wallpaper", UI, commands::launcher_wallpaper},
    // Account site.
    {"account_login", TASK, commands::account_login},
    {"account_register", TASK, commands::account_register},
    {"account_password_reset", TASK, commands::account_password_reset},
    {"account_logout", TASK, commands::account_logout},
    {"account_call", TASK, commands::account_call},
    {"public_call", TASK, commands::public_call},
    {"prepare_installation", TASK, commands::prepare_installation_arm},
    {"set_site_origin", UI, commands::set_site_origin},
    {"machine_ip", TASK, commands::machine_ip},
    // Mods.
    {"install_catalog_file", TASK, commands::install_catalog_file_arm},
    {"uninstall_catalog_file", TASK, commands::uninstall_catalog_file_arm},
    {"installed_mods", UI, commands::installed_mods},
    {"mod_files", UI, commands::mod_files},
    {"cached_archives", UI, commands::cached_archives_arm},
    // Presets.
    {"preset_state", UI, commands::preset_state},
    {"preset_wallpaper", UI, commands::preset_wallpaper},
    {"install_preset", TASK, commands::install_preset_arm},
    {"apply_style_preset", TASK, commands::apply_style_preset_arm},
    {"bootstrap_preset", TASK, commands::bootstrap_preset},
    {"prepare_preset_appearance", TASK, commands::prepare_preset_appearance},
    {"switch_preset_to_classic", TASK, commands::switch_preset_to_classic},
    // Releases.
    {"get_release_status", UI, commands::get_release_status},
    {"set_release_preferences", UI, commands::set_release_preferences},
    {"check_releases", TASK, commands::check_releases},
    {"apply_client_release", TASK, commands::apply_client_release},
    {"apply_launcher_release", TASK, commands::apply_launcher_release},
};

// Compares the name with each row in turn and turns the end of the table into null, so callers
// have one test to make. "servers" finds its row; "Servers" gives null. The pointer stays valid
// for the whole run, because the table is static.
const Command* find_command(std::string_view name) {
  const Command* found = std::ranges::find(kCommands, name, &Command::name);
  return found == std::end(kCommands) ? nullptr : found;
}

}  // namespace

bool is_command_name(std::string_view name) { return find_command(name) != nullptr; }

bool dispatch_command(AppContext& app, Request request) {
  const Command* command = find_command(request.command);
  // Nothing has been sent at this point, so the caller can still give the one answer the page
  // expects.
  if (command == nullptr) return false;
  if (command->runs == Runs::Task) {
    // The request is moved into the task, since the local one is gone when this function returns.
    // The row can be captured as a pointer because the table is static, but app is captured by
    // reference and must outlive every posted task.
    app.tasks->post([&app, command, request = std::move(request)] {
      send_reply(request, command->arm(CommandCall{app, request}));
    });
    // True means the command was accepted, not that it succeeded: the arm may not have started
    // yet, and its errors travel in the reply.
    return true;
  }
  // The arm finishes and its reply is sent before the function returns. This path does not touch
  // app.tasks.
  send_reply(request, command->arm(CommandCall{app, request}));
  return true;
}

// Adds nothing to dispatch_command and passes its result on, so false still means that the caller
// has to answer.
bool invoke_handler(AppContext& app, Request request) {
  return dispatch_command(app, std::move(request));
}
