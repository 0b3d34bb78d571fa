#include "core/client/client_scheme.h"

#include <array>
#include <charconv>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "base/text.h"
#include "core/game_folder/game_folder.h"
#include "platform/files.h"
#include "platform/game_path.h"

namespace fs = std::filesystem;

namespace {

using Rgb = std::array<unsigned, 3>;

constexpr Rgb kDefaultColor = {255, 176, 0};

// Two hexadecimal digits, or a "+" and one.
std::optional<unsigned> parse_hex_pair(std::string_view pair) {
  if (pair.starts_with('+')) pair.remove_prefix(1);
  unsigned value = 0;
  const char* end = pair.data() + pair.size();
  const auto [stop, error] = std::from_chars(pair.data(), end, value, 16);
  if (pair.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// A channel that does not read keeps its default, so a half-broken colour still gives a colour.
Rgb parse_color(std::string_view color) {
  const std::string_view trimmed = trim(color);
  if (trimmed.size() != 7 || trimmed[0] != '#') return kDefaultColor;
  Rgb rgb = kDefaultColor;
  for (std::size_t channel = 0; channel < rgb.size(); ++channel) {
    if (const auto value = parse_hex_pair(trimmed.substr(1 + 2 * channel, 2))) {
      rgb[channel] = *value;
    }
  }
  return rgb;
}

std::string scheme_color(const Rgb& rgb, unsigned alpha) {
  return std::to_string(rgb[0]) + ' ' + std::to_string(rgb[1]) + ' ' + std::to_string(rgb[2]) +
         ' ' + std::to_string(alpha);
}

struct QuotedValue {
  std::size_t begin = 0;  // just after the opening quote
  std::size_t size = 0;
};

// The value is the first quoted text after the quoted key, wherever it stands: the key's line
// need not hold it.
std::optional<QuotedValue> find_scheme_value(std::string_view text, std::string_view key) {
  const std::string token = '"' + std::string(key) + '"';
  const std::size_t key_at = text.find(token);
  if (key_at == std::string_view::npos) return std::nullopt;
  const std::size_t open = text.find('"', key_at + token.size());
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return QuotedValue{open + 1, close - open - 1};
}

// A key or value that is not found leaves the text as it is.
std::string replace_scheme_value(std::string text, std::string_view key, std::string_view value) {
  const auto found = find_scheme_value(text, key);
  if (!found) return text;
  return text.replace(found->begin, found->size, value);
}

// The first three pieces of the value that read as 0 to 255; a name or an out-of-range piece
// is passed over.
std::optional<std::string> color_of_value(std::string_view value) {
  std::string color = "#";
  int kept = 0;
  for (std::size_t begin = 0; begin < value.size() && kept < 3;) {
    while (begin < value.size() && is_ascii_white_space(value[begin])) ++begin;
    std::size_t end = begin;
    while (end < value.size() && !is_ascii_white_space(value[end])) ++end;
    std::string_view piece = value.substr(begin, end - begin);
    if (piece.starts_with('+')) piece.remove_prefix(1);
    const auto number = parse_decimal(piece);
    if (number && *number <= 255) {
      const auto byte = static_cast<unsigned char>(*number);
      color += hex_lower(std::span(&byte, 1));
      ++kept;
    }
    begin = end;
  }
  if (kept < 3) return std::nullopt;
  return color;
}

}  // namespace

Result<void> patch_client_scheme(const fs::path& game_folder, std::string_view color) {
  const auto scheme = resolve_game_path(game_folder, "cstrike/resource/ClientScheme.res");
  if (!scheme) return scheme.error();
  if (!is_regular_file_following_links(*scheme)) return {};
  // Refused before the read: a link would bring another file's text into the game folder.
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(*scheme, error))) {
    return CoreError{"Символическая ссылка игры не изменена"};
  }
  auto text = read_text_file_capped(*scheme);
  if (!text || !is_valid_utf8(*text)) return CoreError{"Не удалось прочитать схему CS"};

  const Rgb rgb = parse_color(color);
  const bool is_default = rgb == kDefaultColor;
  const std::string full = scheme_color(rgb, 255);
  // The stock scheme draws titles and borders a shade darker than the amber text.
  const std::string title = is_default ? "255 174 0 255" : full;
  const std::string border = is_default ? "188 112 0 128" : scheme_color(rgb, 128);
  std::string patched = std::move(*text);
  patched = replace_scheme_value(std::move(patched), "BaseText", full);
  patched = replace_scheme_value(std::move(patched), "TitleText", title);
  patched = replace_scheme_value(std::move(patched), "TitleDimText", title);
  patched = replace_scheme_value(std::move(patched), "LabelDimText", scheme_color(rgb, 164));
  patched = replace_scheme_value(std::move(patched), "BorderBright", border);
  patched = replace_scheme_value(std::move(patched), "BorderDark", border);
  const GameWrite written = write_game_file_within(game_folder, *scheme, patched);
  if (written.failed_step == GameWriteStep::Replace) {
    return CoreError{"Не удалось заменить схему CS"};
  }
  if (!written) return written;

  if (const auto compiled = resolve_game_path(game_folder, "cstrike/resource/ClientScheme.res.i")) {
    (void)remove_file_within(game_folder, *compiled);
  }
  return {};
}

std::optional<std::string> scheme_color_of(std::string_view text,
                                           std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    const auto found = find_scheme_value(text, key);
    if (!found) continue;
    if (auto color = color_of_value(text.substr(found->begin, found->size))) return color;
  }
  return std::nullopt;
}
