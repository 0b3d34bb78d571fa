// preset_scenarios.h: the preset runs that the engine's crash tests stop at every point: the
// bootstrap's run, a style preset over a catalog mod, the restore of an applied preset and its
// removal, both with a catalog mod beside it. Building a scenario writes the archives and signed
// manifests below its folder; running it reads them back, so the driver process needs no signer.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/presets/preset_removal.h"
#include "core/presets/preset_transactions.h"
#include "tests/core/presets/preset_fixtures.h"
#include "tests/support/zip_builder.h"
#include "tests/test_clock.h"

enum class PresetScenario { Bootstrap, StyleOverCatalogMod, Restore, Removal };

// Where a preset scenario keeps what it is built from.
struct PresetScenarioFolder {
  std::filesystem::path root;
  std::filesystem::path game;
  std::filesystem::path backup;
  std::filesystem::path data() const { return root / "data"; }
  std::filesystem::path manifest(std::string_view code) const {
    return root / "manifests" / (std::string(code) + ".json");
  }
  std::filesystem::path archive(std::string_view public_id) const {
    return root / "archives" / (std::string(public_id) + ".zip");
  }
};

namespace preset_scenario {

struct Archive {
  std::string public_id;
  std::string role;
  std::vector<std::pair<std::string, std::string>> files;  // entry name, bytes
};

// The launcher's own preset: an extra CFG, and a sound and a menu tile that take the video out.
inline const std::vector<Archive> kRuntimeArchives = {
    {"01HZX3Q7K2M9V4T8B6N5R0WQYE", "config", {{"cstrike/neon.cfg", "bind n noclip\n"}}},
    {"01HZX3Q7K2M9V4T8B6N5R0WQYF",
     "mod",
     {{"cstrike/sound/hit.wav", "neon hit"},
      {"cstrike/resource/background/800_1_a_loading.tga", "neon tile"}}},
};

// Over the catalog mod's logo, with a menu tile of its own.
inline const std::vector<Archive> kStyleArchives = {
    {"01HZX3Q7K2M9V4T8B6N5R0WQYG",
     "mod",
     {{"cstrike/gfx/logo.tga", "style logo"},
      {"cstrike/resource/background/800_1_a_loading.tga", "style tile"}}},
};

inline Baseline runtime_baseline() {
  return Baseline{"#000000", "ru", "stable", "Player", "en", "russian", "classic"};
}

inline void write_package(const PresetScenarioFolder& folder, const std::string& code,
                          const std::vector<Archive>& archives) {
  Json manifest = plain_manifest(code);
  manifest["accent"] = "#ff8800";
  manifest["default_nickname"] = "Neo";
  for (const Archive& archive : archives) {
    std::vector<CraftedZipEntry> entries;
    for (const auto& [name, bytes] : archive.files) entries.push_back(zip_file(name, bytes));
    const std::filesystem::path path = folder.archive(archive.public_id);
    std::filesystem::create_directories(path.parent_path());
    write_zip(path, entries);
    Json item = preset_item(archive.public_id, *sha256_file(path), std::filesystem::file_size(path),
                            "/files/" + archive.public_id + ".zip");
    item["role"] = archive.role;
    manifest["items"].push_back(std::move(item));
  }
  write_file(folder.manifest(code), sign_manifest(manifest));
}

inline PresetPackage read_package(const PresetScenarioFolder& folder, const std::string& code,
                                  const std::vector<Archive>& archives) {
  PresetPackage package{read_file(folder.manifest(code)), {}};
  for (const Archive& archive : archives) {
    package.archive_paths.push_back(folder.archive(archive.public_id));
  }
  return package;
}

// The applied preset as the bootstrap stored it, built from the scenario's files so that a run
// repeated after the removal still has it.
inline Result<ActivePreset> runtime_preset(const PresetScenarioFolder& folder) {
  const std::string text = read_file(folder.manifest("neon"));
  auto manifest = parse_preset_manifest(text, "neon");
  if (!manifest) return manifest.error();
  return ActivePreset{"neon", std::move(*manifest), text, runtime_baseline()};
}

inline Result<void> bootstrap(Connection& db, const PresetScenarioFolder& folder) {
  auto preset = runtime_preset(folder);
  if (!preset) return preset.error();
  const BootstrapPreset bootstrap{"neon", read_package(folder, "neon", kRuntimeArchives),
                                  preset->manifest, preset->baseline, std::nullopt};
  auto laid = run_bootstrap_preset_transaction(db, fixed_clock(), folder.data(), folder.backup,
                                               folder.game, bootstrap);
  if (!laid) return laid.error();
  return {};
}

}  // namespace preset_scenario

// The packages written and, where the scenario starts from it, the launcher's own preset laid.
// The catalog mod beside it is the engine scenarios' to install. Empty when built, else what
// failed.
inline std::string build_preset_scenario(PresetScenario scenario, Connection& db,
                                         const PresetScenarioFolder& folder) {
  using namespace preset_scenario;
  write_file(folder.game / "cstrike/media/gamestartup.bik", "stock video");
  write_package(folder, "neon", kRuntimeArchives);
  write_package(folder, "style", kStyleArchives);
  if (scenario == PresetScenario::Restore || scenario == PresetScenario::Removal) {
    if (auto laid = preset_scenario::bootstrap(db, folder); !laid) return laid.error().message;
  }
  return {};
}

inline Result<void> run_preset_scenario(PresetScenario scenario, Connection& db,
                                        const PresetScenarioFolder& folder) {
  using namespace preset_scenario;
  switch (scenario) {
    case PresetScenario::Bootstrap:
      return bootstrap(db, folder);
    case PresetScenario::StyleOverCatalogMod: {
      auto applied = apply_preset_package(db, fixed_clock(), folder.game, folder.backup, "style",
                                          read_package(folder, "style", kStyleArchives),
                                          ProcessState::NotRunning, ArchivePart::Whole);
      if (!applied) return applied.error();
      return {};
    }
    case PresetScenario::Restore: {
      auto preset = runtime_preset(folder);
      if (!preset) return preset.error();
      auto restored = restore_preset_package(
          db, fixed_clock(), folder.data(), folder.backup, folder.game, *preset,
          read_package(folder, "neon", kRuntimeArchives).archive_paths);
      if (!restored) return restored.error();
      return {};
    }
    case PresetScenario::Removal: {
      auto preset = runtime_preset(folder);
      if (!preset) return preset.error();
      return remove_preset_layer_with_baseline(db, fixed_clock(), folder.game, folder.backup,
                                               *preset);
    }
  }
  return CoreError{"unknown preset scenario"};
}
