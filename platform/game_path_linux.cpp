#include "platform/game_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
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
  auto entries = list_folder(folder, FinalLink::Follow);
  if (!entries) return matches;
  for (FolderEntry& entry : *entries) {
    if (equals_ignoring_ascii_case(entry.name, name)) matches.push_back(std::move(entry.name));
  }
  return matches;
}

fs::file_type type_of_mode(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return fs::file_type::regular;
    case S_IFDIR: return fs::file_type::directory;
    case S_IFLNK: return fs::file_type::symlink;
    case S_IFBLK: return fs::file_type::block;
    case S_IFCHR: return fs::file_type::character;
    case S_IFIFO: return fs::file_type::fifo;
    case S_IFSOCK: return fs::file_type::socket;
    default: return fs::file_type::unknown;
  }
}

// The listing's own type where the file system gives one, so that a folder is judged without a
// stat of every entry; else the entry's own status, never through a link.
fs::file_type entry_type(DIR* listing, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG: return fs::file_type::regular;
    case DT_DIR: return fs::file_type::directory;
    case DT_LNK: return fs::file_type::symlink;
    case DT_BLK: return fs::file_type::block;
    case DT_CHR: return fs::file_type::character;
    case DT_FIFO: return fs::file_type::fifo;
    case DT_SOCK: return fs::file_type::socket;
    default: break;
  }
  struct stat status {};
  if (::fstatat(::dirfd(listing), entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? fs::file_type::not_found : fs::file_type::none;
  }
  return type_of_mode(status.st_mode);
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

std::optional<std::vector<FolderEntry>> list_folder(const fs::path& folder, FinalLink final_link) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC |
                    (final_link == FinalLink::Refuse ? O_NOFOLLOW : 0);
  const int opened = ::open(folder.c_str(), flags);
  if (opened < 0) return std::nullopt;
  DIR* listing = ::fdopendir(opened);
  if (listing == nullptr) {
    ::close(opened);
    return std::nullopt;
  }
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const fs::file_type type = entry_type(listing, *entry);
    // Gone between the listing and its status: not there.
    if (type == fs::file_type::not_found) continue;
    entries.push_back({std::string(name), type});
  }
  const int read_error = errno;
  ::closedir(listing);
  if (read_error != 0) return std::nullopt;
  return entries;
}
