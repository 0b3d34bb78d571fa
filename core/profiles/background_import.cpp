/*
 * Turns a picture of the player's choice into the tiles of the game's menu background and into the
 * launcher's own wallpaper. The picture is decoded first, then the tiles are replaced under the
 * game-operation lock, and last a small PNG preview is saved in the backup folder, where
 * read_launcher_wallpaper finds it later. Before the first tile is overwritten, the present
 * content of every tile is captured and recorded in the database, in the table of originals that
 * mods use.
 */
#include "core/profiles/background_import.h"

#include <system_error>

#include "base/base64.h"
#include "base/text.h"
#include "core/mods/game_files.h"
#include "core/game_folder/game_operation_lock.h"
#include "core/mods/mod_commit.h"
#include "core/mods/mod_recovery.h"
#include "core/client/menu_media.h"
#include "core/client/menu_tiles.h"
#include "core/pictures/pictures.h"
#include "platform/files.h"
#include "platform/game_path.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPictureLimit = 1048576;
constexpr std::uint32_t kPreviewSide = 400;
constexpr std::string_view kPreviewName = "launcher-preview.png";
// The preview is at most 400 x 400; a larger file is no preview of ours.
constexpr std::size_t kPreviewReadLimit = 8 << 20;

constexpr std::string_view kTooLarge = "Картинка должна быть не больше 1 МБ";

std::string tile_path(const MenuTilePlace& place) {
  return std::string(kMenuBackgroundFolder) + '/' + std::string(place.name);
}

// Records what stood at the path before the import; an absent file becomes existed = 0 with a NULL
// blob. A row already there wins, because a second import would otherwise record the first
// import's tile as the original.
Result<void> record_tile_original(Connection& db, const fs::path& game_folder,
                                  const std::string& path, const std::optional<std::string>& blob) {
  // The folder is stored as text, so a path that is not valid UTF-8 is refused before anything is
  // written.
  if (!is_valid_utf8(game_folder.native())) return invalid_game_folder_error();
  if (auto written = write_setting(db, "mod_game_root", game_folder.native()); !written) {
    return written;
  }
  Statement insert(db,
                   "INSERT INTO mod_originals (path, existed, blob_sha256) VALUES (?1, ?2, ?3) "
                   "ON CONFLICT(path) DO NOTHING");
  if (!insert.is_prepared() || !insert.bind_text(1, path) || !insert.bind_int64(2, blob ? 1 : 0) ||
      !(blob ? insert.bind_text(3, *blob) : insert.bind_null(3)) ||
      insert.step() != Statement::Step::Done) {
    return CoreError{"Не удалось сохранить исходный файл"};
  }
  return {};
}

// Under the game-operation lock, from the recovery to the last tile.
Result<void> replace_tiles(Connection& db, const AppClock& clock, const fs::path& game_folder,
                           const fs::path& backup_dir,
                           const Picture& canvas) {
  const auto lock = acquire_game_operation_lock(backup_dir);
  if (!lock) return lock.error();
  // Recovery has to precede the captures: files left by an interrupted transaction could otherwise
  // be recorded as originals.
  if (auto recovered = recover_mod_transactions(db, clock, game_folder, backup_dir); !recovered) {
    return recovered;
  }
  // A pass of its own, ahead of all tile writes: if the last capture fails, no tile has been
  // replaced yet.
  for (const MenuTilePlace& place : menu_tile_table()) {
    const std::string path = tile_path(place);
    const auto blob = capture_game_file(game_folder, backup_dir, path);
    if (!blob) return blob.error();
    if (auto recorded = record_tile_original(db, game_folder, path, *blob); !recorded) {
      return recorded;
    }
  }
  // The folder is the game's: an import into a client without one is refused, not made up.
  const auto folder = resolve_game_path(game_folder, kMenuBackgroundFolder);
  std::error_code error;
  if (!folder || !fs::is_directory(*folder, error)) {
    return CoreError{"Не удалось записать фон меню"};
  }
  // A failure ends the loop with the earlier tiles already replaced; their originals are on record
  // from the pass above.
  for (const MenuTilePlace& place : menu_tile_table()) {
    const auto tile = resolve_game_path(game_folder, tile_path(place));
    if (!tile) return tile.error();
    if (auto written = write_menu_tile(game_folder, *tile, canvas, place); !written) return written;
  }
  return {};
}

}  // namespace

Result<std::string> read_background_picture(const fs::path& picture_file) {
  // A path holding a NUL byte names nothing: the system call would see only the part before it.
  if (picture_file.native().find('\0') != std::string::npos) {
    return CoreError{"Картинка не найдена"};
  }
  std::error_code error;
  const fs::file_status status = fs::status(picture_file, error);
  if (error || !fs::exists(status)) return CoreError{"Картинка не найдена"};
  if (fs::is_directory(status)) return CoreError{std::string(kTooLarge)};
  FileRead read = read_file_capped(picture_file, kPictureLimit);
  if (read.status == FileReadStatus::TooLarge) return CoreError{std::string(kTooLarge)};
  if (read.status != FileReadStatus::Read) return CoreError{"Не удалось прочитать картинку"};
  return std::move(read.bytes);
}

Result<int> import_menu_background(Connection& db, const AppClock& clock,
                                   const fs::path& game_folder,
                                   const fs::path& backup_dir, std::string_view picture_bytes) {
  // The bytes are a plain argument and need not come from read_background_picture, so the limit is
  // tested here as well. Exactly 1048576 bytes pass; one more, or none at all, is refused.
  if (picture_bytes.empty() || picture_bytes.size() > kPictureLimit) {
    return CoreError{std::string(kTooLarge)};
  }
  const auto picture = decode_picture(picture_bytes);
  if (!picture) return picture.error();
  // Reached only with a decoded picture, so an unreadable one is refused before the lock is taken
  // or the database touched.
  if (auto replaced = replace_tiles(db, clock, game_folder, backup_dir, fit_menu_canvas(*picture));
      !replaced) {
    return replaced.error();
  }
  // The tiles are in place and the lock is released by now, so an error from here concerns the
  // preview alone and the game keeps its new background.
  const auto png = encode_png(fit_picture(*picture, kPreviewSide, kPreviewSide));
  if (!png || !replace_file_atomically(backup_dir / kPreviewName, *png)) {
    return CoreError{"Не удалось сохранить обои лаунчера"};
  }
  return static_cast<int>(menu_tile_table().size());
}

// No preview is a success with an empty optional, which lets the caller tell "no wallpaper" from
// one that exists but cannot be read or exceeds the read limit.
Result<std::optional<std::string>> read_launcher_wallpaper(const fs::path& backup_dir) {
  const fs::path preview = backup_dir / kPreviewName;
  if (!is_regular_file_following_links(preview)) return std::optional<std::string>();
  const FileRead read = read_file_capped(preview, kPreviewReadLimit);
  if (read.status != FileReadStatus::Read) return CoreError{"Не удалось прочитать обои лаунчера"};
  return std::optional<std::string>("data:image/png;base64," + encode_base64(read.bytes));
}
