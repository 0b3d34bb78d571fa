#include "preset_runtime.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "game.h"

namespace {

constexpr std::size_t kColorFunctionLimit = 64;

// Preset settings are emptied rather than deleted, so an empty text counts as absent.
Result<std::optional<std::string>> read_nonempty_setting(Connection& db, std::string_view key) {
  auto value = read_setting(db, key);
  if (value && *value && (*value)->empty()) return std::optional<std::string>();
  return value;
}

// mod_game_root while mods are recorded; else game_path, but only while a preset is applied.
Result<std::optional<std::string>> guarded_game_folder(Connection& db) {
  auto runtime_preset = read_nonempty_setting(db, "runtime_preset");
  if (!runtime_preset) return runtime_preset.error();
  auto mod_game_root = read_nonempty_setting(db, "mod_game_root");
  if (!mod_game_root || *mod_game_root) return mod_game_root;
  if (!*runtime_preset) return std::optional<std::string>();
  return read_nonempty_setting(db, "game_path");
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_color_argument_char(char c) {
  return (c >= '0' && c <= '9') || c == ' ' || c == '%' || c == '+' || c == ',' || c == '-' ||
         c == '.' || c == '/';
}

bool is_hex_color(std::string_view text) {
  const std::size_t size = text.size();
  return (size == 4 || size == 5 || size == 7 || size == 9) &&
         std::all_of(text.begin() + 1, text.end(), is_hex_digit);
}

bool is_color_function(std::string_view text) {
  constexpr std::array<std::string_view, 5> kPrefixes = {"rgb(", "rgba(", "hsl(", "hsla(",
                                                         "oklch("};
  if (text.size() > kColorFunctionLimit || !text.ends_with(')')) return false;
  for (const std::string_view prefix : kPrefixes) {
    if (!text.starts_with(prefix)) continue;
    const std::string_view inside = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    return !inside.empty() && std::all_of(inside.begin(), inside.end(), is_color_argument_char);
  }
  return false;
}

}  // namespace

Result<void> ensure_game_folder_change_allowed(Connection& db, std::string_view new_game_folder) {
  auto guarded = guarded_game_folder(db);
  if (!guarded) return guarded.error();
  if (!*guarded) return {};
  auto current = resolve_game_folder(**guarded);
  if (!current) return current.error();
  // Canonical paths compare component by component: a trailing separator or a link on the way
  // to the same folder is the same folder.
  auto requested = resolve_game_folder(new_game_folder);
  if (!requested || *requested != *current) {
    return CoreError{
        "Восстановите моды или перейдите на стандартную версию перед сменой папки игры."};
  }
  return {};
}

bool is_css_color(std::string_view text) {
  return text.starts_with('#') ? is_hex_color(text) : is_color_function(text);
}
