/*
 * Builds the lists of colour schemes, avatars, menu backgrounds and music that one game folder
 * holds. read_client_library runs the listings in turn; each takes raw paths from list_folder,
 * filters them by name, turns names into display text and sorts the result. Only scheme files are
 * opened, for their colours; the other entries are judged by name alone. Nothing is kept between
 * calls, so a new call walks the folders again. The to_json overloads turn the result into JSON.
 */
#include "core/profiles/client_library.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/text.h"
#include "core/client/client_scheme.h"
#include "core/profiles/avatars.h"
#include "platform/files.h"
#include "platform/game_path.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kSchemeFolder = "cstrike/resource/schemes";
constexpr std::string_view kMediaFolder = "cstrike/media";
constexpr std::size_t kSchemeNameLimit = 80;
constexpr std::size_t kAvatarNameLimit = 64;
constexpr std::size_t kSchemeReadLimit = 1048576;

// The names in the game folder's `relative` folder, in the order the folder gives them. A folder
// that is not there, or is no folder, has none (a link to a folder counts as the folder); one that
// cannot be opened is `failure`.
Result<std::vector<fs::path>> list_folder(const fs::path& game_folder, std::string_view relative,
                                          std::string_view failure) {
  const auto folder = resolve_game_path(game_folder, relative);
  if (!folder) return CoreError{std::string(failure)};
  std::error_code error;
  // This test has to come before the iterator: opening a missing path sets the error, which would
  // turn an absent folder into a failure instead of an empty list.
  if (!fs::is_directory(*folder, error)) return std::vector<fs::path>();
  fs::directory_iterator entry(*folder, error);
  if (error) return CoreError{std::string(failure)};
  std::vector<fs::path> entries;
  // An entry that cannot be read ends the walk: the folder gives no further one.
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    entries.push_back(entry->path());
  }
  return entries;
}

template <class Entry>
void sort_by_title(std::vector<Entry>& entries) {
  // Titles compare byte by byte, so "Zeta" sorts before "alpha". Stability keeps entries with
  // equal titles in the order they were collected.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.title < b.title; });
}

// Takes the suffix off as often as it repeats, so "blue.res.res" becomes "blue". The suffix must
// not be empty: every text ends with an empty one, and the loop would not finish.
std::string without_repeated_suffix(std::string text, std::string_view suffix) {
  while (text.ends_with(suffix)) text.resize(text.size() - suffix.size());
  return text;
}

// Strips the suffix, then any leading prefixes, then turns underscores into spaces:
// "TrackerScheme_Dark_Blue.res" becomes "Dark_Blue" and is shown as "Dark Blue".
std::string scheme_title(std::string name) {
  name = without_repeated_suffix(std::move(name), ".res");
  constexpr std::string_view kPrefix = "TrackerScheme_";
  // A view into name, shortened without copying; name must stay unchanged until title has taken
  // its copy.
  std::string_view rest = name;
  while (rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());
  std::string title(rest);
  std::replace(title.begin(), title.end(), '_', ' ');
  return title;
}

SchemeEntry read_scheme_entry(const fs::path& file) {
  // Links are not followed: a scheme is read from the game folder's own files only.
  FileRead read = read_file_capped(file, kSchemeReadLimit, FinalLink::Refuse);
  // A failed read or text that is not UTF-8 is not reported: the scheme stays in the list with
  // empty text, and the value_or colours below fill in.
  const std::string text =
      read.status == FileReadStatus::Read && is_valid_utf8(read.bytes) ? std::move(read.bytes) : "";
  // JSON output needs UTF-8, so the display form is stored; for a name that is not UTF-8 it
  // differs from the bytes on disk.
  const std::string name = to_display_text(file.filename().native());
  return {name, scheme_title(name),
          scheme_color_of(text, {"WindowBG", "BgColor", "ListBG"}).value_or("#141414"),
          scheme_color_of(text, {"BorderBright", "BaseText"}).value_or("#ffb000"),
          scheme_color_of(text, {"MenuColor", "TitleText", "BaseText"}).value_or("#ffb000")};
}

Result<std::vector<SchemeEntry>> list_schemes(const fs::path& game_folder) {
  const auto files = list_folder(game_folder, kSchemeFolder, "Не удалось прочитать темы CS");
  if (!files) return files.error();
  std::vector<SchemeEntry> schemes;
  for (const fs::path& file : *files) {
    const std::string name = file.filename().native();
    // The limit counts bytes, not letters: 40 Cyrillic letters and ".res" make 84 bytes in UTF-8
    // and are left out. The suffix is tested in lower case, so "Blue.RES" is listed.
    if (name.size() > kSchemeNameLimit || !ascii_lower(name).ends_with(".res")) continue;
    schemes.push_back(read_scheme_entry(file));
  }
  sort_by_title(schemes);
  return schemes;
}

Result<std::vector<std::string>> list_avatars(const fs::path& game_folder) {
  const auto files = list_folder(game_folder, kAvatarFolder, "Не удалось прочитать аватарки");
  if (!files) return files.error();
  std::vector<std::string> avatars;
  for (const fs::path& file : *files) {
    const std::string name = file.filename().native();
    // A backslash is an ordinary character in a POSIX file name, so such a name can really turn up
    // here; it is left out.
    if (name.size() > kAvatarNameLimit || name.find('\\') != std::string::npos ||
        !ascii_lower(name).ends_with(".tga")) {
      continue;
    }
    avatars.push_back(to_display_text(name));
  }
  std::stable_sort(avatars.begin(), avatars.end());
  return avatars;
}

std::string game_relative_text(const fs::path& game_folder, const fs::path& path) {
  // Works on the path text without touching the disk: "/g/cstrike/media/a.png" against "/g" gives
  // "cstrike/media/a.png". The path must therefore begin with the same spelling of the game
  // folder.
  return to_display_text(path.lexically_relative(game_folder).generic_string());
}

// "preview.webp" of the entry's folder, else the entry's own "NAME.preview.webp". Only named here,
// not read, so a link to a file counts as the file.
std::string preview_of(const fs::path& game_folder, const fs::path& entry) {
  // One shared picture wins over the entries' own ones, so while it exists every entry of the
  // folder gets the same preview.
  const fs::path shared = entry.parent_path() / "preview.webp";
  if (is_regular_file_following_links(shared)) return game_relative_text(game_folder, shared);
  const std::string name = entry.filename().native();
  const std::size_t dot = name.rfind('.');
  // For "intro.bik" the dot is at 5, the first 6 characters "intro." are kept, and the result is
  // "intro.preview.webp". Names that passed media_kind_of have an extension, so a dot is found.
  const fs::path own = entry.parent_path() / (name.substr(0, dot + 1) + "preview.webp");
  return is_regular_file_following_links(own) ? game_relative_text(game_folder, own) : "";
}

// Whether a name is listed for the kind, and as a video.
std::optional<bool> media_kind_of(std::string_view name, MenuMediaKind kind) {
  // Prefix and extensions are compared in lower case, so "Intro.BIK" counts as a video and
  // "GameStartup2.mp3" is left out too.
  const std::string lower = ascii_lower(name);
  if (lower.starts_with("gamestartup") || name.starts_with('.') || name.size() < 4) {
    return std::nullopt;
  }
  if (kind == MenuMediaKind::Music) {
    return lower.ends_with(".mp3") ? std::optional<bool>(false) : std::nullopt;
  }
  if (lower.ends_with(".bik")) return true;
  for (const std::string_view picture : {".png", ".jpg", ".jpeg", ".webp", ".tga"}) {
    if (lower.ends_with(picture)) return false;
  }
  return std::nullopt;
}

}  // namespace

void to_json(Json& json, const SchemeEntry& scheme) {
  json = Json{{"file", scheme.file},
              {"title", scheme.title},
              {"background", scheme.background},
              {"accent", scheme.accent},
              {"text", scheme.text}};
}

void to_json(Json& json, const MenuMediaEntry& entry) {
  json = Json{{"path", entry.path},
              {"title", entry.title},
              {"video", entry.video},
              {"preview", entry.preview}};
}

// The vectors are converted item by item through the two overloads above.
void to_json(Json& json, const ClientLibrary& library) {
  json = Json{{"schemes", library.schemes},
              {"avatars", library.avatars},
              {"backgrounds", library.backgrounds},
              {"music", library.music}};
}

Result<std::vector<MenuMediaEntry>> list_menu_media(const fs::path& game_folder,
                                                    MenuMediaKind kind) {
  // The launcher's folder comes first, and the stable sort keeps that order: of two entries with
  // one title, the one from orvanix stands before the one from media.
  const std::array<std::string_view, 2> folders = {
      kind == MenuMediaKind::Music ? "cstrike/orvanix/music" : "cstrike/orvanix/backgrounds",
      kMediaFolder};
  std::vector<MenuMediaEntry> entries;
  for (const std::string_view folder : folders) {
    const auto files = list_folder(game_folder, folder, "Не удалось прочитать файлы меню");
    if (!files) return files.error();
    for (const fs::path& file : *files) {
      const std::string name = file.filename().native();
      const auto video = media_kind_of(name, kind);
      // Asks whether there is an answer, not what it is: pictures and music hold false and must
      // stay in the list.
      if (!video) continue;
      entries.push_back({game_relative_text(game_folder, file), to_display_text(name), *video,
                         preview_of(game_folder, file)});
    }
  }
  sort_by_title(entries);
  return entries;
}

// The first listing that fails ends the call, and the lists already read are dropped, so the
// caller gets a whole library or one error.
Result<ClientLibrary> read_client_library(const fs::path& game_folder) {
  ClientLibrary library;
  auto schemes = list_schemes(game_folder);
  if (!schemes) return schemes.error();
  library.schemes = std::move(*schemes);
  auto avatars = list_avatars(game_folder);
  if (!avatars) return avatars.error();
  library.avatars = std::move(*avatars);
  auto backgrounds = list_menu_media(game_folder, MenuMediaKind::Backgrounds);
  if (!backgrounds) return backgrounds.error();
  library.backgrounds = std::move(*backgrounds);
  auto music = list_menu_media(game_folder, MenuMediaKind::Music);
  if (!music) return music.error();
  library.music = std::move(*music);
  return library;
}
