/*
 * Puts the game folder back in order after a change that was stopped midway, from two records in
 * the database: an undo journal with the recorded content of each path, and transactions still
 * marked 'applying'. Recovery checks the folder, stops early when neither record is pending,
 * replays the journal, then rolls the transactions back one by one. In both parts the files are
 * written first and the database record is dropped last, so a stop at any point leaves the record
 * for the next run to repeat.
 */
#include "core/mods/mod_recovery.h"

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "core/game_folder/game_folder.h"
#include "core/mods/created_folders.h"
#include "core/mods/game_files.h"
#include "core/mods/layer_store.h"
#include "platform/digest.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRestoreFailed = "Не удалось восстановить файл";
constexpr std::string_view kRolledBack =
    "Прерванное изменение файлов игры отменено: файлы возвращены к прежнему состоянию.";

// The parts are views into the text that was split, so that text must outlive this value. `rooted`
// keeps the leading separator, which the parts alone would lose: "/games/cs" and "games/cs" split
// into the same two parts.
struct FolderParts {
  bool rooted = false;
  std::vector<std::string_view> parts;
};

// "/" and "\" separate alike; empty parts, as a trailing separator makes, do not count.
FolderParts folder_parts(std::string_view text) {
  FolderParts folder{!text.empty() && (text.front() == '/' || text.front() == '\\'), {}};
  // `begin` may equal the size, as after a trailing separator; that pass finds an empty part and
  // ends the loop. "/games//cs/" gives rooted, "games", "cs".
  for (std::size_t begin = 0; begin <= text.size();) {
    std::size_t end = text.find_first_of("/\\", begin);
    if (end == std::string_view::npos) end = text.size();
    if (end > begin) folder.parts.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return folder;
}

bool names_game_folder(std::string_view stored, const fs::path& game_root) {
  // A named string, because the parts of `b` point into it until the comparison is done.
  const std::string root = journal_root_text(game_root);
  const FolderParts a = folder_parts(stored);
  const FolderParts b = folder_parts(root);
  return a.rooted == b.rooted && a.parts == b.parts;
}

// Whether the game folder already holds what the entry records.
bool holds_recorded_content(const fs::path& target, const UndoEntry& entry) {
  // No blob id records that there was no file. The link itself is looked at, not its target, so a
  // dangling link still counts as something to remove.
  if (!entry.blob_sha256) {
    std::error_code error;
    return fs::symlink_status(target, error).type() == fs::file_type::not_found;
  }
  // A file that cannot be hashed counts as different, so the replay writes it again instead of
  // skipping it.
  const auto digest = sha256_file(target);
  return digest && *digest == *entry.blob_sha256;
}

Result<std::vector<std::int64_t>> read_applying_transactions(Connection& db) {
  const CoreError failed{"Не удалось прочитать журнал установки"};
  Statement select(db, "SELECT id FROM mod_transactions WHERE state = 'applying' ORDER BY id");
  if (!select.is_prepared()) return failed;
  // The ids are gathered in full before the caller rolls anything back, so the query is not being
  // walked while the transactions it selects are changed.
  std::vector<std::int64_t> ids;
  for (;;) {
    const Statement::Step step = select.step();
    if (step == Statement::Step::Done) return ids;
    if (step == Statement::Step::Failed) return failed;
    ids.push_back(select.column_int64(0));
  }
}

// The path gets the content that the layers left in force give it: the topmost applied layer,
// else its pre-mod content, else no file.
Result<void> restore_current_content(Connection& db, const fs::path& game_root,
                                     const fs::path& backup_dir, const std::string& path) {
  const auto layers = read_path_layers(db, path);
  if (!layers) return CoreError{std::string(kRestoreFailed)};
  const auto target = check_journal_path(game_root, path);
  if (!target) return target.error();
  if (!layers->empty()) {
    const std::string& blob = layers->front().blob_sha256;
    // A layer may also say that the path has no file. With a layer holding a blob under one marked
    // kAbsentBlob, the upper one decides and the file is removed.
    if (blob != kAbsentBlob) return restore_game_file(game_root, backup_dir, blob, *target);
    if (!is_file_gone(remove_file_within(game_root, *target))) {
      return CoreError{"Не удалось убрать видеофон меню"};
    }
    return {};
  }
  const auto original = read_original_row(db, path);
  if (!original) return CoreError{std::string(kRestoreFailed)};
  // A path without an original row is handled like one that had no file before the mods: whatever
  // lies there is removed.
  if (!*original || !(*original)->existed) {
    if (!is_file_gone(remove_file_within(game_root, *target))) {
      return CoreError{"Не удалось удалить файл мода"};
    }
    return {};
  }
  // The original existed but has no blob recorded. This stops with an error and leaves the file in
  // place, since deleting it would lose what the player had.
  if (!(*original)->blob_sha256) return CoreError{"Резервная копия файла не найдена"};
  return restore_game_file(game_root, backup_dir, *(*original)->blob_sha256, *target);
}

// The paths put back, any of which may have been removed.
Result<std::vector<std::string>> roll_back_transaction(Connection& db, const fs::path& game_root,
                                                       const fs::path& backup_dir,
                                                       std::int64_t id) {
  auto paths = read_transaction_paths(db, id);
  if (!paths) return rollback_failed_error();
  // Files come before discard_transaction. If one path fails, the transaction stays 'applying' and
  // the next recovery goes through all its paths again; discarding first would lose the list of
  // paths still to restore.
  for (const std::string& path : *paths) {
    if (auto restored = restore_current_content(db, game_root, backup_dir, path); !restored) {
      return restored.error();
    }
  }
  if (!discard_transaction(db, id)) return rollback_failed_error();
  return paths;
}

}  // namespace

CoreError rollback_failed_error() { return CoreError{"Не удалось откатить установку"}; }

Result<void> recover_mod_transactions(Connection& db, const AppClock& clock,
                                      const fs::path& game_root, const fs::path& backup_dir) {
  const auto stored_root = read_setting(db, "mod_game_root");
  if (!stored_root) return stored_root.error();
  // A missing or empty setting passes, as there is no earlier folder to compare with.
  if (*stored_root && !(*stored_root)->empty() && !names_game_folder(**stored_root, game_root)) {
    return CoreError{
        "Откройте папку, где были установлены моды, и восстановите её перед сменой папки игры."};
  }
  const auto pending = is_recovery_pending(db);
  if (!pending) return pending.error();
  // Leaving here also keeps the warning below out of the log when there was nothing to recover.
  if (!*pending) return {};
  // The journal is replayed before any rollback. Replayed afterwards, its recorded contents would
  // overwrite what the rollback had just put at the same paths.
  if (auto replayed = finish_interrupted_restore(db, game_root, backup_dir); !replayed) {
    return replayed;
  }
  const auto ids = read_applying_transactions(db);
  if (!ids) return ids.error();
  std::vector<std::string> rolled_back_paths;
  // The first failure ends the recovery. Of ids 3, 5 and 8 with a failure in 5, transaction 3 is
  // already discarded and the next run starts at 5.
  for (const std::int64_t id : *ids) {
    auto rolled_back = roll_back_transaction(db, game_root, backup_dir, id);
    if (!rolled_back) return rolled_back.error();
    rolled_back_paths.insert(rolled_back_paths.end(), rolled_back->begin(), rolled_back->end());
  }
  // The files are in place by now, so a folder that cannot be removed does not turn the recovery
  // into an error.
  static_cast<void>(remove_empty_created_folders(db, game_root, rolled_back_paths));
  // Without a word the player would see the old files come back and not know why. The journal's
  // own failure must not turn a finished recovery into an error.
  static_cast<void>(write_log(db, clock, "warn", kRolledBack));
  return {};
}

Result<bool> is_recovery_pending(Connection& db) {
  const auto root = read_undo_root(db);
  if (!root) return root.error();
  // A pending journal is enough for the answer, so the transactions are not queried then.
  if (*root) return true;
  const auto ids = read_applying_transactions(db);
  if (!ids) return ids.error();
  return !ids->empty();
}

Result<void> finish_interrupted_restore(Connection& db, const fs::path& game_root,
                                        const fs::path& backup_dir) {
  const auto root = read_undo_root(db);
  if (!root) return root.error();
  if (!*root) return {};
  // The journal's paths are relative to the folder it was written for. Replayed in another one,
  // they would overwrite or delete files there.
  if (!names_game_folder(**root, game_root)) {
    return CoreError{"Незавершённое восстановление относится к другой папке игры"};
  }
  const auto entries = read_undo_entries(db);
  if (!entries) return entries.error();
  for (const UndoEntry& entry : *entries) {
    const auto target = check_journal_path(game_root, entry.path);
    if (!target) return target.error();
    // A write stopped between its temporary file and the rename leaves that file beside the
    // entry; nothing else would ever remove it.
    remove_leftover_temporary_files_below(game_root,
                                          target->lexically_relative(game_root).parent_path());
    // This makes the replay repeatable. If it stopped after three of five entries, the next run
    // finds those three in place and writes the remaining two.
    if (holds_recorded_content(*target, entry)) continue;
    // Each entry is applied as a plan of its own, and a failure returns with the journal
    // untouched, so it stays pending.
    if (auto applied = apply_file_plan(game_root, backup_dir, {{entry.path, entry.blob_sha256}});
        !applied) {
      return applied;
    }
  }
  // The journal is emptied only once every entry is in place. If the commit fails, the next replay
  // finds the files already right and has just the clearing left to do.
  SqlTransaction transaction(db);
  if (!transaction.is_open()) return journal_update_error();
  if (auto cleared = clear_undo_journal(db); !cleared) return cleared;
  if (!transaction.commit()) return journal_update_error();
  std::vector<std::string> removed;
  for (const UndoEntry& entry : *entries) {
    // Only an entry recorded without a file ends with nothing at its path, so only these can leave
    // an empty folder behind.
    if (!entry.blob_sha256) removed.push_back(entry.path);
  }
  // The files are back whatever this answers: a folder left over goes with the next run.
  static_cast<void>(remove_empty_created_folders(db, game_root, removed));
  return {};
}
