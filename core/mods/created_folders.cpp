#include "core/mods/created_folders.h"

#include <unistd.h>

#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "core/game_folder/client_paths.h"

namespace fs = std::filesystem;

namespace {

bool is_plain_folder(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

// Every part on the way from the game folder is a folder itself, not a link to one.
bool is_plain_folder_below(const fs::path& game_root, const fs::path& relative) {
  fs::path current = game_root;
  for (const fs::path& part : relative) {
    current /= part;
    if (!is_plain_folder(current)) return false;
  }
  return true;
}

Result<void> forget_folder(Connection& db, const std::string& path) {
  Statement remove(db, "DELETE FROM mod_folders WHERE path = ?1");
  if (!remove.is_prepared() || !remove.bind_text(1, path) ||
      remove.step() != Statement::Step::Done) {
    return journal_update_error();
  }
  return {};
}

}  // namespace

Result<void> record_created_folders(Connection& db, FolderListings& listings,
                                    const fs::path& game_root, const FilePlan& plan) {
  std::set<std::string> folders;
  // The files of a mod share few folders: each is looked at once.
  std::set<fs::path> examined;
  for (const auto& [path, blob_id] : plan) {
    if (!blob_id) continue;
    const auto full = resolve_client_path(listings, game_root, path, CreateFolders::No);
    if (!full) return full.error();
    const fs::path relative = full->parent_path().lexically_relative(game_root);
    fs::path folder;
    for (const fs::path& part : relative) {
      folder /= part;
      if (!examined.insert(folder).second) continue;
      std::error_code error;
      if (fs::symlink_status(game_root / folder, error).type() == fs::file_type::not_found) {
        folders.insert(folder.generic_string());
      }
    }
  }
  if (folders.empty()) return {};
  // One SQL transaction that always writes: every commit of the store is a point a stop may
  // come at, and one that wrote nothing would be a point no write follows.
  SqlTransaction transaction(db);
  if (!transaction.is_open()) return journal_update_error();
  for (const std::string& folder : folders) {
    Statement insert(db, "INSERT OR REPLACE INTO mod_folders (path) VALUES (?1)");
    if (!insert.is_prepared() || !insert.bind_text(1, folder) ||
        insert.step() != Statement::Step::Done) {
      return journal_update_error();
    }
  }
  if (!transaction.commit()) return journal_update_error();
  return {};
}

Result<void> remove_empty_created_folders(Connection& db, const fs::path& game_root,
                                          const std::vector<std::string>& removed_paths) {
  std::set<std::string> removed_keys;
  for (const std::string& path : removed_paths) removed_keys.insert(ascii_lower(path));
  const auto is_above_removed_path = [&](const std::string& folder) {
    const std::string prefix = ascii_lower(folder) + "/";
    const auto next = removed_keys.lower_bound(prefix);
    return next != removed_keys.end() && next->starts_with(prefix);
  };
  std::vector<std::string> folders;
  {
    // A folder's path is longer than its parent's: the longest go first. The range is every
    // path below the folder, as the tracked-spelling index orders them ('0' follows '/').
    Statement select(db,
                     "SELECT f.path, EXISTS (SELECT 1 FROM mod_originals o WHERE lower(o.path) >= "
                     "lower(f.path) || '/' AND lower(o.path) < lower(f.path) || '0') FROM "
                     "mod_folders f ORDER BY length(f.path) DESC, f.path");
    if (!select.is_prepared()) return journal_update_error();
    for (;;) {
      const Statement::Step step = select.step();
      if (step == Statement::Step::Done) break;
      auto path = step == Statement::Step::Row ? select.column_text(0) : std::nullopt;
      if (!path) return journal_update_error();
      const bool holds_tracked_path = select.column_int64(1) != 0;
      if (holds_tracked_path && !is_above_removed_path(*path)) continue;
      folders.push_back(std::move(*path));
    }
  }
  for (const std::string& folder : folders) {
    const fs::path full = game_root / folder;
    std::error_code error;
    if (fs::symlink_status(full, error).type() == fs::file_type::not_found && !error) {
      if (auto forgotten = forget_folder(db, folder); !forgotten) return forgotten;
      continue;
    }
    if (!is_plain_folder_below(game_root, fs::path(folder))) continue;
    // rmdir removes only an empty folder, and never what a link leads to.
    if (::rmdir(full.c_str()) != 0) continue;
    if (auto forgotten = forget_folder(db, folder); !forgotten) return forgotten;
  }
  return {};
}
