#include "core/mods/game_files.h"

#include <set>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "core/backup/object_store.h"
#include "core/game_folder/client_paths.h"
#include "core/game_folder/game_folder.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/game_path.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kGamePathLimit = 240;
constexpr std::string_view kOutsideGame = "Запись за пределы папки игры запрещена";
constexpr std::string_view kNonStandard = "Ссылки и нестандартные пути в папке игры не изменяются";

CoreError error_of(std::string_view text) { return CoreError{std::string(text)}; }

// `full` made of `game_root` and the parts below it; nothing when it does not lie below.
std::optional<fs::path> path_below(const fs::path& game_root, const fs::path& full) {
  const fs::path relative = full.lexically_relative(game_root);
  if (relative.empty() || !relative.has_filename()) return std::nullopt;
  for (const fs::path& part : relative) {
    if (part == "." || part == "..") return std::nullopt;
  }
  return relative;
}

CoreError replace_failed_error() { return CoreError{"Не удалось заменить файл игры"}; }

// The blob's bytes, read from `source`, written beside the game file `relative` for the batch to
// put in place. Their digest is checked as they are copied rather than by a read before: a blob
// damaged since it was stored never reaches the game folder, and its bytes are read once.
Result<void> add_game_file(FileReplacementBatch& batch, int source, std::string_view blob_id,
                           const fs::path& relative) {
  bool damaged = false;
  const bool added =
      batch.add(relative.parent_path(), relative.filename().native(), [&](int target) {
        const auto digest = copy_open_file_hashing(source, target);
        damaged = digest && *digest != blob_id;
        return digest && !damaged;
      });
  if (damaged) return backup_object_mismatch_error();
  if (!added) return replace_failed_error();
  return {};
}

}  // namespace

std::optional<std::string> is_reserved_game_path(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos ||
      text.find(':') != std::string_view::npos || text.front() == '/' || text.front() == '\\' ||
      !is_valid_utf8(text)) {
    return std::nullopt;
  }
  std::string normalized;
  for (std::size_t begin = 0; begin <= text.size();) {
    std::size_t end = text.find_first_of("/\\", begin);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." || !is_valid_client_path_segment(part)) return std::nullopt;
    if (!normalized.empty()) normalized += '/';
    normalized += part;
  }
  if (normalized.empty() || normalized.size() > kGamePathLimit) return std::nullopt;
  return normalized;
}

Result<fs::path> check_journal_path(const fs::path& game_root, std::string_view path) {
  if (path.find('\\') != std::string_view::npos || is_reserved_game_path(path) != path) {
    return error_of(kOutsideGame);
  }
  // The game's file system ignores letter case: the journal's spelling names the entry that
  // matches it on disk.
  const auto on_disk = resolve_game_path(game_root, path);
  if (!on_disk) return error_of(kNonStandard);
  const fs::path relative = on_disk->lexically_relative(game_root);
  fs::path current = game_root;
  for (auto part = relative.begin(); part != relative.end(); ++part) {
    current /= *part;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(current, error);
    if (status.type() == fs::file_type::not_found) break;
    const bool last = std::next(part) == relative.end();
    if (error || fs::is_symlink(status) || (!last && !fs::is_directory(status)) ||
        (last && fs::is_directory(status))) {
      return error_of(kNonStandard);
    }
  }
  return *on_disk;
}

Result<void> restore_game_file(const fs::path& game_root, const fs::path& backup_dir,
                               std::string_view blob_id, const fs::path& target) {
  const auto source = open_backup_object(backup_dir, blob_id);
  if (!source) return source.error();
  const auto relative = path_below(game_root, target);
  if (!relative) return CoreError{"Некорректный путь"};
  if (!create_folder_below(game_root, relative->parent_path())) {
    return CoreError{"Не удалось создать папку игры"};
  }
  FileReplacementBatch batch(game_root);
  if (auto added = add_game_file(batch, source->get(), blob_id, *relative); !added) return added;
  if (!batch.commit()) return replace_failed_error();
  return {};
}

Result<void> apply_file_plan(const fs::path& game_root, const fs::path& backup_dir,
                             const FilePlan& plan) {
  FolderListings listings;
  return apply_file_plan(listings, game_root, backup_dir, plan);
}

Result<void> apply_file_plan(FolderListings& listings, const fs::path& game_root,
                             const fs::path& backup_dir, const FilePlan& plan) {
  FileReplacementBatch batch(game_root);
  // Under the game-operation lock only the plan changes the game folder: each folder is listed
  // once, and what the plan removes or renames into place is kept out of the listings or
  // listed again.
  std::set<std::string> written_keys;
  std::set<fs::path> emptied_folders;
  for (const auto& [path, blob_id] : plan) {
    if (blob_id) {
      const auto full = resolve_client_path(listings, game_root, path, CreateFolders::Yes);
      if (!full) return full.error();
      const auto source = open_backup_object(backup_dir, *blob_id);
      if (!source) return source.error();
      if (auto added =
              add_game_file(batch, source->get(), *blob_id, full->lexically_relative(game_root));
          !added) {
        return added;
      }
      written_keys.insert(client_path_key(path));
      continue;
    }
    // Two spellings of one file: the write ahead of the deletion in key order must land first,
    // or the deletion would find nothing and the written file stay.
    if (written_keys.contains(client_path_key(path))) {
      if (!batch.commit()) return replace_failed_error();
      written_keys.clear();
      listings.folders.clear();
    }
    const auto full = resolve_client_path(listings, game_root, path, CreateFolders::No);
    if (!full) return full.error();
    if (!is_file_gone(remove_file_within(game_root, *full))) {
      return CoreError{"Не удалось удалить файл мода"};
    }
    forget_listed_entry(listings, *full);
    emptied_folders.insert(full->parent_path());
  }
  if (!batch.commit()) return replace_failed_error();
  // A deletion the disk has not taken yet would bring the file back after a power cut while the
  // store says it is gone. The files are gone whatever a flush says.
  static_cast<void>(
      flush_folders(std::vector<fs::path>(emptied_folders.begin(), emptied_folders.end())));
  return {};
}

Result<std::optional<std::string>> capture_game_file(const fs::path& game_root,
                                                     const fs::path& backup_dir,
                                                     std::string_view game_path) {
  FolderListings once;
  ObjectBatch objects(backup_dir);
  auto id = capture_game_file(once, game_root, backup_dir, objects, game_path);
  if (!id) return id;
  if (auto flushed = objects.flush(); !flushed) return flushed.error();
  return id;
}

Result<std::optional<std::string>> capture_game_file(FolderListings& listings,
                                                     const fs::path& game_root,
                                                     const fs::path& backup_dir,
                                                     ObjectBatch& objects,
                                                     std::string_view game_path) {
  const auto full = resolve_client_path(listings, game_root, game_path, CreateFolders::No);
  if (!full) return full.error();
  std::error_code error;
  const fs::file_status status = fs::symlink_status(*full, error);
  if (status.type() == fs::file_type::not_found) return std::optional<std::string>();
  if (error || !fs::is_regular_file(status)) {
    return CoreError{"Путь мода не является обычным файлом"};
  }
  auto id = add_backup_object(backup_dir, objects, *full);
  if (!id) return id.error();
  return std::optional<std::string>(std::move(*id));
}
