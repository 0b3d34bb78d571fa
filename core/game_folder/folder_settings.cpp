/*
 * Gives two text settings of the store their own calls, so that their keys are spelled only here.
 */
#include "core/game_folder/folder_settings.h"

namespace {

constexpr std::string_view kGamePathKey = "game_path";
constexpr std::string_view kRuntimePresetKey = "runtime_preset";

}  // namespace

Result<std::string> read_game_path(Connection& db) {
  auto stored = read_setting(db, kGamePathKey);
  if (!stored) return stored.error();
  // An absent setting becomes empty text: the caller cannot tell it from a stored empty path.
  return stored->value_or(std::string());
}

Result<void> store_game_path(Connection& db, std::string_view path) {
  return write_setting(db, kGamePathKey, path);
}

Result<std::optional<std::string>> read_runtime_preset(Connection& db) {
  return read_nonempty_setting(db, kRuntimePresetKey);
}

Result<void> store_runtime_preset(Connection& db, std::string_view code) {
  return write_setting(db, kRuntimePresetKey, code);
}

Result<void> clear_runtime_preset(Connection& db) {
  // Clearing overwrites the value under the same key.
  return write_setting(db, kRuntimePresetKey, "");
}
