/*
 * Downloads a preset's package and applies it to a game folder. Both commands settle the site's
 * origin under the database guard, fetch the package under the preset-files lock and pass it to
 * apply_downloaded, which works on a connection of its own. No lock is carried from one step into
 * the next. The order differs: install_preset resolves the game folder after the download,
 * apply_style_preset before it, so there a bad path costs no download.
 */
#include "core/presets/preset_install.h"

#include <optional>
#include <string>

#include "core/game_folder/game_folder.h"
#include "core/presets/preset_gates.h"
#include "core/site/site_origin.h"
#include "core/store/app_state.h"

namespace fs = std::filesystem;

namespace {


Result<std::string> site_origin(AppState& state) {
  // The guard ends with this function, so the shared connection is free again before the download
  // starts.
  auto guard = lock_database(state);
  if (!guard) return guard.error();
  return resolve_site_origin(guard->db(), state.environment.site_origin);
}

// The download shares the preset files with the bootstrap, the appearance preparation and the
// restore, which may run beside it on the task pool.
Result<PresetPackage> fetch_package(AppState& state, std::string_view origin,
                                    std::string_view code) {
  const auto preset_files = lock_preset_files(state);
  return fetch_preset_package(state.downloads_dir, origin, code);
}

Result<InstallPresetResult> apply_downloaded(AppState& state, const fs::path& game_root,
                                             std::string_view code, const PresetPackage& package,
                                             ArchivePart part) {
  // The engine checks, extracts and commits the package on a connection of its own, so the
  // shared one stays free for the page meanwhile.
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  // Read after the download, so the apply judges the game as it is by then, not as it was when the
  // command began.
  const ProcessState game = game_state(state.environment.proc_root);
  return apply_preset_package(*db, state.environment.clock, game_root, state.backup_dir,
                              code, package, game, part);
}

}  // namespace

Result<InstallPresetResult> install_preset(AppState& state, std::string_view path,
                                           std::string_view origin) {
  std::string code;
  {
    // The enclosing block drops the guard before fetch_package, which may wait long on the
    // network.
    auto guard = lock_database(state);
    if (!guard) return guard.error();
    auto preset = read_preset_setting(guard->db());
    if (!preset) return preset.error();
    if (!*preset) return CoreError{"Пресет не задан именем файла лаунчера"};
    code = std::move(**preset);
    auto site = resolve_site_origin(guard->db(), state.environment.site_origin);
    if (!site) return site.error();
    // The texts must be identical; even another spelling of the same address is refused, before
    // anything is fetched.
    if (origin != *site) return CoreError{"Некорректный адрес сайта"};
  }
  const auto package = fetch_package(state, origin, code);
  if (!package) return package.error();
  const auto game_root = resolve_game_folder(path, state.environment.sandbox_game_dir);
  if (!game_root) return game_root.error();
  return apply_downloaded(state, *game_root, code, *package, ArchivePart::Whole);
}

Result<InstallPresetResult> apply_style_preset(AppState& state, std::string_view path,
                                               std::string_view code, ArchivePart part) {
  const auto game_root = resolve_game_folder(path, state.environment.sandbox_game_dir);
  if (!game_root) return game_root.error();
  const auto origin = site_origin(state);
  if (!origin) return origin.error();
  const auto package = fetch_package(state, *origin, code);
  if (!package) return package.error();
  return apply_downloaded(state, *game_root, code, *package, part);
}
