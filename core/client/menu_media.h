// menu_media.h: the game's main-menu music, video and background tiles as the player's options
// choose them. Before the launcher first puts a file of its own at one of these paths, what the
// game had there is kept once beside it as the name followed by ".orvanix-stock" (an empty copy
// when the game had nothing there), so that choosing nothing brings the game's own music and
// video back; the tiles' copies are only kept. What may be chosen is client_library.h's to list;
// the import that records the tiles in the layer store is background_import.h's.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "core/client/menu_tiles.h"
#include "core/pictures/pictures.h"

inline constexpr std::string_view kMenuBackgroundFolder = "cstrike/resource/background";

// `background_choice` and `music_choice` as normalize_client_options leaves them: empty, or a
// path relative to the canonical game folder. The music first: its choice becomes
// cstrike/media/gamestartup.mp3. Then the background: a ".bik" choice becomes
// cstrike/media/gamestartup.bik; a picture becomes the twelve tiles and takes that video out; no
// choice brings the stock video back and leaves the tiles. No choice of music brings the stock
// music back. A picture is read and cut before any file changes, and the video is taken out only
// once the tiles are written. What was done before a failure stays done. Errors: "Папка игры недоступна",
// "Файл фона или музыки не найден", "Файл фона или музыки вне папки игры" (also a folder),
// "Не удалось подготовить папку media", "Не удалось сохранить исходный файл" (also when
// something that is no file holds the stock copy's place), "Не удалось вернуть стандартный
// файл", "Не удалось установить файл меню" (also a file over 512 MiB), "Не удалось прочитать фон",
// "Фон больше 12 МБ", decode_picture's, "Не удалось подготовить фон меню", "Не удалось сохранить
// исходный фон", "Не удалось записать фон меню", and write_game_file_within's refusals (a link in
// a written file's place among them).
Result<void> apply_menu_media(const std::filesystem::path& game_folder,
                              std::string_view background_choice, std::string_view music_choice);

// Puts the tile of `place` cut from `canvas` at `tile` in the game folder, replacing it in one
// step. Errors: write_game_file_within's refusals, "Не удалось записать фон меню".
Result<void> write_menu_tile(const std::filesystem::path& game_folder,
                             const std::filesystem::path& tile, const Picture& canvas,
                             const MenuTilePlace& place);
