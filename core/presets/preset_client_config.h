// preset_client_config.h: the text behind the "@preset-settings" layer, a preset's own client
// settings (nick, menu volume, field of view, HUD roster, spectator style, HUD colour, client
// language and scheme, one cfg file to execute) in config.cfg, userconfig.cfg,
// VelmoraClient.vdf and MiscellaneousSettings.vdf. Apply puts them into a file's text; revert
// takes them back out, keeping what the player changed meanwhile. Building and committing the
// layer is the engine's (engine_run.h).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/mods/layer_store.h"
#include "core/presets/preset_manifest.h"

// The text of the game-relative file `path` (one of the four, "/" separators, exact bytes) with
// the preset's settings in it; nothing when the file keeps its present content (also for any
// other path). `content` is nothing for a missing file. Errors: "Некорректный файл
// конфигурации" (config_to_exec), "Не удалось прочитать конфигурацию VDF игры" (a VDF text that
// lacks its root block; bytes in another code page are kept as they are).
Result<std::optional<std::string>> apply_preset_client_config(
    std::string_view path, const std::optional<std::string>& content,
    const PresetManifest& settings, std::optional<std::string_view> client_language,
    std::optional<std::string_view> client_scheme, std::optional<std::string_view> config_to_exec);

// What taking a preset's settings layer off needs to know.
struct PresetConfigRevert {
  std::filesystem::path game_root;
  std::filesystem::path backup_dir;
  std::filesystem::path scratch_folder;  // for store_settings_blob's files
  PresetManifest settings;
  std::optional<std::string> client_language;
  std::optional<std::string> client_scheme;
  bool had_config_to_exec = false;
  std::set<std::string> paths;  // the layer's game-relative paths
};

// For each path of the layer, in byte order, sets the plan's entry to what the file must hold
// without the preset: its present text with the preset's lines and keys put back as `bases` (path
// to the blob of its text below the layer; none or missing: no file there) has them. A file the
// player deleted gets its base back; a file that had no base and is left with nothing of the
// player's is deleted. Errors: capture_game_file's, read_settings_blob's, store_settings_blob's,
// "Не удалось прочитать конфигурацию VDF игры"; the entries added before stay, and the caller
// abandons the run.
Result<void> revert_preset_client_config(
    const PresetConfigRevert& context,
    const std::map<std::string, std::optional<std::string>>& bases, FilePlan& plan);
