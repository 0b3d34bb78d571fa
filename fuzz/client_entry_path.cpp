// The client path normaliser on any text: what it accepts stays inside the game folder, names
// no folder of its own by "." or "..", and is already normal.
#include <filesystem>
#include <string>

#include "core/game_folder/client_paths.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto path = normalize_client_entry_path(text);
  if (!path) return 0;
  require(path->size() <= 240, "at most 240 bytes");
  require(path->find('\\') == std::string::npos, "only / separates");
  const std::filesystem::path root = "/game";
  const std::filesystem::path joined = (root / *path).lexically_normal();
  require(!std::filesystem::path(*path).is_absolute(), "never absolute");
  require(joined.string().starts_with("/game/") && joined.string().size() > 6,
          "never leaves the game folder nor names it");
  for (const auto& segment : std::filesystem::path(*path)) {
    require(segment != "." && segment != ".." && !segment.empty(), "no dot or empty segment");
  }
  require(normalize_client_entry_path(*path).value() == *path, "normal already");
  return 0;
}
