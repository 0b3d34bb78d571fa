// The game path rule on any text: what it accepts stays inside the game folder, has no empty,
// "." or ".." part, is already normal, and agrees with the client path rule on what that one
// accepts.
#include <filesystem>
#include <string>

#include "core/mods/game_files.h"
#include "core/game_folder/client_paths.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto client = normalize_client_entry_path(text)) {
    require(is_reserved_game_path(*client) == *client, "a client path is a normal game path");
  }
  const auto path = is_reserved_game_path(text);
  if (!path) return 0;
  require(!path->empty() && path->size() <= 240, "1 to 240 bytes");
  require(path->find('\\') == std::string::npos && path->find(':') == std::string::npos,
          "no backslash or colon");
  require(!std::filesystem::path(*path).is_absolute(), "never absolute");
  const std::filesystem::path joined = (std::filesystem::path("/game") / *path).lexically_normal();
  require(joined.string().starts_with("/game/") && joined.string().size() > 6,
          "never leaves the game folder nor names it");
  for (const auto& part : std::filesystem::path(*path)) {
    require(part != "." && part != ".." && !part.empty(), "no dot or empty part");
  }
  require(is_reserved_game_path(*path) == *path, "normal already");
  return 0;
}
