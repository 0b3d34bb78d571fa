// opener.h: hands a folder or a web address to the desktop, which shows it in the file manager or
// the user's browser. Which folders and addresses may be opened is the callers' business.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

// The desktop's opener, looked up on PATH.
inline constexpr const char* kDesktopOpener = "xdg-open";

// How long a command waits to learn whether the opener managed. The opener may stay to run the
// browser it starts, so one still running by then has handed the address over.
inline constexpr std::chrono::seconds kOpenerWaitLimit{5};

// Starts `opener` with `target` as its one argument, never through a shell, with its input and
// output on /dev/null and no other descriptor of the launcher's, and waits at most `wait_limit`
// for it to end (a zero limit does not wait). False when it cannot be started, when it ends within
// the limit with a failure, and for a target holding a NUL byte, which the program would see cut
// short. An opener that is still running is reaped in the background when it ends.
bool open_with_desktop(std::string_view target, const std::filesystem::path& opener,
                       std::chrono::milliseconds wait_limit);
