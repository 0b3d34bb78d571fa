// The VDF searches on any text: answers lie inside the text, and what the writers write is found.
// Input: name NUL value NUL text.
#include <string>

#include "core/formats/client_text.h"
#include "fuzz/fuzz_check.h"

namespace {

bool lies_inside(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A key the writers can write and the line readers can find again.
bool is_plain_key(std::string_view key) {
  return key.find_first_of("\"\\\r\n") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [name, value, text] = input_fields<3>(data, size);

  if (const auto block = find_vdf_block(text, name)) {
    require(block->begin >= 1 && block->begin <= block->end && block->end < text.size(),
            "a block lies inside the text");
    require(text[block->begin - 1] == '{' && text[block->end] == '}',
            "a block lies between braces");
    require(lies_inside(text.substr(0, block->begin), "\"" + std::string(name) + "\""),
            "a block follows its quoted name");
  }
  if (const auto found = find_vdf_value(text, name)) {
    require(lies_inside(text, *found), "a value is raw text of the input");
  }
  if (const auto row = vdf_row_value(text, name)) {
    require(lies_inside(text, *row), "a row value is raw text of the input");
    require(row->find_first_of("\"\n") == std::string::npos, "a row value ends at its quote");
  }

  if (!is_plain_key(name)) return 0;
  const std::string escaped = escape_vdf_value(value);
  const std::string pair = "\"" + std::string(name) + "\" \"" + escaped + "\"\n";
  require(find_vdf_value(pair + std::string(text), name) == escaped,
          "the first pair written is the one found");
  if (escaped.find('"') == std::string::npos) {
    const std::string row = "\t\t\"" + std::string(name) + "\"\t\t\"" + escaped + "\"\n";
    require(vdf_row_value(row + std::string(text), name) == escaped,
            "the first row written is the one found");
  }
  return 0;
}
