#include "core/client/menu_media.h"

#include <optional>
#include <string>
#include <system_error>

#include "base/text.h"
#include "core/game_folder/game_folder.h"
#include "core/game_folder/game_file_names.h"
#include "platform/files.h"
#include "platform/game_path.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMenuMusicPath = "cstrike/media/gamestartup.mp3";
constexpr std::string_view kStockSuffix = ".orvanix-stock";
constexpr std::size_t kBackgroundPictureLimit = 12582912;
// Menu music and videos take a few megabytes; the bound keeps a stray choice from filling the
// disk with copies.
constexpr std::uint64_t kMenuFileLimit = std::uint64_t{512} << 20;

constexpr std::string_view kStockNotKept = "Не удалось сохранить исходный файл";

// A file of its own, not a link to one: only such a file is copied, kept or removed.
bool is_plain_file(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

struct MenuFile {
  fs::path file;
  fs::path stock;
};

Result<MenuFile> resolve_menu_file(const fs::path& game_folder, std::string_view relative) {
  auto file = resolve_game_path(game_folder, relative);
  if (!file) return file.error();
  auto stock = resolve_game_path(game_folder, std::string(relative) + std::string(kStockSuffix));
  if (!stock) return stock.error();
  return MenuFile{std::move(*file), std::move(*stock)};
}

// Nothing for no choice, else the chosen file as it really lies: links are followed, and where
// they lead must still be a file of the game folder.
Result<std::optional<fs::path>> resolve_menu_choice(const fs::path& game_folder,
                                                    std::string_view choice) {
  if (choice.empty()) return std::optional<fs::path>();
  std::error_code error;
  const fs::path game = fs::canonical(game_folder, error);
  if (error) return CoreError{"Папка игры недоступна"};
  const auto candidate = resolve_game_path(game, choice);
  if (!candidate) return candidate.error();
  fs::path chosen = fs::canonical(*candidate, error);
  if (error) return CoreError{"Файл фона или музыки не найден"};
  if (!is_inside_folder(chosen, game) || !fs::is_regular_file(chosen, error)) {
    return CoreError{"Файл фона или музыки вне папки игры"};
  }
  return std::optional<fs::path>(std::move(chosen));
}

// A refusal of the write passes on as it is; any other failure is told as the step's `failure`.
Result<void> told_as(const GameWrite& written, std::string_view failure) {
  if (written.failed_step == GameWriteStep::Refused) return written;
  if (!written) return CoreError{std::string(failure)};
  return {};
}

Result<void> copy_game_file(const fs::path& game_folder, const fs::path& from, const fs::path& to,
                            std::string_view failure) {
  const OpenedFile source = open_file_capped(from, kMenuFileLimit, FinalLink::Refuse);
  if (source.status != FileReadStatus::Read) return CoreError{std::string(failure)};
  return told_as(write_game_file_within_from(game_folder, to, source.file.get()), failure);
}

// Runs before the launcher puts a file of its own at `menu.file`. The copy is made once: where a
// stock copy stands it is never replaced, so a later run never takes the launcher's own file for
// the game's. An empty copy records that the game had no file there. Something other than a file
// in the copy's place keeps the game's file from being replaced at all.
Result<void> keep_stock_copy(const fs::path& game_folder, const MenuFile& menu,
                             std::string_view failure) {
  std::error_code error;
  const fs::file_type stock = fs::symlink_status(menu.stock, error).type();
  if (stock == fs::file_type::regular) return {};
  if (stock != fs::file_type::not_found) return CoreError{std::string(failure)};
  const fs::file_type file = fs::symlink_status(menu.file, error).type();
  if (file == fs::file_type::regular) {
    return copy_game_file(game_folder, menu.file, menu.stock, failure);
  }
  if (file != fs::file_type::not_found) return {};  // a link or folder there: the write refuses it
  return told_as(write_game_file_within(game_folder, menu.stock, ""), failure);
}

Result<void> bring_stock_back(const fs::path& game_folder, const MenuFile& menu) {
  constexpr std::string_view kNotBack = "Не удалось вернуть стандартный файл";
  if (!is_plain_file(menu.stock)) return {};
  std::error_code error;
  const std::uintmax_t size = fs::file_size(menu.stock, error);
  if (error) return CoreError{std::string(kNotBack)};
  if (size > 0) return copy_game_file(game_folder, menu.stock, menu.file, kNotBack);
  // The game had no such file: the launcher's goes.
  if (is_plain_file(menu.file) &&
      remove_file_within(game_folder, menu.file) == FileRemoval::Failed) {
    return CoreError{std::string(kNotBack)};
  }
  return {};
}

Result<void> prepare_media_folder(const fs::path& game_folder, const MenuFile& menu) {
  if (!create_game_folder_within(game_folder, menu.file.parent_path())) {
    return CoreError{"Не удалось подготовить папку media"};
  }
  return {};
}

Result<void> install_menu_file(const fs::path& game_folder, const MenuFile& menu,
                               const std::optional<fs::path>& source) {
  if (auto prepared = prepare_media_folder(game_folder, menu); !prepared) return prepared;
  if (!source) return bring_stock_back(game_folder, menu);
  if (*source == menu.file) return {};
  if (auto kept = keep_stock_copy(game_folder, menu, kStockNotKept); !kept) return kept;
  return copy_game_file(game_folder, *source, menu.file, "Не удалось установить файл меню");
}

Result<Picture> read_background_canvas(const fs::path& picture_file) {
  const FileRead read = read_file_capped(picture_file, kBackgroundPictureLimit);
  if (read.status == FileReadStatus::TooLarge) return CoreError{"Фон больше 12 МБ"};
  if (read.status != FileReadStatus::Read) return CoreError{"Не удалось прочитать фон"};
  const auto picture = decode_picture(read.bytes);
  if (!picture) return picture.error();
  return fit_menu_canvas(*picture);
}

// The picture is read and cut before anything changes, and the video goes only once the tiles
// stand: a choice that no longer decodes leaves the menu as it was.
Result<void> apply_background_picture(const fs::path& game_folder, const MenuFile& video,
                                      std::string_view choice) {
  const auto chosen = resolve_menu_choice(game_folder, choice);
  if (!chosen) return chosen.error();
  const auto canvas = read_background_canvas(**chosen);
  if (!canvas) return canvas.error();

  const auto folder = resolve_game_path(game_folder, kMenuBackgroundFolder);
  if (!folder) return folder.error();
  if (!create_game_folder_within(game_folder, *folder)) {
    return CoreError{"Не удалось подготовить фон меню"};
  }
  for (const MenuTilePlace& place : menu_tile_table()) {
    const auto tile =
        resolve_menu_file(game_folder, std::string(kMenuBackgroundFolder) + '/' +
                                           std::string(place.name));
    if (!tile) return tile.error();
    if (auto kept = keep_stock_copy(game_folder, *tile, "Не удалось сохранить исходный фон");
        !kept) {
      return kept;
    }
    if (auto written = write_menu_tile(game_folder, tile->file, *canvas, place); !written) {
      return written;
    }
  }
  // A menu video would play over the tiles.
  if (is_plain_file(video.file)) {
    if (auto kept = keep_stock_copy(game_folder, video, kStockNotKept); !kept) return kept;
    (void)remove_file_within(game_folder, video.file);
  }
  return {};
}

}  // namespace

Result<void> write_menu_tile(const fs::path& game_folder, const fs::path& tile,
                             const Picture& canvas, const MenuTilePlace& place) {
  return told_as(write_game_file_within(game_folder, tile, menu_tile_tga(canvas, place.x, place.y)),
                 "Не удалось записать фон меню");
}

Result<void> apply_menu_media(const fs::path& game_folder, std::string_view background_choice,
                              std::string_view music_choice) {
  const auto music = resolve_menu_file(game_folder, kMenuMusicPath);
  if (!music) return music.error();
  const auto music_source = resolve_menu_choice(game_folder, music_choice);
  if (!music_source) return music_source.error();
  if (auto installed = install_menu_file(game_folder, *music, *music_source); !installed) {
    return installed;
  }

  const auto video = resolve_menu_file(game_folder, kMenuVideoPath);
  if (!video) return video.error();
  const bool is_video_choice =
      background_choice.empty() || ascii_lower(background_choice).ends_with(".bik");
  if (!is_video_choice) return apply_background_picture(game_folder, *video, background_choice);
  const auto video_source = resolve_menu_choice(game_folder, background_choice);
  if (!video_source) return video_source.error();
  return install_menu_file(game_folder, *video, *video_source);
}
