// colors.h: every colour rule: the CSS colour an accent may be, the client's "#rrggbb" form of an
// option, and the three decimal numbers the client's files hold for a colour.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// "#" with 3, 4, 6 or 8 hexadecimal digits, or rgb(), rgba(), hsl(), hsla() or oklch() holding
// only digits, blanks and "%+,-./", at most 64 bytes in all. Taken as given: no trimming.
bool is_css_color(std::string_view text);

// Trimmed "#" and six hexadecimal digits, in lower case; anything else becomes "#d8ded3".
std::string normalize_hex_color(std::string_view color);
// The normalised colour as three decimal numbers: "#32fa32" gives "50 250 50".
std::string hex_color_to_rgb(std::string_view color);

// "255 176 0" gives "#ffb000": the first three byte numbers among the words; nothing with fewer.
std::optional<std::string> rgb_text_to_hex(std::string_view text);
// As rgb_text_to_hex, with "#ffb000" for fewer than three numbers.
std::string rgb_text_to_hex_color(std::string_view text);
