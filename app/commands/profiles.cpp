/*
 * Answers the page's questions about player profiles, rank, Steam, avatars and the client's look.
 * An arm reads its arguments and whatever state it needs, then hands them to the core and turns
 * the outcome into a reply; the first step that fails ends the arm with its error. The profile and
 * rank arms work on the database under its lock, the Steam arms use paths from the environment,
 * and the rest work in a game folder that resolve_folder derives from the page's path. Nothing is
 * kept here between calls.
 */
#include "app/commands/profiles.h"

#include "base/base64.h"
#include "core/client/client_identity.h"
#include "core/client/client_vdf.h"
#include "core/game_folder/game_folder.h"
#include "core/profiles/avatars.h"
#include "core/pictures/pictures.h"
#include "core/profiles/play_time.h"
#include "core/profiles/player_profiles.h"
#include "core/profiles/steam_user.h"
#include "core/store/app_state.h"
#include "platform/steam_folder.h"

namespace commands {

namespace {

// Sends the page's path through resolve_game_folder together with the sandbox folder, so the arms
// work on the resolved folder and not on the raw text. The result can carry the state's error as
// well as the path's, so callers check it before use.
Result<std::filesystem::path> resolve_folder(const CommandCall& call, std::string_view path) {
  auto state = read_state(call);
  if (!state) return state.error();
  return resolve_game_folder(path, (*state)->environment.sandbox_game_dir);
}

}  // namespace

Reply player_profiles(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto user_id = read_text_arg(call.request, "userId");
  if (!user_id) return user_id.error();
  // The lock comes after the arguments, so a malformed request is refused without waiting for the
  // database. The guard lives until the reply is built.
  auto guard = lock_database(**state);
  if (!guard) return guard.error();
  return to_reply(
      load_player_profiles(guard->db(), (*state)->environment.protection_key_file, *user_id));
}

Reply store_profile(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto user_id = read_text_arg(call.request, "userId");
  if (!user_id) return user_id.error();
  auto nick = read_text_arg(call.request, "nick");
  if (!nick) return nick.error();
  auto password = read_text_arg(call.request, "password");
  if (!password) return password.error();
  auto guard = lock_database(**state);
  if (!guard) return guard.error();
  return to_reply(store_player_profile(guard->db(), (*state)->environment.protection_key_file,
                                       *user_id, *nick, *password));
}

Reply remove_profile(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto user_id = read_text_arg(call.request, "userId");
  if (!user_id) return user_id.error();
  auto profile_id = read_text_arg(call.request, "profileId");
  if (!profile_id) return profile_id.error();
  auto guard = lock_database(**state);
  if (!guard) return guard.error();
  return to_reply(remove_player_profile(guard->db(), (*state)->environment.protection_key_file,
                                        *user_id, *profile_id));
}

Reply client_identity(const CommandCall& call) {
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto folder = resolve_folder(call, *path);
  if (!folder) return folder.error();
  return to_reply(read_client_identity(*folder));
}

Reply rank_state(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  // One hold for both settings, so the total and the days come from the same worker tick.
  auto guard = lock_database(**state);
  if (!guard) return guard.error();
  // The clock is handed over after the lock is held, so a wait for the lock comes before this call
  // and not inside it.
  return to_reply(read_rank_state(guard->db(), unix_seconds((*state)->environment.clock)));
}

Reply steam_running(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  return Json(is_steam_running((*state)->environment.proc_root));
}

// Whatever find_steam_folder returns goes straight into read_steam_profile, so a machine without
// Steam has to be handled there; this arm adds no error of its own.
Reply steam_profile(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  const AppEnvironment& environment = (*state)->environment;
  return Json(
      read_steam_profile(find_steam_folder(environment.registry_file, environment.home_dir)));
}

Reply avatar_png(const CommandCall& call) {
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto file = read_text_arg(call.request, "file");
  if (!file) return file.error();
  auto folder = resolve_folder(call, *path);
  if (!folder) return folder.error();
  auto png = load_avatar_png(*folder, *file);
  if (!png) return png.error();
  // JSON cannot carry raw bytes, so the picture travels as base64 text, a third larger: 3000 bytes
  // become 4000 characters.
  return Json(encode_base64(*png));
}

Reply store_avatar_arm(const CommandCall& call) {
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto bytes = read_byte_list_arg(call.request, "bytes");
  if (!bytes) return bytes.error();
  auto folder = resolve_folder(call, *path);
  if (!folder) return folder.error();
  // A view over the bytes, not a copy: it is valid as long as the local bytes list, which outlives
  // the call below.
  const std::string_view picture(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return to_reply(store_avatar(*folder, picture));
}

Reply client_face(const CommandCall& call) {
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto folder = resolve_folder(call, *path);
  if (!folder) return folder.error();
  Json face;
  // No error is checked from here on: once the folder is resolved, the page gets a face object.
  to_json(face, read_client_vdf_settings(*folder));
  return face;
}

}  // namespace commands
