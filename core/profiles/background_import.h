// background_import.h: a picture of the player's becomes the game's menu background and the
// launcher's wallpaper preview. Unlike a background of the client options (menu_media.h), the
// import goes through the layer store: what each tile path held first is snapshotted and recorded
// as its pre-mod content, so that a full restore of the game folder brings it back, and the tiles
// are written under the game-operation lock. The preview is "launcher-preview.png" in the backup
// store folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/store/store.h"
#include "platform/clock.h"

// The bytes of the picture file the player chose (links followed). Errors: "Картинка не
// найдена"; "Картинка должна быть не больше 1 МБ" (a folder, or over 1 MiB, refused unread);
// "Не удалось прочитать картинку".
Result<std::string> read_background_picture(const std::filesystem::path& picture_file);

// Snapshots and records the twelve tile paths of the canonical game folder (an original recorded
// earlier stays), writes the tiles into cstrike/resource/background, which must be there, then
// the preview: the picture fitted within 400 x 400. Answers the number of tiles written, 12.
// Nothing is rolled back after a failure. Errors: "Картинка должна быть не больше 1 МБ" (empty
// too), decode_picture's, acquire_game_operation_lock's, recover_mod_transactions's,
// capture_game_file's, "Некорректная папка игры", write_setting's, "Не удалось сохранить
// исходный файл", "Не удалось записать фон меню", write_menu_tile's, "Не удалось сохранить обои
// лаунчера".
Result<int> import_menu_background(Connection& db, const AppClock& clock,
                                   const std::filesystem::path& game_folder,
                                   const std::filesystem::path& backup_dir,
                                   std::string_view picture_bytes);

// The preview as "data:image/png;base64,…", or nothing before the first import. Error:
// "Не удалось прочитать обои лаунчера".
Result<std::optional<std::string>> read_launcher_wallpaper(const std::filesystem::path& backup_dir);
