// startup.h: the launcher's start-up without a window: the data folder, the legacy layout and the
// sandbox settled from the command line and the environment, the store opened and the start-up
// hooks of the other subsystems run, and the background worker started. Windows, the tray and the
// window frame are the shell's.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge.h"
#include "base/result.h"
#include "core/store/app_state.h"
#include "platform/clock.h"

// Everything start-up takes from outside the process's own files, so it can run anywhere.
struct StartupInputs {
  // The command line after the program's own name, as the system gave it.
  std::vector<std::string> arguments;
  // An environment variable's value, nothing when it is unset.
  std::function<std::optional<std::string>(const char* name)> environment;
  // user_data_dir(); empty when it cannot be told.
  std::filesystem::path roaming_dir;
  // user_config_dir(); empty when it cannot be told.
  std::filesystem::path config_dir;
  // Where the process list is read.
  std::filesystem::path proc_root;
  // user_home_dir(); empty when it cannot be told.
  std::filesystem::path home_dir;
  // The older layout's data folder: roaming_dir joined with the application identifier.
  std::filesystem::path legacy_dir;
  // desktop_dir(); empty when it cannot be told.
  std::filesystem::path desktop_dir;
  // The running program; nothing when it cannot be found.
  std::optional<std::filesystem::path> executable;
  // system_ui_locale().
  std::string system_ui_locale;
  // The launcher's own 256 x 256 icon (PNG) of the embedded assets; empty: none to install.
  std::string_view launcher_icon;
  AppClock clock;
};

// Runs once, before any command is served, and builds the one AppState, its environment settled
// from `inputs`. Any error ends the program; its text is for diagnostics only. The shell
// registers the state, then calls start_background_worker.
Result<std::unique_ptr<AppState>> setup_app(const StartupInputs& inputs);

// Starts the background worker on a thread of its own that is never joined: the state must live
// until the process ends. Fails only when the thread cannot be created.
Result<void> start_background_worker(AppState& state);
