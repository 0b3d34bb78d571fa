/*
 * Checks a command key and a window label against the two embedded grant tables.
 */
#include "shell/common/shell_permissions.h"

#include <algorithm>
#include <string>

#include "shell/common/embedded_data.h"

Result<void> check_shell_command(std::string_view key, std::string_view window_label) {
  const auto commands = granted_shell_commands();
  const auto windows = granted_windows();
  // The binary search depends on the command table being sorted; the labels are scanned one by
  // one.
  if (!std::binary_search(commands.begin(), commands.end(), key) ||
      std::find(windows.begin(), windows.end(), window_label) == windows.end()) {
    return CoreError{"Command " + std::string(key) + " not allowed by ACL"};
  }
  return {};
}
