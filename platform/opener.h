// opener.h: hands a folder or a web address to the desktop, which shows it in the file manager or
// the user's browser. Which folders and addresses may be opened is the callers' business.
#pragma once

#include <filesystem>
#include <string_view>

// The desktop's opener, looked up on PATH.
inline constexpr const char* kDesktopOpener = "xdg-open";

// Starts `opener` with `target` as its one argument, never through a shell, with its input and
// output on /dev/null and no other descriptor of the launcher's. Returns once the program runs,
// without waiting for it to end; it is reaped in the background when it does. False when it
// cannot be started, and for a target holding a NUL byte, which the program would see cut short.
bool open_with_desktop(std::string_view target, const std::filesystem::path& opener);
