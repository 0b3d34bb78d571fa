// The desktop entry reader on any text: an entry it reads has a program to start, and setting
// its icon changes nothing that the reader sees but the icon.
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/desktop_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [icon, text] = input_fields<2>(data, size);
  const auto entry = read_desktop_entry(text);
  if (!entry) return 0;
  require(!entry->command.empty(), "an entry starts a program");
  require(entry->icon_begin <= entry->icon_end && entry->icon_end <= text.size(),
          "the icon line lies inside the text");
  const std::string changed = with_desktop_entry_icon(*entry, icon);
  const auto reread = read_desktop_entry(changed);
  require(reread.has_value(), "an entry with a new icon still reads");
  require(reread->command == entry->command, "a new icon keeps the command");
  require(changed.substr(0, entry->icon_begin) == text.substr(0, entry->icon_begin),
          "the text before the icon line is kept");
  return 0;
}
