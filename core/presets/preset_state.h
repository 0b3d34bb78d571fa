// preset_state.h: the preset view the page asks for at every start (which preset is in play,
// what is still to do, its look), the applied preset read back from the store with the settings
// from before it, and the menu tiles of a preset's client background.
// Nothing here writes: the files are preset_downloads.h's, the settings the bootstrap's.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/presets/preset_manifest.h"
#include "core/store/store.h"

struct PresetState {
  std::optional<std::string> code;
  bool pending = false;
  bool client_pending = false;
  std::optional<std::string> theme;
  std::optional<std::string> accent;
  std::vector<PresetItemSummary> items;
  std::array<bool, 2> wallpapers{};
};

// What is answered while a bootstrap runs: a pending preset and client, nothing else known.
PresetState placeholder_preset_state();

// Members in declared order: code, pending, clientPending, theme, accent, items (publicId, id,
// title, role), wallpapers.
nlohmann::ordered_json preset_state_json(const PresetState& state);
// The compact text of preset_state_json.
std::string serialize_preset_state(const PresetState& state);

// From the setup request, else the applied preset, else the requested one with the look of its
// pending manifest copy (a copy that does not parse only leaves the look out). Game folders are
// judged under `sandbox_game_dir` (AppEnvironment's). Errors: the settings',
// read_preset_setup_request's, invalid_preset_settings_error, parse_preset_manifest's on the
// applied manifest.
Result<PresetState> read_preset_state(Connection& db, const std::filesystem::path& data_dir,
                                      const std::filesystem::path& sandbox_game_dir);

// The launcher's settings before the preset, and the languages and scheme it set.
struct Baseline {
  std::string accent;
  std::string locale;
  std::string branch;
  std::string nickname;
  std::optional<std::string> launcher_locale;
  std::optional<std::string> client_locale;
  std::optional<std::string> scheme;
};

// One JSON object; a member twice, a missing accent, locale or branch, or a member of the wrong
// type refuses it. Error: invalid_preset_settings_error.
Result<Baseline> parse_baseline(std::string_view text);
// Compact JSON, members accent, locale, branch, nickname, launcher_locale, client_locale, scheme
// (the last three null when absent): what parse_baseline reads back.
std::string serialize_baseline(const Baseline& baseline);

struct ActivePreset {
  std::string code;
  PresetManifest manifest;
  std::string manifest_json;
  Baseline baseline;
};

// Nothing while no preset is applied. Errors: the settings', invalid_preset_settings_error,
// parse_preset_manifest's.
Result<std::optional<ActivePreset>> read_active_preset(Connection& db);

// The twelve menu tiles of the preset's downloaded client background, by game-relative path;
// empty when the manifest has none. Errors: preset_assets_dir's, preset_save_error (the file
// missing, not plain, over 12 MiB, of another digest or unreadable), menu_background_tiles'.
Result<std::map<std::string, std::string>> prepare_client_background(
    const std::filesystem::path& data_dir, std::string_view code, const PresetManifest& manifest);
