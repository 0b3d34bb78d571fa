// The shared server files' tokenizer and reader on any text: tokens are UTF-8 that reads back the
// same when written escaped, a read list holds normalised addresses once each, and what the writer
// makes of it reads back to the same list.
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/formats/client_text.h"
#include "core/servers/favorites_sync.h"
#include "core/servers/server_lists.h"
#include "fuzz/fuzz_check.h"

namespace {

// The bridge's own check: dump() throws on text that is not UTF-8.
bool is_utf8(const std::string& text) {
  try {
    return !nlohmann::json(text).dump().empty();
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

bool is_address_sentence(const std::string& message) {
  return message == "Адрес мастер-сервера должен быть host:port" ||
         message == "Некорректный адрес мастер-сервера" ||
         message == "Некорректный порт мастер-сервера";
}

void check_tokens(std::string_view text) {
  const std::vector<std::string> tokens = split_vdf_tokens(text);
  std::string requoted;
  for (const std::string& token : tokens) {
    require(is_utf8(token), "every token is UTF-8");
    // The writer drops line breaks; other tokens must come back as they were.
    if (token.find_first_of("\r\n") != std::string::npos) return;
    requoted += "\"" + escape_vdf_value(token) + "\" ";
  }
  require(split_vdf_tokens(requoted) == tokens, "escaped tokens read back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_tokens(text);

  const auto read = parse_shared_server_vdf(text);
  if (!read) {
    require(is_address_sentence(read.error().message), "a refusal is the address sentence");
    return 0;
  }
  std::set<std::string> lowered;
  for (const std::string& address : *read) {
    const auto normalized = normalize_server_address(address);
    require(normalized.has_value() && *normalized == address, "a read address is normalised");
    require(lowered.insert(ascii_lower(address)).second, "no address is read twice in any case");
  }

  for (const std::string_view root : {"OrvanixFavorites", "OrvanixHistory"}) {
    const std::string written = shared_server_vdf_text(root, *read);
    require(is_utf8(written), "the written file is UTF-8, as the reader requires");
    const auto reread = parse_shared_server_vdf(written);
    require(reread.has_value() && *reread == *read, "the written file reads back to the list");
  }
  return 0;
}
