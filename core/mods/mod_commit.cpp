#include "core/mods/mod_commit.h"

#include <initializer_list>
#include <optional>

#include "base/text.h"
#include "core/mods/game_files.h"

namespace fs = std::filesystem;

namespace {

// Runs one statement with text parameters that returns no rows.
bool run(Connection& db, const char* sql, std::initializer_list<std::string_view> parameters) {
  Statement statement(db, sql);
  if (!statement.is_prepared()) return false;
  int index = 1;
  for (const std::string_view parameter : parameters) {
    if (!statement.bind_text(index++, parameter)) return false;
  }
  return statement.step() == Statement::Step::Done;
}

// Every layer with its transaction row and its preset_items rows.
Result<void> delete_all_layers(Connection& db) {
  for (const char* sql :
       {"DELETE FROM mod_layers", "DELETE FROM mod_transactions", "DELETE FROM preset_items"}) {
    if (!execute_sql(db, sql)) return journal_update_error();
  }
  return {};
}

Result<void> remove_replaced_layers(Connection& db, const ModChange& change) {
  if (change.full_reset == FullReset::Yes) return delete_all_layers(db);
  for (const std::string& owner : change.replaced_owners) {
    for (const char* sql : {"DELETE FROM mod_layers WHERE owner = ?1",
                            "DELETE FROM mod_transactions WHERE owner = ?1",
                            "DELETE FROM preset_items WHERE owner = ?1"}) {
      if (!run(db, sql, {owner})) return journal_update_error();
    }
  }
  return {};
}

Result<void> record_new_layer(Connection& db, const AppClock& clock, const OriginalsMap& originals,
                              const StagedArchive& layer) {
  const std::string created_at = unix_time_text(clock);
  if (!run(db,
           "INSERT INTO mod_transactions (owner, state, created_at) VALUES (?1, 'applied', ?2)",
           {layer.owner, created_at})) {
    return journal_update_error();
  }
  const std::int64_t transaction_id = last_insert_rowid(db);
  for (const StagedFile& file : layer.files) {
    const auto original = originals.find(file.path);
    if (original == originals.end()) return source_file_missing_error();
    const std::optional<std::string>& blob = original->second;
    Statement insert_original(db,
                              "INSERT INTO mod_originals (path, existed, blob_sha256) VALUES "
                              "(?1, ?2, ?3) ON CONFLICT(path) DO NOTHING");
    Statement insert_layer(db,
                           "INSERT INTO mod_layers (transaction_id, path, owner, blob_sha256) "
                           "VALUES (?1, ?2, ?3, ?4)");
    if (!insert_original.is_prepared() || !insert_original.bind_text(1, file.path) ||
        !insert_original.bind_int64(2, blob ? 1 : 0) ||
        !(blob ? insert_original.bind_text(3, *blob) : insert_original.bind_null(3)) ||
        insert_original.step() != Statement::Step::Done || !insert_layer.is_prepared() ||
        !insert_layer.bind_int64(1, transaction_id) || !insert_layer.bind_text(2, file.path) ||
        !insert_layer.bind_text(3, layer.owner) || !insert_layer.bind_text(4, file.blob_sha256) ||
        insert_layer.step() != Statement::Step::Done) {
      return journal_update_error();
    }
  }
  return {};
}

Result<void> write_mod_game_root(Connection& db, const fs::path& game_root) {
  const auto originals = count_originals(db);
  if (!originals) return originals.error();
  if (*originals == 0) return write_setting(db, "mod_game_root", "");
  if (!is_valid_utf8(game_root.native())) return invalid_game_folder_error();
  return write_setting(db, "mod_game_root", game_root.native());
}

Result<void> rewrite_layer_store(Connection& db, const AppClock& clock, const fs::path& game_root,
                                 const ModChange& change, const CommitStep& commit_step) {
  if (auto removed = remove_replaced_layers(db, change); !removed) return removed;
  for (const StagedArchive& layer : change.new_layers) {
    if (auto recorded = record_new_layer(db, clock, change.originals, layer); !recorded) {
      return recorded;
    }
  }
  for (const std::string& path : change.recomputed) {
    if (!run(db,
             "DELETE FROM mod_originals WHERE path = ?1 AND NOT EXISTS "
             "(SELECT 1 FROM mod_layers WHERE path = ?1)",
             {path})) {
      return journal_update_error();
    }
  }
  if (auto written = write_mod_game_root(db, game_root); !written) return written;
  if (auto stepped = commit_step(db); !stepped) return stepped;
  return clear_undo_journal(db);
}

}  // namespace

CoreError source_file_missing_error() { return CoreError{"Не найден исходный файл"}; }

CoreError invalid_game_folder_error() { return CoreError{"Некорректная папка игры"}; }

Result<void> commit_mod_transaction(Connection& db, const AppClock& clock,
                                    const fs::path& game_root, const fs::path& backup_dir,
                                    const ModChange& change, const CommitStep& commit_step) {
  if (auto applied = apply_file_plan(game_root, backup_dir, change.plan); !applied) {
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

Result<void> forget_mod_records(Connection& db) {
  if (auto deleted = delete_all_layers(db); !deleted) return deleted;
  if (!execute_sql(db, "DELETE FROM mod_originals") || !execute_sql(db, "DELETE FROM mod_folders")) {
    return journal_update_error();
  }
  return clear_undo_journal(db);
}
