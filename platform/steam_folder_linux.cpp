#include "platform/steam_folder.h"

#include <string>
#include <system_error>
#include <variant>

#include "base/text.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// A value left by the Windows client ("c:/program files (x86)/steam") or a relative one would be
// looked up from the working folder: only an absolute path that exists here is taken.
std::optional<fs::path> registry_steam_folder(const fs::path& registry_file) {
  const RegistryLookup lookup =
      query_registry_value(registry_file, "Software\\Valve\\Steam", "SteamPath");
  if (!lookup.data) return std::nullopt;
  const auto* text = std::get_if<std::string>(&*lookup.data);
  if (text == nullptr) return std::nullopt;
  const fs::path folder(std::string(trim(*text)));
  if (!folder.is_absolute() || !is_folder(folder)) return std::nullopt;
  return folder;
}

}  // namespace

std::optional<fs::path> find_steam_folder(const fs::path& registry_file, const fs::path& home_dir) {
  if (auto folder = registry_steam_folder(registry_file)) return folder;
  if (!home_dir.is_absolute()) return std::nullopt;
  for (const char* relative : {".steam/steam", ".local/share/Steam"}) {
    fs::path folder = home_dir / relative;
    if (is_folder(folder)) return folder;
  }
  return std::nullopt;
}
