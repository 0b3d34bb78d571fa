#include "core/game_folder/folder_settings.h"

namespace {

constexpr std::string_view kRuntimePresetKey = "runtime_preset";

}  // namespace

Result<std::optional<std::string>> read_runtime_preset(Connection& db) {
  return read_nonempty_setting(db, kRuntimePresetKey);
}

Result<void> store_runtime_preset(Connection& db, std::string_view code) {
  return write_setting(db, kRuntimePresetKey, code);
}

Result<void> clear_runtime_preset(Connection& db) {
  return write_setting(db, kRuntimePresetKey, "");
}
