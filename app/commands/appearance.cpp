#include "app/commands/appearance.h"

#include "core/game_folder/game_folder.h"
#include "core/profiles/background_import.h"
#include "core/profiles/client_library.h"
#include "core/store/app_state.h"

namespace commands {

Reply client_library(const CommandCall& call) {
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto state = read_state(call);
  if (!state) return state.error();
  auto folder = resolve_game_folder(*path, (*state)->environment.sandbox_game_dir);
  if (!folder) return folder.error();
  return to_reply(read_client_library(*folder));
}

Reply import_background(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto image_path = read_text_arg(call.request, "imagePath");
  if (!image_path) return image_path.error();
  auto picture = read_background_picture(*image_path);
  if (!picture) return picture.error();
  auto folder = resolve_game_folder(*path, (*state)->environment.sandbox_game_dir);
  if (!folder) return folder.error();
  // The recovery and the originals it records need the store all along, and the game-operation
  // lock keeps it one change at a time: a connection of its own leaves the shared one free.
  auto db = open_database((*state)->db_path);
  if (!db) return db.error();
  return to_reply(import_menu_background(*db, (*state)->environment.clock, *folder,
                                         (*state)->backup_dir, *picture));
}

Reply launcher_wallpaper(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto wallpaper = read_launcher_wallpaper((*state)->backup_dir);
  if (!wallpaper) return wallpaper.error();
  if (!*wallpaper) return Json(nullptr);
  return Json(std::move(**wallpaper));
}

}  // namespace commands
