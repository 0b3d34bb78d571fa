// preset_transactions.h: a staged preset laid on the game folder in one engine run: the check
// step that keeps presets apart from the launcher's own preset, keeps or regenerates the client's
// settings files (the "@preset-settings" layer) and takes the menu video out behind a new menu
// background; the commit hooks that record the preset's owners and settings; and the three runs
// built on them: a preset installed as mods, the bootstrap's run that makes a preset the
// launcher's own, and the restore that lays the applied preset again over a clean folder.
// Staging is preset_staging.h's; the engine run engine_run.h's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/game_folder/game_folder.h"
#include "core/mods/layer_store.h"
#include "core/presets/preset_staging.h"
#include "core/presets/preset_state.h"
#include "core/store/store.h"
#include "platform/clock.h"

struct InstallPresetResult {
  std::string preset;
  std::uint64_t files = 0;
  std::uint64_t items = 0;
};
// Members preset, files, items.
void to_json(nlohmann::ordered_json& json, const InstallPresetResult& result);

// What the check step of a preset run works from.
struct PresetCheckContext {
  PresetMode mode = PresetMode::Mod;
  std::string preset_code;
  std::vector<std::string> new_owners;
  // The files the run keeps (mod mode) or regenerates (runtime mode); empty in mod mode.
  std::vector<std::string> settings_paths;
  std::set<std::string> package_paths;
  std::filesystem::path game_root;
  std::filesystem::path backup_dir;
  // Runtime mode: what the generated files are made of, and where their blobs are written.
  std::map<std::string, std::string> menu_tiles;
  PresetManifest manifest;
  std::optional<std::string> client_language;
  std::optional<std::string> client_scheme;
  std::optional<std::string> extra_cfg_path;
  std::filesystem::path staging_dir;
};

// The check step of every preset run. Mod mode refuses the launcher's own preset and its required
// mods; runtime mode writes each settings path that needs new content (a menu tile, or
// apply_preset_client_config's text) through an appended "@preset-settings" layer. A settings
// path that the run touches and that gets no new content keeps its present content. Then, unless
// a new layer brings the menu video itself, the first new layer with a menu background takes it
// out. Errors: read_setting's, "Этот пресет уже является стандартной конфигурацией лаунчера",
// ensure_not_preset_mod's, "Мод пересекается с ресурсами или настройками пресета",
// capture_game_file's, read_settings_blob's, apply_preset_client_config's,
// store_settings_blob's, remove_menu_video's.
Result<void> check_preset_conflicts(Connection& db, const PresetCheckContext& context,
                                    OriginalsMap& originals, FilePlan& plan,
                                    std::vector<StagedArchive>& layers);

// install_preset's and apply_style_preset's body on a downloaded package: the preset's archives
// as mod layers replacing those the code installed before, its owners recorded and active_preset
// set; runtime_preset and the client's files stay. `game` is what game_state said of
// cstrike.exe. Errors: "Закройте CS 1.6 перед установкой пресета.", read_setting's, "Этот пресет
// уже является стандартной конфигурацией лаунчера", stage_preset_package's, "В архивах стиля нет
// фона меню. Игра не изменена." (MenuBackground and nothing staged), invalid_game_folder_error,
// run_mod_transaction's, "Не удалось записать состав пресета", write_setting's.
Result<InstallPresetResult> apply_preset_package(Connection& db, const AppClock& clock,
                                                 const std::filesystem::path& game_root,
                                                 const std::filesystem::path& backup_dir,
                                                 std::string_view code,
                                                 const PresetPackage& package, ProcessState game,
                                                 ArchivePart part);

// What the bootstrap hands its run.
struct BootstrapPreset {
  std::string code;
  PresetPackage package;
  PresetManifest manifest;  // parsed from package.manifest_text
  Baseline baseline;
  // The branch the client step reported for the game folder.
  std::optional<std::string> installed_branch;
};

// The preset made the launcher's own: its archives and the "@preset-settings" layer replace what
// the code and that layer had, and the commit records runtime_preset, active_preset, the preset's
// look and nickname, the manifest, the Baseline, preset, preset_request and
// release_client_branch. Errors: prepare_client_background's, stage_preset_package's,
// invalid_game_folder_error, check_preset_conflicts', run_mod_transaction's, "Не удалось записать
// состав пресета", write_setting's.
Result<InstallPresetResult> run_bootstrap_preset_transaction(
    Connection& db, const AppClock& clock, const std::filesystem::path& data_dir,
    const std::filesystem::path& backup_dir, const std::filesystem::path& game_root,
    const BootstrapPreset& preset);

// Every tracked path back to its pre-mod content and the applied preset laid again from `archives`
// (one per item, verified here), in one run; catalog mods go. The number of files staged from the
// archives. Errors: as run_bootstrap_preset_transaction's.
Result<std::uint64_t> restore_preset_package(Connection& db, const AppClock& clock,
                                             const std::filesystem::path& data_dir,
                                             const std::filesystem::path& backup_dir,
                                             const std::filesystem::path& game_root,
                                             const ActivePreset& preset,
                                             std::vector<std::filesystem::path> archives);
