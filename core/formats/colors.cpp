/*
 * Colour texts are checked or converted without keeping any state. normalize_hex_color is the gate
 * for the hexadecimal direction, so hex_color_to_rgb can rely on its shape; the opposite direction
 * picks byte numbers out of free text with the helpers from client_text.h.
 */
#include "core/formats/colors.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/text.h"
#include "core/formats/client_text.h"

namespace {

constexpr std::size_t kColorFunctionLimit = 64;
constexpr std::string_view kInvalidColor = "#d8ded3";
constexpr std::string_view kDefaultHudColor = "#ffb000";

bool is_color_argument_char(char c) {
  return (c >= '0' && c <= '9') || c == ' ' || c == '%' || c == '+' || c == ',' || c == '-' ||
         c == '.' || c == '/';
}

bool all_hex_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), is_hex_digit);
}

// The sizes count the "#", which is_css_color has already checked, so only the digits after it are
// tested.
bool is_css_hex_color(std::string_view text) {
  const std::size_t size = text.size();
  return (size == 4 || size == 5 || size == 7 || size == 9) && all_hex_digits(text.substr(1));
}

bool is_color_function(std::string_view text) {
  constexpr std::array<std::string_view, 5> kPrefixes = {"rgb(", "rgba(", "hsl(", "hsla(",
                                                         "oklch("};
  if (text.size() > kColorFunctionLimit || !text.ends_with(')')) return false;
  for (const std::string_view prefix : kPrefixes) {
    if (!text.starts_with(prefix)) continue;
    // The text ends with ")" and the prefix with "(", so they cannot overlap and the length does
    // not go below zero. "rgb()" leaves nothing inside and is refused.
    const std::string_view inside = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    return !inside.empty() && std::all_of(inside.begin(), inside.end(), is_color_argument_char);
  }
  return false;
}

}  // namespace

bool is_css_color(std::string_view text) {
  return text.starts_with('#') ? is_css_hex_color(text) : is_color_function(text);
}

std::string normalize_hex_color(std::string_view color) {
  const std::string_view trimmed = trim(color);
  if (trimmed.size() != 7 || trimmed[0] != '#' || !all_hex_digits(trimmed.substr(1))) {
    return std::string(kInvalidColor);
  }
  return ascii_lower(trimmed);
}

std::string hex_color_to_rgb(std::string_view color) {
  // The result has seven characters for any input, so the loop reads three full pairs. An invalid
  // colour therefore gives "216 222 211", the numbers of the fallback.
  const std::string hex = normalize_hex_color(color);
  std::string rgb;
  for (std::size_t at = 1; at < hex.size(); at += 2) {
    unsigned value = 0;
    std::from_chars(hex.data() + at, hex.data() + at + 2, value, 16);
    if (!rgb.empty()) rgb += ' ';
    rgb += std::to_string(value);
  }
  return rgb;
}

std::optional<std::string> rgb_text_to_hex(std::string_view text) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string color = "#";
  std::size_t found = 0;
  for (std::string_view rest = trim(text); !rest.empty() && found < 3;) {
    const std::size_t word_end = first_white_space(rest);
    // Words that are no byte number are passed over, not counted as zero: "300 1 x 2 3" gives
    // "#010203".
    if (const auto component = parse_byte_number(rest.substr(0, word_end))) {
      // 176 is 11 * 16 + 0, so it becomes "b0"; small numbers keep their leading zero.
      color += kDigits[*component / 16];
      color += kDigits[*component % 16];
      ++found;
    }
    // Trimming again makes the rest start with a word, so each round consumes at least one
    // character.
    rest = trim(rest.substr(word_end));
  }
  if (found < 3) return std::nullopt;
  return color;
}

std::string rgb_text_to_hex_color(std::string_view text) {
  return rgb_text_to_hex(text).value_or(std::string(kDefaultHudColor));
}
