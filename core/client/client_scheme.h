// client_scheme.h: the colours of the client's menu scheme, cstrike/resource/ClientScheme.res,
// which follow the HUD colour the player chose, and the colour lookup in any scheme text. Only
// six colour values are rewritten; every other byte of the scheme stays. Which colour is chosen
// is the configuration writer's business.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

// Rewrites the menu's text, title and border colours from `color` ("#" and six hexadecimal
// digits; anything else counts as the default amber), then removes ClientScheme.res.i beside it.
// A client without a scheme file is left alone. Errors: those of resolve_game_path;
// "Символическая ссылка игры не изменена" (a link in the scheme's place, refused unread);
// "Не удалось прочитать схему CS" (unreadable or not UTF-8); write_game_file's refusals and
// folder failure; "Не удалось заменить схему CS".
Result<void> patch_client_scheme(const std::filesystem::path& game_folder, std::string_view color);

// The colour of the first key whose quoted value holds three numbers of 0 to 255 (its first three
// such pieces are red, green and blue), as "#" and six lower-case hexadecimal digits.
std::optional<std::string> scheme_color_of(std::string_view text,
                                           std::initializer_list<std::string_view> keys);
