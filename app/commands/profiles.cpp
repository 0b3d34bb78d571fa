#include "app/commands/profiles.h"

#include "core/client/client_vdf.h"
#include "core/game_folder/game_folder.h"
#include "core/profiles/avatars.h"
#include "core/profiles/pictures.h"

namespace commands {

namespace {

Result<std::filesystem::path> resolve_folder(const CommandCall& call, std::string_view path) {
  auto state = read_state(call);
  if (!state) return state.error();
  return resolve_game_folder(path, (*state)->environment.sandbox_game_dir);
}

}  // namespace

Reply avatar_png(const CommandCall& call) {
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto file = read_text_arg(call.request, "file");
  if (!file) return file.error();
  auto folder = resolve_folder(call, *path);
  if (!folder) return folder.error();
  auto png = load_avatar_png(*folder, *file);
  if (!png) return png.error();
  return Json(encode_base64(*png));
}

Reply store_avatar(const CommandCall& call) {
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto bytes = read_byte_list_arg(call.request, "bytes");
  if (!bytes) return bytes.error();
  auto folder = resolve_folder(call, *path);
  if (!folder) return folder.error();
  const std::string_view picture(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return to_reply(::store_avatar(*folder, picture));
}

Reply client_face(const CommandCall& call) {
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto folder = resolve_folder(call, *path);
  if (!folder) return folder.error();
  Json face;
  to_json(face, read_client_vdf_settings(*folder));
  return face;
}

}  // namespace commands
