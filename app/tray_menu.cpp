#include "app/tray_menu.h"

void on_tray_menu_event(std::string_view item_id, const TrayActions& actions) {
  if (item_id == "tray-show") {
    actions.show_and_focus_main_window();
  } else if (item_id == "tray-launch") {
    // The page reacts as to its own launch button.
    actions.emit_to_all_web_views("tray-launch-game", Json(nullptr));
  } else if (item_id == "tray-quit") {
    actions.exit(0);
  }
}
