// text.h: the small text rules every module shares: UTF-8 checks and cuts, trimming, ASCII case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

bool is_valid_utf8(std::string_view text);

// Replaces every invalid UTF-8 sequence with U+FFFD, the display form of a foreign byte string.
std::string to_display_text(std::string_view bytes);

// The first `limit` Unicode scalar values of valid UTF-8 text.
std::string_view cut_to_scalar_values(std::string_view text, std::size_t limit);

std::size_t count_scalar_values(std::string_view text);

// Unicode white space at both ends, as a player's form field would trim it.
std::string_view trim(std::string_view text);

// Bytes taken by the control character (C0, DEL or C1) that starts at `at` in valid UTF-8, or 0.
std::size_t control_character_length(std::string_view text, std::size_t at);

std::string_view without_trailing_slashes(std::string_view text);

std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
