/*
 * Updates the client in two phases with a long download between them. The first phase reads the
 * branch and game folder under the shared database guard and refuses early if the game may be
 * running. The guard is then dropped while the manifest and archive are fetched. The second phase
 * opens a separate connection, reads the same choice again and lays the archive over the folder
 * only if both reads agree. Each failing step returns its own error at once, so later steps can
 * rely on the earlier results.
 */
#include "core/releases/client_update.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/game_folder/settings_watch.h"
#include "core/game_folder/game_folder.h"
#include "core/launcher/preferences.h"
#include "core/releases/client_archive.h"
#include "core/releases/client_overlay.h"
#include "core/releases/release_manifests.h"
#include "core/releases/releases.h"
#include "core/store/app_state.h"

namespace {

const CoreError kCloseGame{"Закройте CS 1.6 перед обновлением клиента"};
const CoreError kSettingsChanged{"Настройки клиента изменились во время загрузки обновления"};

// What the update was chosen by, read before the download and compared after it.
struct UpdateChoice {
  std::string branch;
  std::string game_path;  // as stored, before any canonical form
};

// Branch and game folder as stored, after the automatic-update rule.
Result<UpdateChoice> read_update_choice(Connection& db, bool automatic) {
  const auto settings = read_release_settings(db);
  if (!settings) return settings.error();
  // Both reads pass through this rule, so a refusal can also come after the archive has been
  // downloaded.
  if (auto allowed = ensure_auto_update_allowed(settings->auto_update, automatic); !allowed) {
    return allowed.error();
  }
  const auto preferences = load_preferences(db);
  if (!preferences) return preferences.error();
  return UpdateChoice{settings->selected_branch, preferences->game_path};
}

bool is_game_stopped(const AppEnvironment& environment) {
  return !may_game_run(game_state(environment.proc_root));
}

}  // namespace

Result<UpdateSummary> apply_client_release_command(AppState& state, std::string_view version,
                                                   bool automatic,
                                                   const LauncherTaskReport& report) {
  const AppEnvironment& environment = state.environment;
  // Declared outside the block so that the choice outlives the guard; every failure inside
  // returns, so it holds a value afterwards.
  std::optional<UpdateChoice> chosen;
  {
    auto guard = lock_database(state);
    if (!guard) return guard.error();
    auto read = read_update_choice(guard->db(), automatic);
    if (!read) return read.error();
    if (!is_game_stopped(environment)) return kCloseGame;
    chosen = std::move(*read);
  }

  const auto releases = fetch_client_manifest(environment.update_origin);
  if (!releases) return releases.error();
  const auto release = find_client_release(*releases, chosen->branch);
  // The branch may have moved on since the offer: asked for 1.4 while the manifest now lists 1.5,
  // the command stops rather than install a version nobody requested.
  if (!release || release->version != version) {
    return CoreError{"Выбранное обновление клиента больше недоступно"};
  }
  report({"Скачивание обновления клиента…", 1});
  // Must live until the overlay has read its file, because its destructor deletes the release
  // folder; keep() is not called here.
  const auto download = download_client_archive(
      state.downloads_dir, environment.update_origin, *release,
      [&report](std::uint64_t done, std::uint64_t total) {
        report(update_download_progress(done, total));
      });
  if (!download) return download.error();
  report({"Применение обновления клиента…", 92});

  auto db = open_database(state.db_path);
  if (!db) return db.error();
  const auto now = read_update_choice(*db, automatic);
  if (!now) return now.error();
  // Compares the stored text, so even another spelling of the same folder counts as a change.
  if (now->branch != chosen->branch || now->game_path != chosen->game_path) {
    return kSettingsChanged;
  }
  const auto game_root = resolve_game_folder(now->game_path, environment.sandbox_game_dir);
  if (!game_root) return game_root.error();
  quiet_game_settings_watch(environment.clock);
  // Asked again because the game may have been started during the download; here the answer is
  // handed to the archive check instead of returning directly.
  const GameRunning running = is_game_stopped(environment) ? GameRunning::No : GameRunning::Yes;
  const auto counts = apply_client_archive(*db, environment.clock, *game_root, state.backup_dir,
                                           *release, download->file(), running);
  if (!counts) return counts.error();
  (void)write_log(*db, environment.clock, "info", "Клиент обновлён до " + release->version);
  report({"Клиент обновлён", 100});
  return UpdateSummary{counts->changed_files, counts->preserved_files};
}
