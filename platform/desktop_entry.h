// desktop_entry.h: freedesktop desktop entries, the launcher's shortcuts on Linux: the command an
// entry's Exec key starts, a copy of the entry with another icon, and the numbered temporary
// files a shortcut or its icon is replaced through. Which entries are the launcher's is the
// shortcut module's business.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/files.h"

struct DesktopEntry {
  std::string text;
  // The program and its arguments, unescaped and unquoted as the desktop-entry rules say.
  std::vector<std::string> command;
  // Where the [Desktop Entry] group's Icon line lies, or where one would go (right after the
  // group's header) when it has none.
  std::size_t icon_begin = 0;
  std::size_t icon_end = 0;
};

// Nothing for a text whose [Desktop Entry] group has no Exec value, or one those rules refuse
// (an unknown escape, an unclosed quote, a reserved character left unquoted).
std::optional<DesktopEntry> read_desktop_entry(std::string_view text);

// The entry's text with Icon set to `icon`; every other byte as it was.
std::string with_desktop_entry_icon(const DesktopEntry& entry, std::string_view icon);

struct TemporaryFile {
  std::filesystem::path path;
  FileDescriptor file;
};

// A new file ".orvanix-PID-N." + `extension` in `folder`, N the next value of one process-wide
// counter; a name that exists already is skipped for the next one. Error: the system's message.
Result<TemporaryFile> write_file_via_temp(const std::filesystem::path& folder,
                                          std::string_view extension);

// Replaces `target` with `bytes` through write_file_via_temp in its folder: the target's mode
// kept (a new file gets 0644), the data flushed, renamed over the target, the folder flushed.
// On failure the temporary file is gone and the target as it was. Error: the system's message.
Result<void> replace_file_via_temp(const std::filesystem::path& target, std::string_view bytes,
                                   std::string_view extension);
