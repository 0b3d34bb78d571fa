// shell_permissions.h: which of the shell's own commands ("plugin:NAME|COMMAND") a page may call,
// from which window. The page's program commands are never checked here.
#pragma once

#include <string_view>

#include "base/result.h"

// "Command KEY not allowed by ACL" unless the key is granted and the window is one of the
// granted labels.
Result<void> check_shell_command(std::string_view key, std::string_view window_label);
