// avatars.h: the client's avatar pictures in platform/userdata/default_avatars of a game folder:
// one shown to the page as PNG, a picture of the player's choice stored as a 64 x 64 TGA named by
// its content, and the built-in placeholder for a game without default.tga. Which avatar the
// client uses is the client settings' business.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

inline constexpr std::string_view kAvatarFolder = "platform/userdata/default_avatars";

// The avatar `name` ("default" stands for default.tga) of the canonical game folder as PNG bytes,
// 8-bit RGBA. Errors: "Некорректная аватарка", "Аватарка не найдена", "Аватарка повреждена",
// "Не удалось показать аватарку".
Result<std::string> load_avatar_png(const std::filesystem::path& game_folder, std::string_view name);

// Error: "Не удалось показать аватарку".
Result<std::string> placeholder_avatar_png();

// Stores the picture stretched to 64 x 64 as an avatar TGA and answers its file name: 8
// lower-case hexadecimal digits of its SHA-256 and ".tga", so the same picture stored twice is
// one file. Errors: "Картинка аватара должна быть не больше 8 МБ", "Этот формат картинки не
// поддерживается", "Не удалось подготовить папку аватарок", "Не удалось записать аватарку", and
// write_game_file_within's refusals.
Result<std::string> store_avatar(const std::filesystem::path& game_folder,
                                 std::string_view picture_bytes);
