/*
 * Pins down which shell commands a page may call and from which windows. A table written out by
 * hand is expanded into full command keys and compared with the granted list, so a command added
 * or lost on either side fails. Each expanded key is then checked from the three granted windows.
 * A second table feeds chosen pairs of key and window to the same check and compares the verdict
 * and, for refusals, the error text. Changing the grant means changing the hand-written table with
 * it.
 */
#include "shell/common/shell_permissions.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/common/embedded_data.h"

namespace {

// The resolved grant, plugin by plugin: the default sets of the nine plugins, the window
// commands the page's own title bar and side windows need, and creating a web-view window.
const struct {
  std::string_view plugin;
  // Command names separated by blanks. The adjacent literals in the rows below join without a
  // separator, so each piece that is continued has to end in a blank, or two names would merge
  // into one.
  std::string_view commands;
} kGrantedByPlugin[] = {
    {"app", "bundle_type identifier name register_listener remove_listener "
            "supports_multiple_windows version shell_version"},
    {"event", "emit emit_to listen unlisten"},
    {"image", "from_bytes from_path new rgba size"},
    {"menu", "append create_default get insert is_checked is_enabled items new popup prepend "
             "remove remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp "
             "set_as_window_menu set_as_windows_menu_for_nsapp set_checked set_enabled set_icon "
             "set_text text"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"resources", "close"},
    {"tray", "get_by_id new remove_by_id set_icon set_icon_as_template "
             "set_icon_with_as_template set_menu set_show_menu_on_left_click set_temp_dir_path "
             "set_title set_tooltip set_visible"},
    {"webview", "create_webview_window get_all_webviews internal_toggle_devtools "
                "webview_position webview_size"},
    {"window", "activity_name available_monitors close create current_monitor cursor_position "
               "get_all_windows hide inner_position inner_size internal_toggle_maximize "
               "is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen "
               "is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible "
               "minimize monitor_from_point outer_position outer_size primary_monitor "
               "scale_factor scene_identifier set_focus set_position set_size show "
               "start_dragging start_resize_dragging theme title toggle_maximize"},
};

// Compares in both directions: a command granted but not listed above fails just as one listed but
// not granted does.
TEST(ShellPermissions, TheResolvedTableIsExactlyTheGrant) {
  std::set<std::string> expected;
  for (const auto& [plugin, commands] : kGrantedByPlugin) {
    // Extraction with >> splits at blanks, so "emit emit_to" under "event" gives
    // "plugin:event|emit" and "plugin:event|emit_to".
    std::istringstream names{std::string(commands)};
    for (std::string command; names >> command;) {
      expected.insert("plugin:" + std::string(plugin) + "|" + command);
    }
  }
  // The vectors are compared element by element. The expected side comes from a set, so it is
  // sorted and free of repeats, and a granted table with the right keys in another order fails
  // too.
  const auto granted = granted_shell_commands();
  // Sorted and without repeats, as the lookup's binary search needs.
  EXPECT_EQ(std::vector<std::string>(granted.begin(), granted.end()),
            std::vector<std::string>(expected.begin(), expected.end()));
  const auto windows = granted_windows();
  // Collected into a set first, so the order of the window labels does not matter here.
  EXPECT_EQ(std::set<std::string_view>(windows.begin(), windows.end()),
            (std::set<std::string_view>{"main", "side", "toast"}));
  // The grant does not differ by window: each key has to pass from all three labels.
  for (const std::string& key : expected) {
    for (const std::string_view window : {"main", "side", "toast"}) {
      EXPECT_TRUE(check_shell_command(key, window)) << key << " from " << window;
    }
  }
}

// The refused rows sit close to granted ones: a key cut short, a key with one character more,
// another letter case, a label that is not granted. They fail if the match is ever loosened to a
// prefix or made blind to case.
TEST(ShellPermissions, AllowsTheGrantedCommandsFromTheThreeWindowsOnly) {
  const struct {
    const char* name;
    std::string_view key;
    std::string_view window;
    bool allowed;
  } kCases[] = {
      {"reading command from main", "plugin:window|is_maximized", "main", true},
      {"reading command from side", "plugin:window|is_maximized", "side", true},
      {"reading command from toast", "plugin:window|is_maximized", "toast", true},
      {"granted beyond the defaults", "plugin:window|set_size", "side", true},
      {"creating a window", "plugin:webview|create_webview_window", "main", true},
      {"event from toast", "plugin:event|emit", "toast", true},
      // One command of each default set that the grant's "core:default" names.
      {"path defaults", "plugin:path|resolve_directory", "main", true},
      {"menu defaults", "plugin:menu|set_as_help_menu_for_nsapp", "main", true},
      {"tray defaults", "plugin:tray|set_icon_with_as_template", "main", true},
      {"resources defaults", "plugin:resources|close", "main", true},
      {"image defaults", "plugin:image|rgba", "main", true},
      {"app defaults", "plugin:app|version", "main", true},
      {"webview defaults", "plugin:webview|internal_toggle_devtools", "main", true},
      {"title is not granted", "plugin:window|set_title", "main", false},
      {"decorations are not granted", "plugin:window|set_decorations", "main", false},
      {"unknown plugin", "plugin:shell|open", "main", false},
      {"a prefix of a granted key", "plugin:window|is_max", "main", false},
      {"a granted key with more after it", "plugin:window|is_maximized2", "main", false},
      {"letter case counts", "plugin:Window|is_maximized", "main", false},
      {"another window label", "plugin:window|is_maximized", "settings", false},
      {"a label differing in case", "plugin:window|is_maximized", "Main", false},
      {"no label", "plugin:window|is_maximized", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_shell_command(c.key, c.window);
    EXPECT_EQ(static_cast<bool>(checked), c.allowed);
    if (!c.allowed) {
      // The expectation above lets the test go on after a wrong verdict. This assertion stops it
      // before error() is read from a result that holds none.
      ASSERT_FALSE(checked);
      // The text names only the command, so a refusal caused by the window label reads the same as
      // one caused by the key.
      EXPECT_EQ(checked.error().message, "Command " + std::string(c.key) + " not allowed by ACL");
    }
  }
}

}  // namespace
