// The Steam user's name on any loginusers.vdf text: one trimmed line of valid UTF-8 without a
// quote, and a most-recent block written after the text is the one chosen.
#include <string>

#include "base/text.h"
#include "core/profiles/steam_user.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string nick = most_recent_persona_name(text);
  require(is_valid_utf8(nick), "the name is valid UTF-8");
  require(nick.find_first_of("\"\n") == std::string::npos, "the name is one unquoted line");
  require(trim(nick) == nick, "the name is trimmed");

  const std::string last_block = "\n\"PersonaName\"\t\t\"Zed\"\n\"MostRecent\"\t\t\"1\"\n}\n";
  require(most_recent_persona_name(std::string(text) + last_block) == "Zed",
          "a most-recent block at the end is chosen");
  return 0;
}
