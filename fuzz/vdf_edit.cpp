// The VDF edits on any text: only the key's own lines of the section change, every other byte
// stays, and the written value is read back. Input: section NUL key NUL value NUL text; the
// value's first byte chooses between setting and removing for the rooted edit.
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "core/formats/client_text.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr std::string_view kRoot = "VelmoraClient";
constexpr std::string_view kUnreadableVdf = "Не удалось прочитать конфигурацию VDF игры";

// The launcher's rule for a line of its key, stated apart from the code under test.
bool is_key_line(std::string_view line, std::string_view key) {
  const std::string_view trimmed = trim(line);
  if (!trimmed.starts_with('"')) return false;
  const std::size_t close = trimmed.find('"', 1);
  return close != std::string_view::npos &&
         equals_ignoring_ascii_case(trimmed.substr(1, close - 1), key);
}

struct SplitContent {
  std::string others;  // the lines that are not the key's, each with its LF
  std::vector<std::string> key_lines;
};

SplitContent split_content(std::string_view content, std::string_view key) {
  SplitContent split;
  for (std::size_t start = 0; start < content.size();) {
    std::size_t end = content.find('\n', start);
    end = end == std::string_view::npos ? content.size() : end + 1;
    const std::string_view line = content.substr(start, end - start);
    if (is_key_line(line, key)) split.key_lines.emplace_back(line);
    else split.others += line;
    start = end;
  }
  return split;
}

// `edited` is `text` with only the section's content changed: its other lines kept in order
// (one LF may end them where the row was appended) and the row as its one key line, or none.
void check_section_edit(std::string_view text, TextRange block, const std::string& edited,
                        std::string_view key, const std::optional<std::string>& value) {
  const std::size_t tail = text.size() - block.end;
  require(edited.size() >= block.begin + tail, "the edit keeps the text around the section");
  require(edited.compare(0, block.begin, text.substr(0, block.begin)) == 0,
          "the bytes before the section stay");
  require(edited.compare(edited.size() - tail, tail, text.substr(block.end)) == 0,
          "the bytes after the section stay");
  const std::string_view content = text.substr(block.begin, block.end - block.begin);
  const std::string middle = edited.substr(block.begin, edited.size() - tail - block.begin);
  const SplitContent before = split_content(content, key);
  const SplitContent after = split_content(middle, key);
  require(after.others == before.others || after.others == before.others + "\n",
          "every line that is not the key's stays");
  if (!value) {
    require(after.key_lines.empty(), "removing leaves no line of the key");
    return;
  }
  const std::string row =
      "\t\t\"" + std::string(key) + "\"\t\t\"" + escape_vdf_value(*value) + "\"\n";
  require(after.key_lines.size() == 1 && after.key_lines[0] == row,
          "setting leaves the row as the key's one line");
  if (value->find('"') == std::string::npos) {
    require(vdf_row_value(middle, key) == escape_vdf_value(*value),
            "the section reads the value back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [section, key, value, text] = input_fields<4>(data, size);

  const std::string escaped = escape_vdf_value(value);
  require(escaped.find_first_of("\r\n") == std::string::npos, "an escaped value has no line break");

  const auto ensured = ensure_vdf_root(text, kRoot);
  if (ensured) {
    require(text.empty() ? *ensured == "\"VelmoraClient\"\n{\n}\n" : *ensured == text,
            "a text with its root stays as it is");
    require(find_vdf_block(*ensured, kRoot).has_value(), "an ensured text holds its root");
  } else {
    require(ensured.error().message == kUnreadableVdf, "the refusal is the VDF sentence");
    require(!text.empty() && (!is_valid_utf8(text) || !find_vdf_block(text, kRoot)),
            "only a foreign or rootless text is refused");
  }

  // A key with a quote or a line break is no key the line rule could find again.
  if (key.find_first_of("\"\r\n") != std::string_view::npos) return 0;
  const auto block = find_vdf_block(text, section);

  const std::string set = set_vdf_key(text, section, key, value);
  if (block) check_section_edit(text, *block, set, key, std::string(value));
  else require(set == text, "without the section nothing changes");

  const std::optional<std::string> rooted_value =
      !value.empty() && value[0] % 2 == 0 ? std::optional<std::string>(value.substr(1))
                                          : std::nullopt;
  const auto rooted = set_rooted_vdf_key(text, kRoot, section, key, rooted_value);
  if (block) {
    require(rooted.has_value(), "an edit of a present section never fails");
    check_section_edit(text, *block, *rooted, key, rooted_value);
  } else if (!rooted_value) {
    require(rooted.has_value() && *rooted == text, "removing from a missing section changes nothing");
  } else if (const auto root = find_vdf_block(text, kRoot)) {
    require(rooted.has_value(), "a section is created inside a present root");
    const std::string created = "\n\t\"" + std::string(section) + "\"\n\t{\n\t\t\"" +
                                std::string(key) + "\"\t\t\"" + escape_vdf_value(*rooted_value) +
                                "\"\n\t}\n";
    require(*rooted == std::string(text.substr(0, root->end)) + created +
                           std::string(text.substr(root->end)),
            "the new section goes just before the root's closing brace");
  } else {
    require(!rooted && rooted.error().message == kUnreadableVdf,
            "a section cannot be created without its root");
  }
  return 0;
}
