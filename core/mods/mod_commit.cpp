/*
 * Carries out a prepared change: the game files are written first, then one SQL transaction brings
 * the layer records in line with them. Inside it the old layers go, the new ones are recorded,
 * pre-mod records no longer needed are dropped, and the caller's step runs before the undo journal
 * is emptied. Any failure returns before the commit, so the journal survives for as long as the
 * records do not match the files. A separate entry point wipes all these records without touching
 * a game file.
 */
#include "core/mods/mod_commit.h"

#include <optional>

#include "base/text.h"
#include "core/mods/game_files.h"

namespace fs = std::filesystem;

namespace {

Result<void> remove_replaced_layers(Connection& db, const ModChange& change) {
  if (change.full_reset == FullReset::Yes) return delete_all_layers(db);
  for (const std::string& owner : change.replaced_owners) {
    if (auto deleted = delete_owner_layers(db, owner); !deleted) return deleted;
  }
  return {};
}

Result<void> record_new_layer(Connection& db, const AppClock& clock, const OriginalsMap& originals,
                              const StagedArchive& layer) {
  const auto transaction_id = insert_applied_transaction(db, layer.owner, unix_time_text(clock));
  if (!transaction_id) return transaction_id.error();
  for (const StagedFile& file : layer.files) {
    const auto original = originals.find(file.path);
    // A missing entry is an error, unlike an entry holding nothing, which records that no file
    // existed before the mods.
    if (original == originals.end()) return source_file_missing_error();
    if (auto recorded =
            insert_layer_file(db, *transaction_id, layer.owner, file, original->second);
        !recorded) {
      return recorded;
    }
  }
  return {};
}

Result<void> write_mod_game_root(Connection& db, const fs::path& game_root) {
  const auto originals = count_originals(db);
  if (!originals) return originals.error();
  // Counted after the recomputed paths were forgotten, so removing the last layers clears the
  // setting; the UTF-8 check matters only when a path is really stored.
  if (*originals == 0) return write_setting(db, "mod_game_root", "");
  if (!is_valid_utf8(game_root.native())) return invalid_game_folder_error();
  return write_setting(db, "mod_game_root", game_root.native());
}

Result<void> rewrite_layer_store(Connection& db, const AppClock& clock, const fs::path& game_root,
                                 const ModChange& change, const CommitStep& commit_step) {
  // Removal comes first because an owner may be both replaced and new: the other way round, its
  // fresh layer would be deleted with the old one.
  if (auto removed = remove_replaced_layers(db, change); !removed) return removed;
  for (const StagedArchive& layer : change.new_layers) {
    if (auto recorded = record_new_layer(db, clock, change.originals, layer); !recorded) {
      return recorded;
    }
  }
  // Only after the new layers are in: a path that one of them covers must keep its pre-mod record.
  for (const std::string& path : change.recomputed) {
    if (auto forgotten = forget_unlayered_original(db, path); !forgotten) return forgotten;
  }
  if (auto written = write_mod_game_root(db, game_root); !written) return written;
  if (auto stepped = commit_step(db); !stepped) return stepped;
  return clear_undo_journal(db);
}

}  // namespace

CoreError source_file_missing_error() { return CoreError{"Не найден исходный файл"}; }

CoreError invalid_game_folder_error() { return CoreError{"Некорректная папка игры"}; }

Result<void> commit_mod_transaction(Connection& db, const AppClock& clock,
                                    FolderListings& listings, const fs::path& game_root,
                                    const fs::path& backup_dir, const ModChange& change,
                                    const CommitStep& commit_step) {
  // When this fails no SQL transaction has been opened, so the layer records still describe the
  // state before the change.
  if (auto applied = apply_file_plan(listings, game_root, backup_dir, change.plan); !applied) {
    return applied;
  }
  SqlTransaction transaction(db);
  if (!transaction.is_open()) return journal_update_error();
  if (auto rewritten = rewrite_layer_store(db, clock, game_root, change, commit_step);
      !rewritten) {
    return rewritten;
  }
  if (!transaction.commit()) return journal_update_error();
  return {};
}

// Opens no transaction of its own: after an error some tables may already be emptied, and the
// caller has to roll back.
Result<void> forget_mod_records(Connection& db) {
  if (auto deleted = delete_all_layers(db); !deleted) return deleted;
  if (!execute_sql(db, "DELETE FROM mod_originals") || !execute_sql(db, "DELETE FROM mod_folders")) {
    return journal_update_error();
  }
  return clear_undo_journal(db);
}
