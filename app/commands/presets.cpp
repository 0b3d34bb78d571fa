#include "app/commands/presets.h"

namespace commands {

// The preset comes from the launcher's file name; without one nothing is downloaded.
Reply install_preset(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  for (const auto key : {"path", "origin"}) {
    if (auto read = read_text_arg(call.request, key); !read) return read.error();
  }
  auto guard = lock_database(**state);
  if (!guard) return guard.error();
  auto preset = read_preset_setting(guard->db());
  if (!preset) return preset.error();
  if (!*preset) return CoreError{"Пресет не задан именем файла лаунчера"};
  return CoreError{std::string(kNotReady)};
}

}  // namespace commands
