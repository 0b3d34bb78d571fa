#include "client_options.h"

#include "text.h"

namespace {

constexpr std::size_t kCfgValueLimit = 32;

// 1 to 32 characters, none of which could end a quoted cfg value or start a new command: the
// double quote, the semicolon, the back-slash and the control characters (C0, DEL, C1).
bool is_safe_cfg_text(std::string_view text) {
  if (!is_valid_utf8(text)) return false;
  const std::size_t characters = count_scalar_values(text);
  if (characters == 0 || characters > kCfgValueLimit) return false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"' || c == ';' || c == '\\' || control_character_length(text, at) != 0) return false;
  }
  return true;
}

}  // namespace

Result<std::string> validate_nickname(std::string_view nickname) {
  const std::string_view trimmed = trim(nickname);
  if (!is_safe_cfg_text(trimmed)) {
    return CoreError{"Ник может содержать до 32 символов без кавычек, слэша и точки с запятой"};
  }
  return std::string(trimmed);
}

Result<std::string> validate_cfg_value(std::string_view value) {
  if (!is_safe_cfg_text(value)) {
    return CoreError{"Значение может содержать до 32 символов без кавычек и точки с запятой"};
  }
  return std::string(value);
}
