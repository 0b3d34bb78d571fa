// tray_menu.h: what the tray menu holds and what its items mean, apart from the toolkit. The
// icon and the menu's widgets are the shell's: it shows these items and carries out the actions.
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "app/bridge.h"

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
