// storage.h: the storage commands: how much disk the launcher's folders and the game's downloads,
// screenshots and demos take, and freeing it. Folder walks go depth first with a stack of their
// own, never follow a link and remove files only: the folders stay. Showing a folder is
// desktop_open.h's; argument reading belongs to the dispatcher.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/store/app_state.h"

struct FolderCount {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

// Every file below `folder`; a folder whose metadata cannot be read counts as empty.
// Errors: "Не удалось прочитать папку"; "Слишком много файлов для подсчёта" past 20,000 files.
Result<FolderCount> count_folder(const std::filesystem::path& folder);

// Removes the files below `root` whose extension (after the last ".", ASCII case ignored) is one
// of `extensions`, or every file for an empty list, and answers how many. A missing root, a root
// that is a link and one whose canonical form lies outside `bound` (the game or data folder)
// clear nothing. A failure ends the walk with "Не удалось очистить папку"; what was removed
// before stays removed.
Result<std::uint64_t> clear_folder(const std::filesystem::path& bound,
                                   const std::filesystem::path& root,
                                   const std::vector<std::string_view>& extensions);

struct CacheFolderUsage {
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

struct StorageUsage {
  std::uint64_t downloads = 0;
  std::uint64_t screenshots = 0;
  std::uint64_t backup = 0;
  std::uint64_t installed_files = 0;
  std::uint64_t cache_bytes = 0;
  std::vector<CacheFolderUsage> cache_folders;  // largest first
  std::uint64_t demo_bytes = 0;
  std::uint64_t demo_files = 0;
  std::uint64_t shot_files = 0;
};

void to_json(nlohmann::ordered_json& json, const CacheFolderUsage& usage);
void to_json(nlohmann::ordered_json& json, const StorageUsage& usage);

// A blank path measures the launcher's folders only. The store lock is held from after the game
// folder is resolved until everything is measured. Errors: resolve_game_folder's, the busy store,
// "Не удалось посчитать моды", "Не удалось прочитать cstrike_downloads", count_folder's.
Result<StorageUsage> measure_storage_command(AppState& state, std::string_view path);
// One folder of the game's download cache, named by 1 to 48 ASCII letters, digits, blanks, "-"
// and "_" after trimming: "Некорректная папка кэша".
Result<std::uint64_t> clear_cache_folder_command(const AppState& state, std::string_view path,
                                                 std::string_view name);
// The downloads folder's mods, presets and updates.
Result<std::uint64_t> wipe_downloads_command(const AppState& state);
// The bmp files directly in cstrike, the pictures below cstrike/screenshots and every file below
// cstrike_downloads/screenshots. Errors: "Не удалось открыть папку игры",
// "Не удалось удалить скриншот", clear_folder's.
Result<std::uint64_t> wipe_screenshots_command(const AppState& state, std::string_view path);
