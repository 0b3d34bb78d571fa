/*
 * Collects what start-up needs from this process into one StartupInputs, builds the state from it
 * with setup_app, and puts that state in the caller's handle before starting the background worker
 * on it.
 */
#include "shell/common/launcher_start.h"

#include <cstdlib>

#include "app/startup.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/ui_locale.h"
#include "shell/common/app_config.h"

namespace {

StartupInputs inputs_of_this_process(const std::vector<std::string>& arguments) {
  StartupInputs inputs;
  inputs.arguments = arguments;
  inputs.environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied at once, because a later change to the environment may overwrite what getenv
    // returned.
    return std::string(value);
  };
  inputs.roaming_dir = user_data_dir();
  // Joined to an empty path, the identifier would name a folder relative to the working directory.
  if (!inputs.roaming_dir.empty()) {
    inputs.legacy_dir = inputs.roaming_dir / std::string(app_config().identifier);
  }
  inputs.config_dir = user_config_dir();
  inputs.proc_root = "/proc";
  inputs.home_dir = user_home_dir();
  inputs.desktop_dir = desktop_dir();
  if (auto program = program_path()) inputs.executable = std::move(*program);
  inputs.system_ui_locale = system_ui_locale();
  // The window icons run smallest first; the last is the 256 x 256 one.
  if (!app_config().window_icons.empty()) inputs.launcher_icon = app_config().window_icons.back();
  inputs.clock = system_clock();
  return inputs;
}

}  // namespace

Result<void> start_launcher(AppContext& app, const std::vector<std::string>& arguments) {
  auto state = setup_app(inputs_of_this_process(arguments));
  if (!state) return state.error();
  // Ownership is given up here, so a worker that fails to start does not free the state.
  app.state = state->release();
  return start_background_worker(*app.state);
}
