/*
 * Measures and frees the disk space taken below the game folder and the launcher's own folders.
 * Commands that touch the game resolve its folder first, then pass single folders to count_folder
 * or clear_folder. Both run on walk_files: one gives it a visitor that adds up sizes, the other a
 * visitor that deletes. Measuring gathers its figures in one StorageUsage and takes the store lock
 * just for the count of installed files. Deletions go through remove_file_within with a bounding
 * folder, and what was deleted before an error is not restored.
 */
#include "core/launcher/storage.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "base/text.h"
#include "core/game_folder/game_folder.h"
#include "core/mods/layer_store.h"
#include "core/store/app_state.h"
#include "platform/game_path.h"

namespace fs = std::filesystem;

namespace {

// Counted per count_folder call, so every cache folder has a budget of its own and the whole
// report may cover more files than this.
constexpr std::uint64_t kCountLimit = 20000;
constexpr std::size_t kCacheNameLimit = 48;
constexpr std::string_view kGameDownloads = "cstrike_downloads";
constexpr std::string_view kDownloadedScreenshots = "cstrike_downloads/screenshots";
constexpr std::string_view kDemos = "cstrike_downloads/demos";


// A path that cannot be resolved comes back as it was spelled, so the caller's containment check
// still has something to compare.
fs::path canonical_or_plain(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  return error ? path : canonical;
}

// Depth first from `root` with a stack of its own, so a deep tree cannot exhaust the call stack.
// Links are neither followed nor visited; `enter` may pass over a folder before it is listed.
template <class Enter, class VisitFile>
Result<void> walk_files(const fs::path& root, const CoreError& failure, Enter enter,
                        VisitFile visit_file) {
  std::vector<fs::path> folders{root};
  while (!folders.empty()) {
    // Taken by value: pop_back destroys the element, and the push_back below may move the vector's
    // storage.
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    if (!enter(folder)) continue;
    std::error_code error;
    // A failed open or increment also ends this loop, so `error` has to be looked at again
    // afterwards to tell a broken listing from a finished one.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
      const fs::file_status status = entry->symlink_status(error);
      if (error) return failure;
      if (fs::is_symlink(status)) continue;
      if (fs::is_directory(status)) {
        // Subfolders wait until this listing is done, and the last one found is walked first: with
        // a and then b listed, everything below b comes before a.
        folders.push_back(entry->path());
      } else if (auto visited = visit_file(entry->path(), status); !visited) {
        return visited;
      }
    }
    if (error) return failure;
  }
  return {};
}

// The text after the last "."; a name without one, whose only "." comes first, or that is not
// valid UTF-8 has none.
bool has_extension_in(const fs::path& file, const std::vector<std::string_view>& extensions) {
  const std::string name = file.filename().native();
  // "shot.BMP" matches "bmp"; "shot" has no dot and ".bmp" has it at position 0, so neither has an
  // extension. "shot." has an empty one, which matches no name in the lists used here.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || !is_valid_utf8(name)) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  return std::any_of(extensions.begin(), extensions.end(), [&](std::string_view wanted) {
    return equals_ignoring_ascii_case(extension, wanted);
  });
}

Result<std::uint64_t> count_installed_files(Connection& db) {
  const auto count = count_applied_layer_files(db);
  if (!count) return CoreError{"Не удалось посчитать моды"};
  return static_cast<std::uint64_t>(*count);
}

// measure_game_folder reports these two in fields of their own; listed among the cache folders as
// well, their bytes would show up twice.
bool is_measured_apart(std::string_view name) {
  return equals_ignoring_ascii_case(name, "demos") ||
         equals_ignoring_ascii_case(name, "screenshots");
}

// Every folder of cstrike_downloads but demos, screenshots and hidden ones, largest first; equal
// sizes keep the listing's order.
Result<std::vector<CacheFolderUsage>> measure_cache_folders(const fs::path& downloads) {
  std::error_code error;
  // symlink_status does not follow links, so a cstrike_downloads that is missing, a link or a
  // plain file gives an empty list, not an error.
  if (fs::symlink_status(downloads, error).type() != fs::file_type::directory) {
    return std::vector<CacheFolderUsage>{};
  }
  const CoreError unreadable{"Не удалось прочитать cstrike_downloads"};
  std::vector<CacheFolderUsage> folders;
  for (fs::directory_iterator entry(downloads, error), end; !error && entry != end;
       entry.increment(error)) {
    const fs::file_status status = entry->symlink_status(error);
    if (error) return unreadable;
    const std::string name = entry->path().filename().native();
    if (!fs::is_directory(status) || is_measured_apart(name) || name.starts_with('.')) continue;
    // One folder that cannot be counted, or that holds too many files, fails the whole list; no
    // partial list is returned.
    auto count = count_folder(entry->path());
    if (!count) return count.error();
    folders.push_back(CacheFolderUsage{to_display_text(name), count->bytes, count->files});
  }
  if (error) return unreadable;
  std::stable_sort(folders.begin(), folders.end(),
                   [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
  return folders;
}

Result<FolderCount> count_game_folder(const fs::path& game, std::string_view relative) {
  auto folder = resolve_game_path(game, relative);
  if (!folder) return folder.error();
  return count_folder(*folder);
}

Result<void> measure_game_folder(const fs::path& game, StorageUsage& usage) {
  auto shots = count_game_folder(game, kDownloadedScreenshots);
  if (!shots) return shots.error();
  usage.screenshots = shots->bytes;
  usage.shot_files = shots->files;
  auto demos = count_game_folder(game, kDemos);
  if (!demos) return demos.error();
  usage.demo_bytes = demos->bytes;
  usage.demo_files = demos->files;

  auto downloads = resolve_game_path(game, kGameDownloads);
  if (!downloads) return downloads.error();
  auto cache = measure_cache_folders(*downloads);
  if (!cache) return cache.error();
  usage.cache_folders = std::move(*cache);
  // Adds to the value already in `usage`, so the total is right only for a StorageUsage that
  // starts at zero, as measure_storage_command's does.
  for (const CacheFolderUsage& folder : usage.cache_folders) usage.cache_bytes += folder.bytes;
  return {};
}

Result<std::uint64_t> clear_download_cache_folder(const fs::path& game, std::string_view name) {
  const std::string_view trimmed = trim(name);
  // An empty name would stand for the whole of cstrike_downloads. Without "." and "/" among the
  // accepted characters a name can neither climb out nor reach a deeper folder: " maps " becomes
  // cstrike_downloads/maps, while "../maps" is refused.
  const bool allowed = !trimmed.empty() && trimmed.size() <= kCacheNameLimit &&
                       std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
                         return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '_';
                       });
  if (!allowed) return CoreError{"Некорректная папка кэша"};
  auto folder = resolve_game_path(game, std::string(kGameDownloads) + "/" + std::string(trimmed));
  if (!folder) return folder.error();
  return clear_folder(game, *folder, {});
}

// Only the top of the folder: the game keeps its own screenshots there as bmp files. Each
// removal is bounded by the game folder, so a cstrike that is a link elsewhere loses nothing.
Result<std::uint64_t> remove_bmp_files_in(const fs::path& game, const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entry(folder, error);
  if (error) return CoreError{"Не удалось открыть папку игры"};
  std::uint64_t removed = 0;
  // A listing that fails once it has begun ends quietly with what it has removed.
  for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
    // Kept apart from `error`, which drives the loop: an entry whose status cannot be read is
    // skipped and the listing goes on.
    std::error_code entry_error;
    const fs::file_status status = entry->symlink_status(entry_error);
    if (entry_error || fs::is_directory(status) || fs::is_symlink(status)) continue;
    if (!has_extension_in(entry->path(), {"bmp"})) continue;
    const FileRemoval removal = remove_file_within(game, entry->path());
    if (removal == FileRemoval::Failed) return CoreError{"Не удалось удалить скриншот"};
    if (removal == FileRemoval::Removed) ++removed;
  }
  return removed;
}

}  // namespace

Result<FolderCount> count_folder(const fs::path& folder) {
  std::error_code error;
  // A folder that does not exist yet is an ordinary case and counts as zero; a failure once the
  // walk has begun is an error, so a partial sum is never returned as the total.
  const fs::file_status root = fs::status(folder, error);
  if (error || !fs::exists(root)) return FolderCount{};
  const CoreError unreadable{"Не удалось прочитать папку"};
  FolderCount count;
  auto walked = walk_files(
      folder, unreadable, [](const fs::path&) { return true; },
      [&](const fs::path& file, fs::file_status status) -> Result<void> {
        // Tested before the file is added: the 20,000th file still counts and the 20,001st ends
        // the walk.
        if (count.files == kCountLimit) return CoreError{"Слишком много файлов для подсчёта"};
        // A pipe or socket has no size to add.
        if (fs::is_regular_file(status)) {
          const std::uintmax_t size = fs::file_size(file, error);
          if (error) return unreadable;
          count.bytes += size;
        }
        ++count.files;
        return {};
      });
  if (!walked) return walked.error();
  return count;
}

Result<std::uint64_t> clear_folder(const fs::path& bound, const fs::path& root,
                                   const std::vector<std::string_view>& extensions) {
  std::error_code error;
  // symlink_status sees the link itself; fs::status would report the folder it points to and let a
  // linked root through.
  const fs::file_status status = fs::symlink_status(root, error);
  // A root that is a link is not followed either, nor one reached through a link out of `bound`:
  // clearing through it would empty a folder that lies elsewhere.
  if (error || !fs::exists(status) || fs::is_symlink(status)) return std::uint64_t{0};
  // A root that is no link may still be reached through a linked parent. Both sides are resolved
  // so that the comparison is between real locations, not spellings.
  const fs::path canonical_root = fs::canonical(root, error);
  if (error) return std::uint64_t{0};
  const fs::path canonical_bound = fs::canonical(bound, error);
  if (error || !is_inside_folder(canonical_root, canonical_bound)) return std::uint64_t{0};
  const CoreError failure{"Не удалось очистить папку"};
  std::uint64_t removed = 0;
  // A folder swapped for a link after it was listed would lead the walk out of the root.
  const auto stays_inside = [&](const fs::path& folder) {
    // The root has just been checked and passes by equality. Every deeper folder is resolved when
    // its turn comes, not when it was listed, because it may have been replaced in between; one
    // that now leads outside is skipped without an error.
    return folder == root || is_inside_folder(canonical_or_plain(folder), canonical_root);
  };
  auto walked = walk_files(
      root, failure, stays_inside, [&](const fs::path& file, fs::file_status) -> Result<void> {
        if (!extensions.empty() && !has_extension_in(file, extensions)) return {};
        // Bounded by the root itself, which is narrower than `bound`: a file elsewhere in the game
        // or data folder is out of reach too.
        const FileRemoval removal = remove_file_within(canonical_root, file);
        if (removal == FileRemoval::Failed) return failure;
        if (removal == FileRemoval::Removed) ++removed;
        return {};
      });
  if (!walked) return walked.error();
  return removed;
}

void to_json(nlohmann::ordered_json& json, const CacheFolderUsage& usage) {
  json = nlohmann::ordered_json::object();
  json["name"] = usage.name;
  json["bytes"] = usage.bytes;
  json["files"] = usage.files;
}

void to_json(nlohmann::ordered_json& json, const StorageUsage& usage) {
  json = nlohmann::ordered_json::object();
  json["downloads"] = usage.downloads;
  json["screenshots"] = usage.screenshots;
  json["backup"] = usage.backup;
  json["installedFiles"] = usage.installed_files;
  json["cacheBytes"] = usage.cache_bytes;
  json["cacheFolders"] = usage.cache_folders;
  json["demoBytes"] = usage.demo_bytes;
  json["demoFiles"] = usage.demo_files;
  json["shotFiles"] = usage.shot_files;
}

Result<StorageUsage> measure_storage_command(AppState& state, std::string_view path) {
  std::optional<fs::path> game;
  // With a blank path `game` stays empty and the screenshot, demo and cache fields keep their
  // zeros.
  if (!trim(path).empty()) {
    auto folder = resolve_game_folder(path, state.environment.sandbox_game_dir);
    if (!folder) return folder.error();
    game = std::move(*folder);
  }
  StorageUsage usage;
  {
    // The guard lives to the end of this block, and the count of installed files is the one figure
    // that needs the database.
    auto guard = lock_database(state);
    if (!guard) return guard.error();
    auto installed = count_installed_files(guard->db());
    if (!installed) return installed.error();
    usage.installed_files = *installed;
  }
  // The folders are walked with the store free: a large backup store takes a while to count.
  if (game) {
    if (auto measured = measure_game_folder(*game, usage); !measured) return measured.error();
  }
  // The launcher's own downloads folder, not the game's cstrike_downloads, which
  // measure_game_folder has already split into cache, demos and screenshots.
  auto downloads = count_folder(state.downloads_dir);
  if (!downloads) return downloads.error();
  usage.downloads = downloads->bytes;
  auto backup = count_folder(state.backup_dir);
  if (!backup) return backup.error();
  usage.backup = backup->bytes;
  return usage;
}

Result<std::uint64_t> clear_cache_folder_command(const AppState& state, std::string_view path,
                                                 std::string_view name) {
  auto game = resolve_game_folder(path, state.environment.sandbox_game_dir);
  if (!game) return game.error();
  return clear_download_cache_folder(*game, name);
}

Result<std::uint64_t> wipe_downloads_command(const AppState& state) {
  std::uint64_t removed = 0;
  for (const char* folder : {"mods", "presets", "updates"}) {
    // data_dir is the bound, so a downloads folder that resolves outside it is left alone and adds
    // zero. Clearing "mods" removes the archives that cached_archives looks for.
    auto cleared = clear_folder(state.data_dir, state.downloads_dir / folder, {});
    if (!cleared) return cleared.error();
    removed += *cleared;
  }
  return removed;
}

Result<std::uint64_t> wipe_screenshots_command(const AppState& state, std::string_view path) {
  auto game = resolve_game_folder(path, state.environment.sandbox_game_dir);
  if (!game) return game.error();
  auto cstrike = resolve_game_path(*game, "cstrike");
  if (!cstrike) return cstrike.error();
  // This step does not descend: a walk over all of cstrike would also take bmp files from the
  // game's other subfolders.
  auto removed = remove_bmp_files_in(*game, *cstrike);
  if (!removed) return removed.error();
  std::uint64_t total = *removed;

  struct Pictures {
    std::string_view relative;
    std::vector<std::string_view> extensions;
  };
  // The game's own screenshots folder loses picture files only and keeps anything else; the empty
  // list for the downloaded ones means every file.
  const Pictures kPictures[] = {
      {"cstrike/screenshots", {"bmp", "png", "jpg", "jpeg", "tga"}},
      {kDownloadedScreenshots, {}},
  };
  for (const Pictures& pictures : kPictures) {
    auto folder = resolve_game_path(*game, pictures.relative);
    if (!folder) return folder.error();
    auto cleared = clear_folder(*game, *folder, pictures.extensions);
    if (!cleared) return cleared.error();
    total += *cleared;
  }
  return total;
}
