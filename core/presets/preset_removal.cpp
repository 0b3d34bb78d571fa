/*
 * Takes a preset off the game folder through one engine run and settles the launcher's settings
 * with it. Both removals go through run_preset_removal and hand it two callbacks: a check step
 * that fills the FilePlan for the settings files, and a commit step that writes settings rows on
 * the connection the run passes in. One removal works from an ActivePreset with its manifest and
 * Baseline; the other has just a code and goes back to the originals the engine holds. Either
 * commit step ends in decline_preset.
 */
#include "core/presets/preset_removal.h"

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/presets/preset_client_config.h"
#include "core/game_folder/folder_settings.h"
#include "core/mods/engine_run.h"
#include "core/mods/game_files.h"
#include "core/mods/layer_store.h"
#include "core/mods/run_steps.h"
#include "core/mods/staging.h"
#include "core/presets/preset_common.h"
#include "core/presets/preset_staging.h"

namespace fs = std::filesystem;

namespace {

// Has to be read ahead of the run, since the full reset drops the layer rows that list these
// paths. No rows gives an empty set, and the check step then has no settings files to plan.
Result<std::set<std::string>> read_settings_layer_paths(Connection& db) {
  const auto paths = read_owner_paths(db, kPresetSettingsOwner);
  if (!paths) return CoreError{"Не удалось прочитать настройки пресета"};
  return std::set<std::string>(paths->begin(), paths->end());
}

// runtime_preset emptied, and active_preset while it names the code; another preset's stays.
Result<void> clear_applied_preset(Connection& db, std::string_view code) {
  if (auto written = clear_runtime_preset(db); !written) return written;
  const auto active = read_setting(db, "active_preset");
  if (!active) return active.error();
  // Removing "a" while active_preset holds "b" leaves "b" in place; when it holds "a" it becomes
  // "". A missing row is left missing.
  if (*active && **active == code) return write_setting(db, "active_preset", "");
  return {};
}

// Runs as the commit step. The rows are views into the preset and its Baseline, so both must stay
// alive until write_settings returns.
Result<void> restore_baseline_settings(Connection& db, const ActivePreset& preset) {
  if (auto cleared = clear_applied_preset(db, preset.code); !cleared) return cleared;
  const Baseline& baseline = preset.baseline;
  std::vector<std::pair<std::string_view, std::string_view>> rows;
  // Accent and nickname go back only when the manifest set them; without this test a value the
  // player chose while the preset was on would be overwritten with an older one.
  if (preset.manifest.accent) rows.emplace_back("accent", baseline.accent);
  // The locale depends on the Baseline, not on the manifest: without a recorded launcher_locale
  // the current one stays.
  if (baseline.launcher_locale) rows.emplace_back("locale", baseline.locale);
  if (preset.manifest.default_nickname) rows.emplace_back("nickname", baseline.nickname);
  // Written without a condition, because client_branch has a value in every manifest ("stable" by
  // default), unlike the optional accent and nickname.
  rows.emplace_back("release_client_branch", baseline.branch);
  rows.emplace_back("preset_manifest", "");
  rows.emplace_back("preset_baseline", "");
  if (auto written = write_settings(db, rows); !written) return written;
  return decline_preset(db, preset.code);
}

// The settings files as they were before any mod; the content now is read first only so that a
// file the launcher cannot read stops the run before anything changes.
Result<void> restore_pre_mod_client_config(const fs::path& game_root, const fs::path& backup_dir,
                                           const fs::path& staging_dir,
                                           const std::set<std::string>& paths,
                                           const OriginalsMap& originals, FilePlan& plan) {
  for (const std::string& path : paths) {
    auto current = capture_game_file(game_root, backup_dir, path);
    if (!current) return current.error();
    // A path with no entry in originals and an entry holding no blob both end up as an empty id.
    const auto original = originals.find(path);
    const std::optional<std::string> original_id =
        original == originals.end() ? std::nullopt : original->second;
    if (auto read = read_settings_blob(backup_dir, *current); !read) return read.error();
    const auto pre_mod = read_settings_blob(backup_dir, original_id);
    if (!pre_mod) return pre_mod.error();
    // No pre-mod text means the file did not exist before any mod, so the plan gets an empty
    // entry, which removes it.
    if (!*pre_mod) {
      plan[path] = std::nullopt;
      continue;
    }
    // The text is stored again through the staging folder, and the plan keeps the returned id
    // rather than the text itself.
    auto blob = store_settings_blob(backup_dir, staging_dir, **pre_mod);
    if (!blob) return blob.error();
    plan[path] = std::move(*blob);
  }
  return {};
}

using SettingsCheck = std::function<Result<void>(const fs::path& staging_dir,
                                                 const std::set<std::string>& paths,
                                                 const OriginalsMap&, FilePlan&)>;

// Collects what the run needs up front: the owners of the code's items, the settings owner and its
// paths. A failed read returns here, before the engine has been started.
Result<void> run_preset_removal(Connection& db, const AppClock& clock, const fs::path& game_root,
                                const fs::path& backup_dir, std::string_view code,
                                const SettingsCheck& settings_check, const CommitStep& commit) {
  auto owners = read_preset_item_owners(db, code);
  if (!owners) return owners.error();
  // The settings files' layer belongs to this fixed owner and not to an item, so it has to be
  // added by hand to be replaced along with the items.
  owners->insert(std::string(kPresetSettingsOwner));
  const auto paths = read_settings_layer_paths(db);
  if (!paths) return paths.error();
  // Declared before the run because check_step uses its path during run_mod_transaction.
  const StagingFolder staging(backup_dir);
  ModRun run;
  run.full_reset = FullReset::Yes;
  run.replaced_owners = std::move(*owners);
  // Captures locals by reference, which holds because the run finishes inside this function. The
  // archive list is ignored: a removal brings in no new files.
  const auto check_step = [&](OriginalsMap& originals, FilePlan& plan,
                              std::vector<StagedArchive>&) {
    return settings_check(staging.path(), *paths, originals, plan);
  };
  auto ran = run_mod_transaction(db, clock, game_root, backup_dir, std::move(run), check_step,
                                 commit);
  if (!ran) return ran.error();
  return {};
}

}  // namespace

Result<void> remove_preset_layer_with_baseline(Connection& db, const AppClock& clock,
                                               const fs::path& game_root,
                                               const fs::path& backup_dir,
                                               const ActivePreset& preset) {
  const auto check = [&](const fs::path& staging_dir, const std::set<std::string>& paths,
                         const OriginalsMap& originals, FilePlan& plan) {
    // The revert gets the manifest's values together with the locale and scheme from before the
    // preset, so that it can tell the preset's values from the player's own edits.
    const PresetConfigRevert revert{game_root,
                                    backup_dir,
                                    staging_dir,
                                    preset.manifest,
                                    preset.baseline.client_locale,
                                    preset.baseline.scheme,
                                    has_config_item(preset.manifest.items),
                                    paths};
    return revert_preset_client_config(revert, originals, plan);
  };
  return run_preset_removal(db, clock, game_root, backup_dir, preset.code, check,
                            [&](Connection& commit_db) {
                              return restore_baseline_settings(commit_db, preset);
                            });
}

Result<void> remove_preset_layer(Connection& db, const AppClock& clock, const fs::path& game_root,
                                 const fs::path& backup_dir, std::string_view code) {
  const auto check = [&](const fs::path& staging_dir, const std::set<std::string>& paths,
                         const OriginalsMap& originals, FilePlan& plan) {
    return restore_pre_mod_client_config(game_root, backup_dir, staging_dir, paths, originals,
                                         plan);
  };
  return run_preset_removal(db, clock, game_root, backup_dir, code, check,
                            [&](Connection& commit_db) -> Result<void> {
                              // With no Baseline to go by, accent, locale, nickname and branch are
                              // left as they are.
                              if (auto cleared = clear_applied_preset(commit_db, code); !cleared) {
                                return cleared;
                              }
                              return decline_preset(commit_db, code);
                            });
}

// preset_classic_code is the row apply_preset_arguments compares its candidate with, so after this
// an ordinary start does not request the same code again.
Result<void> decline_preset(Connection& db, std::string_view code) {
  if (auto cleared = clear_preset_request(db); !cleared) return cleared;
  return write_settings(db, {{"preset_classic_code", code},
                             {"preset_cleanup", code},
                             {"preset_installer_language", ""},
                             {"preset", ""}});
}
