// desktop_entry.h: freedesktop desktop entries, the launcher's shortcuts on Linux: the command an
// entry's Exec key starts, and a copy of the entry with another icon. Replacing the file is
// files.h's; which entries are the launcher's is the shortcut module's business.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
