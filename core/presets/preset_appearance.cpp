/*
 * Refreshes a preset's files in the data folder and answers the state read afterwards, all under
 * one hold of the preset files lock. A stored request takes the network path. Otherwise the
 * applied preset's defaults are rewritten from the manifest already in the store.
 */
#include "core/presets/preset_appearance.h"

#include "core/game_folder/folder_settings.h"
#include "core/presets/preset_common.h"
#include "core/presets/preset_downloads.h"
#include "core/presets/preset_gates.h"
#include "core/store/app_state.h"

namespace {

Result<void> refresh_preset_files(AppState& state, Connection& db) {
  auto requested = read_preset_request(db);
  if (!requested) return requested.error();
  if (*requested) {
    const std::string& origin = state.environment.builtin_site_origin;
    auto text = fetch_preset_manifest(state.downloads_dir, origin, **requested);
    if (!text) return text.error();
    auto manifest = parse_preset_manifest(*text, **requested);
    if (!manifest) return manifest.error();
    // Only a text that parsed gets this far, so a malformed manifest leaves the written defaults
    // as they were.
    if (auto written = write_preset_defaults(db, state.data_dir, *text, **requested); !written) {
      return written;
    }
    return download_preset_appearance(state.data_dir, origin, **requested, *manifest);
  }
  auto applied = read_runtime_preset(db);
  if (!applied) return applied.error();
  // Neither requested nor applied: nothing to refresh, which is a success.
  if (!*applied) return {};
  auto manifest_text = read_nonempty_setting(db, "preset_manifest");
  if (!manifest_text) return manifest_text.error();
  // An applied preset must have its manifest stored; without one there is nothing to rewrite from.
  if (!*manifest_text) return invalid_preset_settings_error();
  return write_preset_defaults(db, state.data_dir, **manifest_text, **applied);
}

}  // namespace

Result<PresetState> run_prepare_preset_appearance(AppState& state) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  const auto preset_files = lock_preset_files(state);
  auto outcome = [&]() -> Result<PresetState> {
    if (auto refreshed = refresh_preset_files(state, *db); !refreshed) return refreshed.error();
    return read_preset_state(*db, state.data_dir, state.environment.sandbox_game_dir);
  }();
  // A journal write that fails is ignored, so the caller still gets the original error.
  if (!outcome) (void)write_log(*db, state.environment.clock, "error", outcome.error().message);
  return outcome;
}
