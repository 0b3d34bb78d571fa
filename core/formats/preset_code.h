// preset_code.h: the text rule of a preset code, and the code a launcher edition carries in its
// file name. What a code stands for is the presets' business.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// At most 64 bytes of parts joined by single "-", each part of a-z and 0-9.
bool is_valid_preset_code(std::string_view text);

// The code of "orvanix_CODE.exe", "orvanix-CODE.exe" or "Orvanix-CODE.exe" (prefix and extension
// exactly so), when it is a valid preset code. A name holding "/", ":" or "\" carries none.
std::optional<std::string> preset_code_from_exe_name(std::optional<std::string_view> file_name);
