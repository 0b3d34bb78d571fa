#include "platform/game_path.h"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"

namespace fs = std::filesystem;

namespace {

// Nothing when a component is empty, "." or "..", or holds a NUL byte (which would cut the path
// short at the system call).
std::optional<std::vector<std::string_view>> split_components(std::string_view relative) {
  std::vector<std::string_view> components;
  for (std::size_t begin = 0;;) {
    const std::size_t end = relative.find_first_of("/\\", begin);
    const std::string_view component = relative.substr(begin, end - begin);
    if (component.empty() || component == "." || component == ".." ||
        component.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    components.push_back(component);
    if (end == std::string_view::npos) return components;
    begin = end + 1;
  }
}

// The names in `folder` equal to `name` ignoring ASCII case. A folder that cannot be listed
// (missing, not a folder, unreadable) gives none: the component is kept as spelled, and whatever
// then uses the path meets the same obstacle and reports it.
std::vector<std::string> matching_entries(const fs::path& folder, std::string_view name) {
  std::vector<std::string> matches;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string entry = it->path().filename().string();
    if (equals_ignoring_ascii_case(entry, name)) matches.push_back(std::move(entry));
  }
  return matches;
}

}  // namespace

Result<fs::path> resolve_game_path(const fs::path& game_root, std::string_view relative) {
  const auto components = split_components(relative);
  if (!components) return CoreError{"Некорректный путь"};
  fs::path resolved = game_root;
  for (const std::string_view component : *components) {
    const std::vector<std::string> matches = matching_entries(resolved, component);
    if (matches.size() > 1) return CoreError{"Некорректный путь"};
    if (matches.empty()) {
      resolved /= component;
    } else {
      resolved /= matches.front();
    }
  }
  return resolved;
}
