/*
 * Checks which plugin commands a window may call, by running check_shell_command over a table of
 * command keys, window labels and expected answers. The granted rows cover the labels main, side
 * and toast. The refused rows are mostly near misses: keys cut short or lengthened, other letter
 * case, and unknown or empty labels, so both key and label have to match exactly.
 */
#include "shell_permissions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
      // A command that was wrongly allowed has no error to read, so the test stops before the next
      // line.
      ASSERT_FALSE(checked);
      // The message names the command but not the window: a wrong label gives the same text as a
      // command that is not granted, such as "Command plugin:shell|open not allowed by ACL".
      EXPECT_EQ(checked.error().message, "Command " + std::string(c.key) + " not allowed by ACL");
    }
  }
}

}  // namespace
