#include "core/launcher/desktop_open.h"

#include <optional>
#include <string>
#include <system_error>

#include "base/text.h"
#include "core/game_folder/game_folder.h"
#include "core/launcher/preferences.h"
#include "core/site/site_origin.h"
#include "core/store/app_state.h"
#include "platform/game_path.h"
#include "platform/opener.h"

namespace fs = std::filesystem;

namespace {

// How a missing folder to be shown is made.
enum class WhenMissing {
  LeftMissing,
  // With the checked walk, inside the game folder and never through a link out of it.
  MadeInsideGame,
  // One level, in the program's or the data folder, which exist.
  MadeInItsParent,
};

struct FolderToReveal {
  fs::path folder;
  WhenMissing when_missing = WhenMissing::LeftMissing;
  // The bound of MadeInsideGame once the game folder is known; else the nearest folder holding
  // cstrike.exe bounds it.
  fs::path game_folder;
};

std::optional<std::string_view> revealed_game_subfolder(std::string_view kind) {
  if (kind == "cache" || kind == "downloads") return "cstrike_downloads";
  if (kind == "demos") return "cstrike_downloads/demos";
  if (kind == "screenshots") return "cstrike_downloads/screenshots";
  return std::nullopt;
}

// The game folder the launcher manages when none is chosen: gamefiles beside the program.
fs::path managed_game_folder(const AppState& state) {
  const fs::path& program = state.environment.program_dir;
  return (program.empty() ? state.data_dir : program) / "gamefiles";
}

Result<FolderToReveal> choose_folder_to_reveal(const AppState& state,
                                               const std::string& stored_game_path,
                                               std::string_view kind) {
  const std::string_view game_path = trim(stored_game_path);
  if (kind == "game") {
    if (game_path.empty()) {
      return FolderToReveal{managed_game_folder(state), WhenMissing::MadeInItsParent, {}};
    }
    return FolderToReveal{fs::path(game_path), WhenMissing::MadeInsideGame, {}};
  }
  const auto relative = revealed_game_subfolder(kind);
  if (!relative || game_path.empty()) return FolderToReveal{state.downloads_dir, WhenMissing::LeftMissing, {}};
  auto game = resolve_game_folder(stored_game_path, state.environment.sandbox_game_dir);
  if (!game) return game.error();
  auto folder = resolve_game_path(*game, *relative);
  if (!folder) return folder.error();
  return FolderToReveal{std::move(*folder), WhenMissing::MadeInsideGame, std::move(*game)};
}

// The file manager shows what it can; a folder that cannot be made is its report to give.
void make_when_missing(const FolderToReveal& target) {
  switch (target.when_missing) {
    case WhenMissing::LeftMissing: return;
    case WhenMissing::MadeInsideGame:
      (void)(target.game_folder.empty()
                 ? create_game_folder(target.folder)
                 : create_game_folder_within(target.game_folder, target.folder));
      return;
    case WhenMissing::MadeInItsParent: {
      std::error_code ignored;
      fs::create_directory(target.folder, ignored);
      return;
    }
  }
}

// The desktop hands the text on as it is; a control character or quote has no place in an
// address and could end it early in whatever reads it next.
bool holds_control_or_quote(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '"' || control_character_length(text, at) > 0) return true;
  }
  return false;
}

}  // namespace

Result<void> reveal_folder_command(AppState& state, std::string_view kind, const fs::path& opener) {
  auto preferences = with_database(state, load_preferences);
  if (!preferences) return preferences.error();
  auto target = choose_folder_to_reveal(state, preferences->game_path, kind);
  if (!target) return target.error();
  make_when_missing(*target);
  if (!open_with_desktop(target->folder.native(), opener, std::chrono::milliseconds::zero())) {
    return CoreError{"Не удалось открыть папку"};
  }
  return {};
}

Result<void> open_external_url_command(std::string_view url, const fs::path& opener) {
  const std::string_view address = trim(url);
  const bool web_address = address.starts_with("https://") || address.starts_with("http://");
  if (!web_address || holds_control_or_quote(address)) return CoreError{"Некорректная ссылка"};
  if (!open_with_desktop(address, opener, kOpenerWaitLimit)) {
    return CoreError{"Не удалось открыть браузер"};
  }
  return {};
}

Result<void> open_site_command(AppState& state, std::string_view path, const fs::path& opener) {
  std::string address;
  {
    auto guard = lock_database(state);
    if (!guard) return guard.error();
    auto origin = resolve_site_origin(guard->db(), state.environment.site_origin);
    if (!origin) return origin.error();
    // The leading "/" ends the origin's host and port wherever they stop, so no path can take the
    // page to another site: "//host" and "/@host" stay paths of this one.
    const bool page_path = path.starts_with('/') && path.find("..") == std::string_view::npos &&
                           path.find('\\') == std::string_view::npos &&
                           !holds_control_or_quote(path);
    if (!page_path) return CoreError{"Некорректная ссылка"};
    address = *origin + std::string(path);
  }
  // Let go before the opener runs: it may take seconds, and meanwhile every other user of the
  // store would find it busy.
  if (!open_with_desktop(address, opener, kOpenerWaitLimit)) {
    return CoreError{"Не удалось открыть сайт"};
  }
  return {};
}
