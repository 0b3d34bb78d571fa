/*
 * Checks a file plan for clashes and, separately, runs the recovery under the game-operation lock.
 * The plan check turns the written paths into a set of keys, compares the set's size with the
 * number of written entries, then looks up each key's leading folders in the same set.
 */
#include "core/mods/plan_checks.h"

#include "core/game_folder/game_operation_lock.h"
#include "core/mods/mod_recovery.h"
#include "core/game_folder/client_paths.h"

std::set<std::string> collect_written_paths(const FilePlan& plan) {
  std::set<std::string> written;
  for (const auto& [path, blob_id] : plan) {
    if (blob_id) written.insert(client_path_key(path));
  }
  return written;
}

std::size_t count_written_entries(const FilePlan& plan) {
  std::size_t count = 0;
  for (const auto& entry : plan) {
    if (entry.second) ++count;
  }
  return count;
}

bool has_file_ancestor(std::string_view path, const std::set<std::string>& written) {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    // For "a/b/c.txt" this looks up "a", then "a/b". The whole path is not looked up, so a path
    // cannot clash with itself.
    if (written.contains(std::string(path.substr(0, slash)))) return true;
  }
  return false;
}

Result<void> check_file_plan(const FilePlan& plan) {
  const std::set<std::string> written = collect_written_paths(plan);
  // Paths with equal keys merge in the set: "Model.mdl" and "model.mdl" make one key for two
  // entries.
  if (written.size() != count_written_entries(plan)) {
    return CoreError{"Файлы мода имеют совпадающие имена"};
  }
  for (const std::string& path : written) {
    if (has_file_ancestor(path, written)) return CoreError{"Файлы мода пересекаются с каталогами"};
  }
  return {};
}

Result<void> lock_and_recover_game_folder(Connection& db, const AppClock& clock,
                                          const std::filesystem::path& game_root,
                                          const std::filesystem::path& backup_dir) {
  // Held in a local until the function returns, so the whole recovery runs under the lock.
  const auto lock = acquire_game_operation_lock(backup_dir);
  if (!lock) return lock.error();
  return recover_mod_transactions(db, clock, game_root, backup_dir);
}
