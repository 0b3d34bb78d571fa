// engine_scenarios.h: the engine operations that the crash tests stop at every point (engine runs
// alone, the catalog install and full restore around their runs, and the preset runs of
// preset_scenarios.h), shared by the test and its driver process. A scenario's folder holds the
// game folder, the backup store and the store file; building it leaves the state just before the
// operation, with every blob of an engine run alone already stored, so that running it in the
// driver touches files only through the operation itself (an install and a preset run unpack
// their archives on the way).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mods/catalog_mods.h"
#include "core/mods/engine_run.h"
#include "core/mods/full_restore.h"
#include "core/backup/object_store.h"
#include "core/game_folder/client_baseline.h"
#include "core/releases/client_overlay.h"
#include "core/store/store.h"
#include "platform/digest.h"
#include "tests/core/presets/preset_scenarios.h"
#include "tests/crash_points.h"
#include "tests/support/zip_builder.h"
#include "tests/test_support.h"

struct EngineScenarioFolder {
  std::filesystem::path root;
  std::filesystem::path game() const { return root / "game"; }
  std::filesystem::path backup() const { return root / "backup"; }
  std::filesystem::path store() const { return root / "launcher.db"; }
  PresetScenarioFolder presets() const { return {root, game(), backup()}; }
};

enum class EngineOperation {
  InstallOverExisting,
  InstallOverlapping,
  RemoveUnderAnother,
  // install_mod of an archive with a config.cfg and a userconfig.cfg of its own.
  InstallWithConfigs,
  // restore_game_folder over two mods.
  FullRestore,
  // A client update over a folder where a mod covers files the release changes.
  ClientUpdate,
  PresetBootstrap,
  StylePresetOverMod,
  // The applied preset laid again over a catalog mod, and taken off beside one.
  PresetRestore,
  PresetRemoval,
};

struct EngineScenario {
  const char* name;
  EngineOperation operation;
};

inline constexpr EngineScenario kEngineScenarios[] = {
    {"install-over-existing", EngineOperation::InstallOverExisting},
    {"install-overlapping", EngineOperation::InstallOverlapping},
    {"remove-under-another", EngineOperation::RemoveUnderAnother},
    {"install-with-configs", EngineOperation::InstallWithConfigs},
    {"full-restore", EngineOperation::FullRestore},
    {"client-update", EngineOperation::ClientUpdate},
};

// Each with many times the points of one above, so their tests run apart.
inline constexpr EngineScenario kPresetRunScenarios[] = {
    {"preset-bootstrap", EngineOperation::PresetBootstrap},
    {"style-preset-over-mod", EngineOperation::StylePresetOverMod},
    {"preset-restore", EngineOperation::PresetRestore},
    {"preset-removal", EngineOperation::PresetRemoval},
};

inline std::optional<PresetScenario> preset_scenario_of(EngineOperation operation) {
  switch (operation) {
    case EngineOperation::PresetBootstrap:
      return PresetScenario::Bootstrap;
    case EngineOperation::StylePresetOverMod:
      return PresetScenario::StyleOverCatalogMod;
    case EngineOperation::PresetRestore:
      return PresetScenario::Restore;
    case EngineOperation::PresetRemoval:
      return PresetScenario::Removal;
    default:
      return std::nullopt;
  }
}

// The run with a check step and a commit step that add nothing, as the catalog mods run it.
inline Result<std::uint64_t> run_engine_scenario(Connection& db, const EngineScenarioFolder& folder,
                                                 ModRun run) {
  return run_mod_transaction(
      db, fixed_clock(), folder.game(), folder.backup(), std::move(run),
      [](OriginalsMap&, FilePlan&, std::vector<StagedArchive>&) { return Result<void>(); },
      [](Connection&) { return Result<void>(); });
}

namespace engine_scenario {

inline constexpr std::string_view kFirstOwner = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
inline constexpr std::string_view kSecondOwner = "01BX5ZZKBKACTAV9WEVGEMMVRZ";

// The bytes as a blob; a file written beside the folders first, since the store copies a file.
inline std::string store_blob(const EngineScenarioFolder& folder, std::string_view bytes) {
  const std::filesystem::path source = folder.root / "blob-source";
  write_file(source, bytes);
  auto id = store_backup_object(folder.backup(), source);
  std::filesystem::remove(source);
  return id ? *id : std::string();
}

inline StagedArchive layer(const EngineScenarioFolder& folder, std::string_view owner,
                           const std::vector<std::pair<std::string, std::string>>& files) {
  StagedArchive archive{std::string(owner), {}};
  for (const auto& [path, bytes] : files) {
    archive.files.push_back({path, store_blob(folder, bytes)});
  }
  return archive;
}

// Over the stock hit sound and logo, and into folders that do not exist yet; the model is large
// enough to take several writes.
inline StagedArchive first_mod(const EngineScenarioFolder& folder) {
  return layer(folder, kFirstOwner,
               {{"cstrike/sound/hit.wav", "first mod's hit"},
                {"cstrike/gfx/logo.tga", "first mod's logo"},
                {"cstrike/models/player/a/a.mdl", std::string(20000, 'a')}});
}

// Over the first mod's hit sound, and one file of its own.
inline StagedArchive second_mod(const EngineScenarioFolder& folder) {
  return layer(folder, kSecondOwner,
               {{"cstrike/sound/hit.wav", "second mod's hit"},
                {"cstrike/sound/b.wav", "second mod's own"}});
}

// The catalog archive of the install with configs, written where the scenario is built.
inline std::filesystem::path configs_archive(const EngineScenarioFolder& folder) {
  return folder.root / "configs-mod.zip";
}

inline void write_configs_archive(const EngineScenarioFolder& folder) {
  write_zip(configs_archive(folder), {zip_file("cstrike/config.cfg", "mod's config"),
                                      zip_file("cstrike/cfg/userconfig.cfg", "mod's userconfig")});
}

inline Result<std::uint64_t> install(Connection& db, const EngineScenarioFolder& folder,
                                     StagedArchive archive) {
  ModRun run;
  run.replaced_owners = {archive.owner};
  run.new_layers = {std::move(archive)};
  return run_engine_scenario(db, folder, std::move(run));
}

// Client path key -> bytes.
using ClientFiles = std::map<std::string, std::string>;

// The client as published before the update, under the first mod's hit sound and logo.
inline const ClientFiles kOldClient = {
    {"cstrike.exe", "MZ"},
    {"cstrike/config.cfg", "exec userconfig.cfg\n"},
    {"cstrike/sound/hit.wav", "stock hit"},
    {"cstrike/gfx/logo.tga", "stock logo"},
    {"cstrike/maps/a.bsp", "old map"},
    {"cstrike/gone.txt", "dropped by the update"},
};

// The update: a new program and map (large enough to take several writes), a new hit sound under
// the mod, a file added and one dropped.
inline const ClientFiles kNewClient = {
    {"cstrike.exe", "MZ 2"},
    {"cstrike/config.cfg", "exec userconfig.cfg\n"},
    {"cstrike/sound/hit.wav", "new stock hit"},
    {"cstrike/gfx/logo.tga", "stock logo"},
    {"cstrike/maps/a.bsp", std::string(20000, 'm')},
    {"cstrike/maps/b.bsp", "added map"},
};

// Key -> digest; with `folder` each file is stored as a blob too.
inline std::map<std::string, std::string> client_digests(
    const ClientFiles& files, const EngineScenarioFolder* folder = nullptr) {
  std::map<std::string, std::string> digests;
  for (const auto& [key, bytes] : files) {
    if (folder) {
      digests[key] = store_blob(*folder, bytes);
      continue;
    }
    Sha256 digest;
    digest.add(bytes);
    digests[key] = digest.finish().value_or("");
  }
  return digests;
}

}  // namespace engine_scenario

// The operation's settings; its blobs are stored (again) on the way.
inline ModRun engine_scenario_run(EngineOperation operation, const EngineScenarioFolder& folder) {
  using namespace engine_scenario;
  ModRun run;
  switch (operation) {
    case EngineOperation::InstallOverExisting:
      run.new_layers = {first_mod(folder)};
      break;
    case EngineOperation::InstallOverlapping:
      run.new_layers = {second_mod(folder)};
      break;
    default:
      break;
  }
  for (const StagedArchive& archive : run.new_layers) run.replaced_owners.insert(archive.owner);
  if (operation == EngineOperation::RemoveUnderAnother) {
    run.replaced_owners = {std::string(kFirstOwner)};
  }
  return run;
}

// The game folder, the backup store and the store as they are just before the operation. Empty
// when it was built, else what failed.
inline std::string build_engine_scenario(EngineOperation operation,
                                         const EngineScenarioFolder& folder) {
  using namespace engine_scenario;
  make_game_folder(folder.game(), "exec userconfig.cfg\n");
  write_file(folder.game() / "cstrike/userconfig.cfg", "// the player's\n");
  write_file(folder.game() / "cstrike/sound/hit.wav", "stock hit");
  write_file(folder.game() / "cstrike/gfx/logo.tga", "stock logo");
  if (operation == EngineOperation::ClientUpdate) {
    for (const auto& [key, bytes] : kOldClient) write_file(folder.game() / key, bytes);
  }
  auto db = open_database(folder.store());
  if (!db) return db.error().message;
  if (operation == EngineOperation::InstallWithConfigs) {
    write_configs_archive(folder);
    return {};
  }
  if (const auto preset = preset_scenario_of(operation)) {
    if (auto built = build_preset_scenario(*preset, *db, folder.presets()); !built.empty()) {
      return built;
    }
    if (*preset == PresetScenario::Bootstrap) return {};
    // The style preset goes over the first mod's logo; the second mod, over the preset's sound,
    // is the smaller one beside the restore and the removal.
    StagedArchive mod = *preset == PresetScenario::StyleOverCatalogMod ? first_mod(folder)
                                                                        : second_mod(folder);
    if (auto installed = install(*db, folder, std::move(mod)); !installed) {
      return installed.error().message;
    }
    return {};
  }
  if (operation != EngineOperation::InstallOverExisting) {
    if (auto installed = install(*db, folder, first_mod(folder)); !installed) {
      return installed.error().message;
    }
  }
  if (operation == EngineOperation::RemoveUnderAnother ||
      operation == EngineOperation::FullRestore) {
    if (auto installed = install(*db, folder, second_mod(folder)); !installed) {
      return installed.error().message;
    }
  }
  if (operation == EngineOperation::FullRestore) {
    if (auto stored = write_setting(*db, "active_preset", "summer"); !stored) {
      return stored.error().message;
    }
  }
  if (operation == EngineOperation::ClientUpdate) {
    const ClientBaseline baseline{folder.game(), "1.0", "stable", std::nullopt,
                                  client_digests(kOldClient, &folder)};
    const auto text = serialize_client_baseline(baseline);
    if (!text) return text.error().message;
    if (auto written = write_setting(*db, "official_client_baseline", *text); !written) {
      return written.error().message;
    }
    (void)client_digests(kNewClient, &folder);
  }
  (void)engine_scenario_run(operation, folder);
  return {};
}

// The operation as its command runs it: `run` (engine_scenario_run's) is the whole operation of
// the engine runs alone; the install, the restore and the client update build their own runs.
inline Result<void> run_engine_operation(Connection& db, const EngineScenarioFolder& folder,
                                         EngineOperation operation, ModRun run) {
  if (const auto preset = preset_scenario_of(operation)) {
    return run_preset_scenario(*preset, db, folder.presets());
  }
  Result<std::uint64_t> done = CoreError{};
  switch (operation) {
    case EngineOperation::InstallWithConfigs: {
      const std::filesystem::path archive = engine_scenario::configs_archive(folder);
      auto sha256 = sha256_file(archive);
      if (!sha256) return sha256.error();
      done = install_mod(db, fixed_clock(), folder.game(), folder.backup(),
                         {std::string(engine_scenario::kFirstOwner), archive, *sha256,
                          std::filesystem::file_size(archive), ArchivePart::Whole},
                         ProcessState::NotRunning);
      break;
    }
    case EngineOperation::FullRestore:
      done = restore_game_folder(db, fixed_clock(), folder.game(), folder.backup(),
                                 ProcessState::NotRunning);
      break;
    case EngineOperation::ClientUpdate: {
      ClientRelease release;
      release.version = "2.0";
      release.code = "stable";
      const auto counts = apply_client_overlay(
          db, fixed_clock(), folder.game(), folder.backup(), release,
          engine_scenario::client_digests(engine_scenario::kOldClient),
          engine_scenario::client_digests(engine_scenario::kNewClient));
      if (!counts) return counts.error();
      return {};
    }
    default:
      done = run_engine_scenario(db, folder, std::move(run));
      break;
  }
  if (!done) return done.error();
  return {};
}
