// The cfg and small text readers on any text: cvar values, quotes, colours and language names.
// Input: name NUL value NUL text.
#include <string>

#include "base/text.h"
#include "core/client/client_options.h"
#include "core/formats/client_languages.h"
#include "core/formats/client_text.h"
#include "core/formats/colors.h"
#include "fuzz/fuzz_check.h"

namespace {

// Explicit ranges keep the answer independent of the locale. Names with spaces, quotes or slashes
// are left out of the write-and-read check, since they could change how its line is split.
bool is_plain_cvar_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '_';
    if (!word) return false;
  }
  return true;
}

// Upper-case digits are refused: "#ff8000" passes, "#FF8000" does not.
bool is_hex_color(std::string_view color) {
  if (color.size() != 7 || color[0] != '#') return false;
  for (const char c : color.substr(1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [name, value, text] = input_fields<3>(data, size);

  const std::string_view unquoted = trim_quotes(text);
  // An empty view need not point into the text, so the offset is computed only in the other
  // branch.
  if (unquoted.empty()) {
    require(text.find_first_not_of('"') == std::string_view::npos, "only quotes become empty");
  } else {
    // Relies on the answer being a view into text, not a copy. For ""ab" the offset is 2 and the
    // length 2, leaving one quote after it.
    const std::size_t begin = static_cast<std::size_t>(unquoted.data() - text.data());
    require(begin + unquoted.size() <= text.size(), "the answer is part of the text");
    require(text.substr(0, begin).find_first_not_of('"') == std::string_view::npos &&
                text.substr(begin + unquoted.size()).find_first_not_of('"') == std::string_view::npos,
            "only quotes at the ends are removed");
    require(unquoted.front() != '"' && unquoted.back() != '"', "no quote is left at the ends");
  }

  if (const auto found = cfg_cvar_value(text, name)) {
    require(found->find('\n') == std::string::npos, "a value stays on its line");
    require(trim(*found) == *found, "a value is trimmed");
    require(text.find(*found) != std::string_view::npos, "a value is text of the input");
  }
  // A value written as the first line is the one read, whatever follows and in any case.
  const std::string_view written = trim(trim_quotes(trim(value)));
  // Values that trimming would alter are skipped, as they could not read back unchanged. An empty
  // value does take part: it must be found as empty, not reported as missing.
  if (is_plain_cvar_name(name) && written == value &&
      value.find_first_of("\r\n") == std::string_view::npos) {
    const std::string cfg =
        std::string(name) + " \"" + std::string(value) + "\"\r\n" + std::string(text);
    require(cfg_cvar_value(cfg, ascii_lower(name)) == std::string(value),
            "the first assignment is read back");
  }

  const std::string color = rgb_text_to_hex_color(text);
  require(is_hex_color(color), "a colour is a number sign and six lower-case digits");
  // The round trip starts from the colour because many texts share one colour, so the text itself
  // could not be expected back.
  require(rgb_text_to_hex_color(hex_color_to_rgb(color)) == color,
          "a colour written as three numbers reads back");

  // Any text gets some name, and feeding that name in again must not move it to another.
  const std::string language = client_language_name(text);
  require(client_language_name(language) == language, "a client language name stays itself");
  return 0;
}
