// startup.h: the launcher's start-up without a window: the data folder, the legacy layout and the
// sandbox settled from the command line and the environment, the store opened and the start-up
// hooks of the other subsystems run, and the background worker started. Also what the tray menu
// and the window events mean, apart from the toolkit. Windows, the tray icon and the window frame
// are the shell's: it calls these and carries out what they decide.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge.h"
#include "base/result.h"
#include "core/store/store.h"

// Everything start-up takes from outside the process's own files, so it can run anywhere.
struct StartupInputs {
  // The command line after the program's own name, as the system gave it.
  std::vector<std::string> arguments;
  // An environment variable's value, nothing when it is unset.
  std::function<std::optional<std::string>(const char* name)> environment;
  // user_data_dir(); empty when it cannot be told.
  std::filesystem::path roaming_dir;
  // The older layout's data folder: roaming_dir joined with the application identifier.
  std::filesystem::path legacy_dir;
  // The running program; nothing when it cannot be found.
  std::optional<std::filesystem::path> executable;
  // system_ui_locale().
  std::string system_ui_locale;
};

// Runs once on the shell's loop thread before any command is served, and builds the one
// AppState. Any error ends the program; its text is for diagnostics only. The shell registers the
// state, then calls start_background_worker.
Result<std::unique_ptr<AppState>> setup_app(const StartupInputs& inputs);

// Starts the background worker on a thread of its own that is never joined: the state must live
// until the process ends. Fails only when the thread cannot be created.
Result<void> start_background_worker(AppState& state);

struct TrayMenuItem {
  std::string_view id;
  std::string_view text;
};

// The tray menu, in its order, and the icon's tooltip.
inline constexpr std::array<TrayMenuItem, 3> kTrayMenu = {{
    {"tray-show", "Открыть лаунчер"},
    {"tray-launch", "Запустить CS 1.6"},
    {"tray-quit", "Выход"},
}};
inline constexpr std::string_view kTrayTooltip = "Orvanix";

// What the tray menu's items do, carried out by the shell; each ignores its own failures.
struct TrayActions {
  std::function<void()> show_and_focus_main_window;  // nothing when "main" has no web view
  std::function<void(std::string_view event, const Json& payload)> emit_to_all_web_views;
  std::function<void(int exit_code)> exit;  // ends the event loop, or the process at once
};

void on_tray_menu_event(std::string_view item_id, const TrayActions& actions);

enum class WindowEvent {
  CloseRequested,
  Resized,
  FocusChanged,
  ScaleFactorChanged,
  ThemeChanged,
  Other
};

enum class WindowResponse {
  Nothing,
  // Refuse the close and hide the window: the launcher lives on in the tray.
  RefuseCloseAndHide,
  ApplyWindowFrame,
};

// For every event of every window: only "main" is kept from closing; the frame is applied again
// whenever size, focus, scale factor or theme change.
WindowResponse on_main_window_event(std::string_view window_label, WindowEvent event);
