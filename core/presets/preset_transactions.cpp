#include "core/presets/preset_transactions.h"

#include <algorithm>
#include <functional>

#include "base/text.h"
#include "core/game_folder/folder_settings.h"
#include "core/game_folder/game_file_names.h"
#include "core/presets/preset_client_config.h"
#include "core/mods/engine_run.h"
#include "core/mods/game_files.h"
#include "core/mods/run_steps.h"
#include "core/mods/staging.h"
#include "core/presets/preset_common.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kClientSettingsPaths = {
    std::string(kConfigCfgPath), std::string(kUserconfigCfgPath),
    "platform/config/VelmoraClient.vdf", "cstrike/MiscellaneousSettings.vdf"};

// A preset that is the launcher's own is changed only by the bootstrap, the restore and the
// switch back to the standard client.
Result<void> refuse_runtime_preset(Connection& db, std::string_view code) {
  const auto runtime = read_runtime_preset(db);
  if (!runtime) return runtime.error();
  if (*runtime && **runtime == code) {
    return CoreError{"Этот пресет уже является стандартной конфигурацией лаунчера"};
  }
  return {};
}

// The file keeps what it holds now rather than an older layer's or its pre-mod content.
void keep_present_content(const std::string& path, const std::optional<std::string>& current,
                          const OriginalsMap& originals, FilePlan& plan) {
  const auto original = originals.find(path);
  if (original == originals.end()) return;
  plan[path] = current ? current : original->second;
}

Result<std::optional<std::string>> generated_content(const PresetCheckContext& context,
                                                     const std::string& path,
                                                     const std::optional<std::string>& bytes) {
  if (const auto tile = context.menu_tiles.find(path); tile != context.menu_tiles.end()) {
    return std::optional<std::string>(tile->second);
  }
  return apply_preset_client_config(path, bytes, context.manifest, context.client_language,
                                    context.client_scheme, context.extra_cfg_path);
}

Result<void> plan_settings_paths(Connection& db, const PresetCheckContext& context,
                                 OriginalsMap& originals, FilePlan& plan,
                                 std::vector<StagedArchive>& layers) {
  StagedArchive generated{std::string(kPresetSettingsOwner), {}};
  for (const std::string& listed : context.settings_paths) {
    if (context.package_paths.contains(ascii_lower(listed))) {
      return CoreError{"Мод пересекается с ресурсами или настройками пресета"};
    }
    auto spelling = tracked_spelling(db, listed);
    if (!spelling) return spelling.error();
    const std::string& path = *spelling;
    auto current = capture_game_file(context.game_root, context.backup_dir, path);
    if (!current) return current.error();
    const auto bytes = read_settings_blob(context.backup_dir, *current);
    if (!bytes) return bytes.error();
    std::optional<std::string> content;
    if (context.mode == PresetMode::Runtime) {
      auto made = generated_content(context, listed, *bytes);
      if (!made) return made.error();
      content = std::move(*made);
    }
    if (!content) {
      keep_present_content(path, *current, originals, plan);
      continue;
    }
    auto blob = store_settings_blob(context.backup_dir, context.staging_dir, *content);
    if (!blob) return blob.error();
    originals.try_emplace(path, *current);
    plan[path] = *blob;
    generated.files.push_back({path, std::move(*blob)});
  }
  if (!generated.files.empty()) layers.push_back(std::move(generated));
  return {};
}

// A new menu background must not play the old video behind it; a layer that brings the video
// itself decides it.
Result<void> take_out_menu_video(Connection& db, const PresetCheckContext& context,
                                 OriginalsMap& originals, FilePlan& plan,
                                 std::vector<StagedArchive>& layers) {
  const auto holds = [](const StagedArchive& layer, auto test) {
    return std::any_of(layer.files.begin(), layer.files.end(), test);
  };
  const auto is_video = [](const StagedFile& f) {
    return equals_ignoring_ascii_case(f.path, kMenuVideoPath);
  };
  const auto is_background = [](const StagedFile& f) { return is_menu_background_path(f.path); };
  if (std::any_of(layers.begin(), layers.end(),
                  [&](const StagedArchive& layer) { return holds(layer, is_video); })) {
    return {};
  }
  const auto first = std::find_if(layers.begin(), layers.end(), [&](const StagedArchive& layer) {
    return holds(layer, is_background);
  });
  if (first == layers.end()) return {};
  const std::string owner = first->owner;
  return remove_menu_video(db, context.game_root, context.backup_dir, originals, plan, layers, owner);
}

Result<void> insert_preset_items(Connection& db, std::string_view code,
                                 const std::vector<std::string>& owners) {
  const CoreError failed{"Не удалось записать состав пресета"};
  for (const std::string& owner : owners) {
    Statement insert(db,
                     "INSERT INTO preset_items (preset, owner) VALUES (?1, ?2) ON CONFLICT DO "
                     "NOTHING");
    if (!insert.is_prepared() || !insert.bind_text(1, code) || !insert.bind_text(2, owner) ||
        insert.step() != Statement::Step::Done) {
      return failed;
    }
  }
  return {};
}

Result<void> record_style_preset_items(Connection& db, const std::vector<std::string>& owners,
                                       std::string_view code, PresetMode mode) {
  if (auto recorded = insert_preset_items(db, code, owners); !recorded) return recorded.error();
  if (mode == PresetMode::Runtime) {
    if (auto written = store_runtime_preset(db, code); !written) return written;
  }
  return write_setting(db, "active_preset", code);
}

// What the restore records; the bootstrap records more after it.
Result<void> record_preset_items(Connection& db, const std::vector<std::string>& owners,
                                 std::string_view code, const PresetManifest& manifest,
                                 const Baseline& baseline) {
  if (auto recorded = record_style_preset_items(db, owners, code, PresetMode::Runtime);
      !recorded) {
    return recorded;
  }
  std::vector<std::pair<std::string_view, std::string_view>> rows;
  if (manifest.accent) rows.emplace_back("accent", *manifest.accent);
  if (baseline.launcher_locale) rows.emplace_back("locale", *baseline.launcher_locale);
  if (manifest.default_nickname) rows.emplace_back("nickname", *manifest.default_nickname);
  return write_settings(db, rows);
}

Result<void> record_bootstrap_preset_items(Connection& db, const std::vector<std::string>& owners,
                                           const BootstrapPreset& preset) {
  if (auto recorded = record_preset_items(db, owners, preset.code, preset.manifest,
                                          preset.baseline);
      !recorded) {
    return recorded;
  }
  if (auto cleared = clear_preset_request(db); !cleared) return cleared;
  const std::string baseline = serialize_baseline(preset.baseline);
  return write_settings(db, {{"preset_manifest", preset.package.manifest_text},
                             {"preset_baseline", baseline},
                             {"preset", preset.code},
                             {"release_client_branch",
                              preset.installed_branch.value_or(preset.manifest.client_branch)}});
}

using PresetCommitHook =
    std::function<Result<void>(Connection&, const std::vector<std::string>& new_owners)>;

// The one engine run of every preset change. A game folder whose path is not UTF-8 could not be
// recorded by the commit: it is refused before the undo journal, not after the files changed.
Result<std::uint64_t> run_preset_transaction(Connection& db, const AppClock& clock,
                                             FullReset full_reset, StagedPreset staged,
                                             const PresetCheckContext& context,
                                             const PresetCommitHook& hook) {
  if (!is_valid_utf8(context.game_root.native())) return invalid_game_folder_error();
  ModRun run;
  run.full_reset = full_reset;
  run.replaced_owners = std::move(staged.replaced_owners);
  run.new_layers = std::move(staged.new_layers);
  const auto check_step = [&](OriginalsMap& originals, FilePlan& plan,
                              std::vector<StagedArchive>& layers) {
    return check_preset_conflicts(db, context, originals, plan, layers);
  };
  const auto commit_step = [&](Connection& commit_db) {
    return hook(commit_db, context.new_owners);
  };
  return run_mod_transaction(db, clock, context.game_root, context.backup_dir, std::move(run),
                             check_step, commit_step);
}

PresetCheckContext check_context(PresetMode mode, std::string_view code,
                                 const StagedPreset& staged, const fs::path& game_root,
                                 const fs::path& backup_dir, const fs::path& staging_dir) {
  PresetCheckContext context;
  context.mode = mode;
  context.preset_code = std::string(code);
  context.new_owners = staged.new_owners;
  context.package_paths = staged.package_paths;
  context.game_root = game_root;
  context.backup_dir = backup_dir;
  context.extra_cfg_path = staged.extra_cfg_path;
  context.staging_dir = staging_dir;
  return context;
}

// The launcher's own preset laid by the bootstrap or the restore: its archives, then the
// generated settings layer over them.
Result<InstallPresetResult> lay_runtime_preset(Connection& db, const AppClock& clock,
                                               const fs::path& data_dir, const fs::path& backup_dir,
                                               const fs::path& game_root, std::string_view code,
                                               const PresetPackage& package,
                                               const PresetManifest& manifest,
                                               const Baseline& baseline, FullReset full_reset,
                                               const PresetCommitHook& hook) {
  auto tiles = prepare_client_background(data_dir, code, manifest);
  if (!tiles) return tiles.error();
  const StagingFolder staging(backup_dir);
  auto staged = stage_preset_package(db, code, package, backup_dir, staging.path(),
                                     PresetMode::Runtime, ArchivePart::Whole);
  if (!staged) return staged.error();
  PresetCheckContext context =
      check_context(PresetMode::Runtime, code, *staged, game_root, backup_dir, staging.path());
  context.settings_paths = kClientSettingsPaths;
  for (const auto& [path, bytes] : *tiles) context.settings_paths.push_back(path);
  context.menu_tiles = std::move(*tiles);
  context.manifest = manifest;
  context.client_language = baseline.client_locale;
  context.client_scheme = baseline.scheme;
  const InstallPresetResult result{std::string(code), staged->files_total,
                                   staged->new_layers.size()};
  auto ran = run_preset_transaction(db, clock, full_reset, std::move(*staged), context, hook);
  if (!ran) return ran.error();
  return result;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const InstallPresetResult& result) {
  json = nlohmann::ordered_json{
      {"preset", result.preset}, {"files", result.files}, {"items", result.items}};
}

Result<void> check_preset_conflicts(Connection& db, const PresetCheckContext& context,
                                    OriginalsMap& originals, FilePlan& plan,
                                    std::vector<StagedArchive>& layers) {
  if (context.mode == PresetMode::Mod) {
    if (auto refused = refuse_runtime_preset(db, context.preset_code); !refused) return refused;
    for (const std::string& owner : context.new_owners) {
      if (auto allowed = ensure_not_preset_mod(db, owner); !allowed) return allowed;
    }
  }
  if (auto planned = plan_settings_paths(db, context, originals, plan, layers); !planned) {
    return planned;
  }
  return take_out_menu_video(db, context, originals, plan, layers);
}

Result<InstallPresetResult> apply_preset_package(Connection& db, const AppClock& clock,
                                                 const fs::path& game_root,
                                                 const fs::path& backup_dir, std::string_view code,
                                                 const PresetPackage& package, ProcessState game,
                                                 ArchivePart part) {
  if (may_game_run(game)) {
    return CoreError{"Закройте CS 1.6 перед установкой пресета."};
  }
  if (auto refused = refuse_runtime_preset(db, code); !refused) return refused.error();
  const StagingFolder staging(backup_dir);
  auto staged =
      stage_preset_package(db, code, package, backup_dir, staging.path(), PresetMode::Mod, part);
  if (!staged) return staged.error();
  if (part == ArchivePart::MenuBackground && staged->new_layers.empty()) {
    return CoreError{"В архивах стиля нет фона меню. Игра не изменена."};
  }
  const PresetCheckContext context =
      check_context(PresetMode::Mod, code, *staged, game_root, backup_dir, staging.path());
  const InstallPresetResult result{std::string(code), staged->files_total,
                                   staged->new_layers.size()};
  const auto hook = [&](Connection& commit_db, const std::vector<std::string>& owners) {
    return record_style_preset_items(commit_db, owners, code, PresetMode::Mod);
  };
  auto ran =
      run_preset_transaction(db, clock, FullReset::No, std::move(*staged), context, hook);
  if (!ran) return ran.error();
  return result;
}

Result<InstallPresetResult> run_bootstrap_preset_transaction(Connection& db, const AppClock& clock,
                                                             const fs::path& data_dir,
                                                             const fs::path& backup_dir,
                                                             const fs::path& game_root,
                                                             const BootstrapPreset& preset) {
  const auto hook = [&](Connection& commit_db, const std::vector<std::string>& owners) {
    return record_bootstrap_preset_items(commit_db, owners, preset);
  };
  return lay_runtime_preset(db, clock, data_dir, backup_dir, game_root, preset.code,
                            preset.package, preset.manifest, preset.baseline, FullReset::No, hook);
}

Result<std::uint64_t> restore_preset_package(Connection& db, const AppClock& clock,
                                             const fs::path& data_dir, const fs::path& backup_dir,
                                             const fs::path& game_root, const ActivePreset& preset,
                                             std::vector<fs::path> archives) {
  const auto hook = [&](Connection& commit_db, const std::vector<std::string>& owners) {
    return record_preset_items(commit_db, owners, preset.code, preset.manifest, preset.baseline);
  };
  const PresetPackage package{preset.manifest_json, std::move(archives)};
  auto laid = lay_runtime_preset(db, clock, data_dir, backup_dir, game_root, preset.code, package,
                                 preset.manifest, preset.baseline, FullReset::Yes, hook);
  if (!laid) return laid.error();
  return laid->files;
}
