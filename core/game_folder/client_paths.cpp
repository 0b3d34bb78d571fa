#include "core/game_folder/client_paths.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <system_error>

#include "base/text.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kClientPathLimit = 240;
constexpr std::string_view kBadEntry = "Некорректный путь в ZIP клиента";
constexpr std::string_view kUnsupported = "Ссылка или неподдерживаемый путь в папке клиента";

// The code point starting at `i` of valid UTF-8, and its length.
std::uint32_t code_point_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  return code;
}

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

bool is_reserved_device_stem(std::string_view segment) {
  std::string_view stem = segment.substr(0, segment.find('.'));
  while (stem.ends_with(' ')) stem.remove_suffix(1);
  const std::string lower = ascii_lower(stem);
  for (const std::string_view name : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (lower == name) return true;
  }
  if (!lower.starts_with("com") && !lower.starts_with("lpt")) return false;
  const std::string_view number = std::string_view(lower).substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// The entries of `folder`, listed on first need. The game folder is the caller's and may be
// reached through a link; a folder below it is opened only where no link stands.
const std::optional<FolderIndex>& folder_index(FolderListings& listings, const std::string& folder,
                                               FinalLink final_link) {
  if (const auto known = listings.folders.find(folder); known != listings.folders.end()) {
    return known->second;
  }
  std::optional<FolderIndex> index;
  if (auto entries = list_folder(folder, final_link)) {
    index.emplace();
    for (FolderEntry& entry : *entries) {
      (*index)[ascii_lower(entry.name)].push_back(std::move(entry));
    }
  }
  return listings.folders.emplace(folder, std::move(index)).first->second;
}

// `folder` and one more segment, spelled as fs::path's `/` would join them.
void append_segment(std::string& folder, std::string_view segment) {
  if (!folder.empty() && !folder.ends_with('/')) folder += '/';
  folder += segment;
}

// Where the folder could not be listed, the segment is taken as spelled and judged by its own
// status.
fs::file_type own_type(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return fs::file_type::not_found;
  return error ? fs::file_type::none : status.type();
}

}  // namespace

std::string client_path_key(std::string_view path) {
  // The full mapping lower-cases ASCII letters alone and by no context, and a client's paths are
  // mostly ASCII: opening a case map for each of them cost more than the rest of the key.
  if (std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return ascii_lower(path);
  }
  const std::string unchanged(path);
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
  if (U_FAILURE(status)) return unchanged;
  // Full lower-casing grows a text by at most a factor of three (İ, 2 bytes, becomes 3).
  std::string lower(path.size() * 3 + 1, '\0');
  const int32_t length =
      ucasemap_utf8ToLower(map.get(), lower.data(), static_cast<int32_t>(lower.size()),
                           path.data(), static_cast<int32_t>(path.size()), &status);
  if (U_FAILURE(status)) return unchanged;
  lower.resize(static_cast<std::size_t>(length));
  return lower;
}

bool is_valid_client_path_segment(std::string_view segment) {
  if (segment.empty() || segment.ends_with(' ') || segment.ends_with('.')) return false;
  for (std::size_t i = 0, length = 0; i < segment.size(); i += length) {
    const std::uint32_t code = code_point_at(segment, i, length);
    if (code <= 0x1F || (code >= 0x7F && code <= 0x9F)) return false;
    if (code < 0x80 && std::string_view("<>:\"|?*").find(static_cast<char>(code)) !=
                           std::string_view::npos) {
      return false;
    }
  }
  return !is_reserved_device_stem(segment);
}

Result<std::string> normalize_client_entry_path(std::string_view text) {
  std::string path(text);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // Names that are not UTF-8 cannot be matched, keyed or shown; they are refused with the rest.
  if (path.empty() || path.size() > kClientPathLimit || !is_valid_utf8(path)) {
    return CoreError{std::string(kBadEntry)};
  }
  for (std::size_t begin = 0;;) {
    const std::size_t end = path.find('/', begin);
    if (!is_valid_client_path_segment(std::string_view(path).substr(begin, end - begin))) {
      return CoreError{std::string(kBadEntry)};
    }
    if (end == std::string::npos) return path;
    begin = end + 1;
  }
}

Result<fs::path> resolve_client_path(const fs::path& game_root, std::string_view text,
                                     CreateFolders create) {
  FolderListings once;
  return resolve_client_path(once, game_root, text, create);
}

Result<fs::path> resolve_client_path(FolderListings& listings, const fs::path& game_root,
                                     std::string_view text, CreateFolders create) {
  auto normalized = normalize_client_entry_path(text);
  if (!normalized) return normalized.error();
  // Built as text: a pass resolves every file of a client, and fs::path's append parses the
  // whole path again at each segment.
  std::string current = game_root.native();
  // Below a missing entry there is nothing but the empty folders this call makes.
  bool missing = false;
  for (std::size_t begin = 0;;) {
    const std::size_t end = normalized->find('/', begin);
    const std::string_view segment = std::string_view(*normalized).substr(begin, end - begin);
    const bool last = end == std::string::npos;
    const std::string folder = current;
    fs::file_type type = fs::file_type::not_found;
    if (missing) {
      append_segment(current, segment);
    } else if (const auto& index = folder_index(listings, folder, begin == 0 ? FinalLink::Follow
                                                                            : FinalLink::Refuse)) {
      const auto found = index->find(ascii_lower(segment));
      if (found == index->end()) {
        append_segment(current, segment);
      } else {
        // Either could be meant, as the game ignores letter case.
        if (found->second.size() > 1) return CoreError{std::string(kUnsupported)};
        append_segment(current, found->second.front().name);
        type = found->second.front().type;
      }
    } else {
      append_segment(current, segment);
      type = own_type(current);
    }
    if (type == fs::file_type::not_found) {
      missing = true;
      // Made from the game folder down without following a link, like every other write there.
      if (create == CreateFolders::Yes && !last) {
        if (!create_folder_below(game_root, fs::path(current).lexically_relative(game_root))) {
          return CoreError{"Не удалось создать папку клиента"};
        }
        listings.folders.erase(folder);
      }
    } else if (type == fs::file_type::none) {
      return CoreError{"Недоступный путь в папке клиента"};
    } else if (type == fs::file_type::symlink || (!last && type != fs::file_type::directory) ||
               (last && type == fs::file_type::directory)) {
      return CoreError{std::string(kUnsupported)};
    }
    if (last) return fs::path(std::move(current));
    begin = end + 1;
  }
}

void forget_listed_entry(FolderListings& listings, const fs::path& entry) {
  const auto folder = listings.folders.find(entry.parent_path().native());
  if (folder == listings.folders.end() || !folder->second) return;
  FolderIndex& index = *folder->second;
  const auto spellings = index.find(ascii_lower(entry.filename().native()));
  if (spellings == index.end()) return;
  std::erase_if(spellings->second,
                [&](const FolderEntry& listed) { return listed.name == entry.filename().native(); });
  if (spellings->second.empty()) index.erase(spellings);
}

bool is_forbidden_archive_extension(std::string_view extension) {
  static constexpr std::array<std::string_view, 21> kForbidden = {
      "js",  "sh",  "bat", "cmd", "com", "msi", "ps1", "vbs", "jse", "wsf",  "wsh",
      "lnk", "url", "pif", "hta", "cpl", "sys", "drv", "php", "phar", "bash"};
  for (const std::string_view forbidden : kForbidden) {
    if (extension == forbidden) return true;
  }
  return false;
}

bool is_preserved_client_path(std::string_view key) {
  const std::string_view name = key.substr(key.rfind('/') + 1);
  if (name.size() >= 4 &&
      (name.ends_with(".cfg") || name.ends_with(".ini") || name.ends_with(".vdf"))) {
    return true;
  }
  return key.starts_with("platform/config/") || key.starts_with("cstrike_downloads/") ||
         key.starts_with("cstrike_addon/");
}
