/*
 * Finds out whether Steam runs and what its local folder tells about the player: the name of the
 * most recent account and whether an avatar is cached. read_steam_profile gathers the last two
 * independently, so a missing login file does not hide the avatar. Failures are not reported; they
 * leave the field at its default.
 */
#include "core/profiles/steam_user.h"

#include <system_error>
#include <vector>

#include "base/text.h"
#include "core/game_folder/game_folder.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLoginUsersCap = 524288;
constexpr std::uintmax_t kAvatarFileLimit = 524288;

// The second non-blank piece of the line split at double quotes: for `"Key"  "Value"` the value.
std::optional<std::string> line_value(std::string_view line) {
  std::size_t pieces = 0;
  // For `"PersonaName"  "Bob"` the pieces are empty, PersonaName, blank and Bob, so Bob is the
  // second that counts. An empty value "" gives no second piece and therefore nullopt.
  for (std::size_t start = 0; start <= line.size();) {
    const std::size_t end = std::min(line.find('"', start), line.size());
    const std::string_view piece = trim(line.substr(start, end - start));
    if (!piece.empty() && ++pieces == 2) return std::string(piece);
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> non_empty(std::optional<std::string> name) {
  if (name && name->empty()) return std::nullopt;
  return name;
}

// Stops at the first match: the cache may hold one file for every friend Steam ever showed.
bool holds_cached_avatar(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    // Kept apart from the walk's error, so an entry that cannot be examined is skipped without
    // ending the search.
    std::error_code entry_error;
    const fs::path& path = entries->path();
    if (!fs::is_regular_file(path, entry_error)) continue;
    const std::uintmax_t size = fs::file_size(path, entry_error);
    if (!entry_error && size < kAvatarFileLimit) return true;
  }
  return false;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const SteamProfile& profile) {
  json = nlohmann::ordered_json{{"nick", profile.nick}, {"avatar", profile.avatar}};
}

bool is_steam_running(const fs::path& proc_root) {
  for (const char* program : {"Steam.exe", "steam"}) {
    if (is_process_running(program, proc_root) == ProcessState::Running) return true;
  }
  return false;
}

std::string most_recent_persona_name(std::string_view loginusers_text) {
  // Held in a local because the lines below are views into it; a temporary would be gone while
  // they are read.
  const std::string text = to_display_text(loginusers_text);
  std::optional<std::string> current;
  std::optional<std::string> chosen;
  bool most_recent = false;
  // PersonaName comes before MostRecent in a user's block, so the name current at the block's end
  // is that user's.
  for (const std::string_view raw_line : split_lines(text)) {
    const std::string_view line = trim(raw_line);
    if (line.starts_with("\"PersonaName\"")) {
      current = line_value(line);
    } else if (line.starts_with("\"MostRecent\"")) {
      // A line without a value compares unequal to "1", just as "0" does.
      if (line_value(line) == "1") most_recent = true;
    } else if (line == "}" && most_recent) {
      // The flag is cleared with each marked block, so if several are marked, the last one wins.
      chosen = current;
      most_recent = false;
    }
  }
  // Without a marked user, or with a marked one whose name is empty, the last name in the file is
  // taken, and failing that an empty text.
  return non_empty(chosen).value_or(non_empty(current).value_or(""));
}

SteamProfile read_steam_profile(const std::optional<fs::path>& steam_folder) {
  if (!steam_folder) return {};
  SteamProfile profile;
  const FileRead loginusers =
      read_file_capped(*steam_folder / "config/loginusers.vdf", kLoginUsersCap);
  if (loginusers.status == FileReadStatus::Read) {
    profile.nick = most_recent_persona_name(loginusers.bytes);
  }
  profile.avatar = holds_cached_avatar(*steam_folder / "config/avatarcache");
  return profile;
}
