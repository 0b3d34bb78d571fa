/*
 * Scans a desktop entry line by line, keeping the first Exec value and the place of the first Icon
 * line in its main group, and later splices a new Icon line into the same text. An Exec value is
 * decoded in two layers, in this order: string escapes over the whole value, then quoting and
 * splitting. The icon offsets count into the entry's own text, so after an edit the new text must
 * be read again before another.
 */
#include "platform/desktop_entry.h"

#include <optional>
#include <tuple>
#include <utility>

namespace {

constexpr std::string_view kGroupHeader = "[Desktop Entry]";

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The escapes of a string value: \s, \n, \t, \r and \\.
std::optional<std::string> unescape_string_value(std::string_view value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      text += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's': text += ' '; break;
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      case '\\': text += '\\'; break;
      default: return std::nullopt;
    }
  }
  return text;
}

std::string escape_string_value(std::string_view text) {
  std::string value;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      // A leading blank would be dropped as the space after "=".
      case ' ': value += i == 0 ? "\\s" : " "; break;
      default: value += text[i];
    }
  }
  return value;
}

bool is_reserved_in_command(char c) {
  return std::string_view("\t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

// Arguments are separated by blanks; one holding a reserved character must be quoted, and inside
// quotes only ", `, $ and \ are escaped. "%%" stands for "%".
std::optional<std::vector<std::string>> split_command(std::string_view value) {
  std::vector<std::string> arguments;
  // Unset between arguments, so repeated blanks add none, while a pair of quotes with nothing
  // inside still gives an empty argument.
  std::optional<std::string> current;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == ' ') {
      if (current) arguments.push_back(std::move(*current));
      current.reset();
      continue;
    }
    if (!current) current.emplace();
    if (c == '"') {
      // Quoted text joins the argument under way: a"b c"d gives the one argument ab cd.
      for (++i;; ++i) {
        if (i == value.size()) return std::nullopt;
        if (value[i] == '"') break;
        if (value[i] == '\\') {
          if (++i == value.size() || std::string_view("\"`$\\").find(value[i]) ==
                                         std::string_view::npos) {
            return std::nullopt;
          }
        }
        *current += value[i];
      }
      continue;
    }
    if (is_reserved_in_command(c)) return std::nullopt;
    *current += c;
  }
  if (current) arguments.push_back(std::move(*current));
  for (std::string& argument : arguments) {
    // Searching on from at + 1 keeps the % that remains from pairing with a later one: %%%%
    // becomes %%, not %. A single one, as in %f, stays.
    for (std::size_t at = argument.find("%%"); at != std::string::npos;
         at = argument.find("%%", at + 1)) {
      argument.erase(at, 1);
    }
  }
  return arguments;
}

}  // namespace

std::optional<DesktopEntry> read_desktop_entry(std::string_view text) {
  std::optional<std::size_t> group_body;
  std::optional<std::string_view> exec;
  std::optional<std::pair<std::size_t, std::size_t>> icon_line;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t newline = text.find('\n', begin);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    const std::string_view line = text.substr(begin, end - begin);
    const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    if (line.starts_with('[')) {
      // The next header of any kind ends the scan, so keys of later groups are not taken.
      if (group_body) break;
      if (line == kGroupHeader) group_body = next;
    } else if (group_body && !line.starts_with('#')) {
      const std::size_t equals = line.find('=');
      if (equals != std::string_view::npos) {
        const std::string_view key = trim_blanks(line.substr(0, equals));
        const std::string_view value = trim_blanks(line.substr(equals + 1));
        // The whole key must match, so a translated Icon[de] line is passed over.
        if (key == "Exec" && !exec) exec = value;
        if (key == "Icon" && !icon_line) icon_line.emplace(begin, end);
      }
    }
    begin = next;
  }
  if (!exec) return std::nullopt;
  // Four backslashes inside quotes in the file become two here and one after split_command.
  const auto unescaped = unescape_string_value(*exec);
  if (!unescaped) return std::nullopt;
  auto command = split_command(*unescaped);
  if (!command || command->empty()) return std::nullopt;
  // Both offsets start just past the header as an empty range: 16 for a file that begins with the
  // header and its line break. An Icon=x line standing there gives 16 to 22 instead.
  DesktopEntry entry{std::string(text), std::move(*command), *group_body, *group_body};
  if (icon_line) std::tie(entry.icon_begin, entry.icon_end) = *icon_line;
  return entry;
}

std::string with_desktop_entry_icon(const DesktopEntry& entry, std::string_view icon) {
  const std::string_view text = entry.text;
  std::string line = "Icon=" + escape_string_value(icon);
  // A found line holds at least "Icon=", so equal offsets mean there was none. A replaced line
  // keeps the line break that followed it, since icon_end lies before that.
  if (entry.icon_begin == entry.icon_end) {
    // A new line of its own, even after a header that ends the file without a line break.
    if (entry.icon_begin > 0 && text[entry.icon_begin - 1] != '\n') line.insert(0, "\n");
    line += '\n';
  }
  return std::string(text.substr(0, entry.icon_begin)) + line +
         std::string(text.substr(entry.icon_end));
}
