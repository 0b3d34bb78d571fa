/*
 * Reads and writes the rows that say what each managed path held before mods, which layers lie on
 * it now, and how to undo a change under way. A path's original is recorded once and outlives
 * changes to its layers, which are stacked by row id and belong to a transaction whose state
 * decides whether some readers count them. Database failures come back as one shared error. Only
 * discard_transaction and write_undo_journal open an SQL transaction themselves; the other writers
 * that run several statements need the caller's to be all or nothing.
 */
#include "core/mods/layer_store.h"

#include <initializer_list>

#include "base/text.h"

namespace {

// A missing text is stored as SQL NULL, not as an empty string, so that readers can tell "no blob"
// from a damaged value.
bool bind_optional_text(Statement& statement, int index, const std::optional<std::string>& text) {
  return text ? statement.bind_text(index, *text) : statement.bind_null(index);
}

bool is_blob_id(const std::optional<std::string>& id) { return id && is_sha256_text(*id); }

// The first column of every row the prepared and bound statement answers.
Result<std::vector<std::string>> read_texts(Statement& select) {
  std::vector<std::string> texts;
  for (;;) {
    const Statement::Step step = select.step();
    if (step == Statement::Step::Done) return texts;
    // A failed step and a column that yields no text both end as nullopt, so the check below
    // covers both. The texts gathered so far are dropped: a caller gets the full list or an error.
    auto text = step == Statement::Step::Row ? select.column_text(0) : std::nullopt;
    if (!text) return journal_update_error();
    texts.push_back(std::move(*text));
  }
}

// Runs one statement with text parameters that returns no rows; kept, since commits run it per
// path or per owner.
bool run(Connection& db, const char* sql, std::initializer_list<std::string_view> parameters) {
  Statement statement(db, sql, Preparation::Kept);
  if (!statement.is_prepared()) return false;
  // SQLite numbers parameters from 1, so the first text in the list fills ?1, the second ?2.
  int index = 1;
  for (const std::string_view parameter : parameters) {
    if (!statement.bind_text(index++, parameter)) return false;
  }
  // A statement that answers a row counts as failed too, so this does not suit a SELECT.
  return statement.step() == Statement::Step::Done;
}

}  // namespace

CoreError journal_update_error() { return CoreError{"Не удалось обновить журнал восстановления"}; }

// Gives the row as stored, without judging whether its two columns agree; read_original_record
// adds that check. An untracked path is an empty optional, not an error.
Result<std::optional<OriginalRecord>> read_original_row(Connection& db, std::string_view path) {
  Statement select(db, "SELECT existed, blob_sha256 FROM mod_originals WHERE path = ?1",
                   Preparation::Kept);
  if (!select.is_prepared() || !select.bind_text(1, path)) return journal_update_error();
  switch (select.step()) {
    case Statement::Step::Done: return std::optional<OriginalRecord>();
    case Statement::Step::Failed: return journal_update_error();
    case Statement::Step::Row: break;
  }
  OriginalRecord record{select.column_int64(0) != 0, select.column_text(1)};
  // A blob column that is not NULL yet gives no text is a failed read. Without this check it would
  // pass for a record that has no blob.
  if (!select.column_is_null(1) && !record.blob_sha256) return journal_update_error();
  return std::optional<OriginalRecord>(std::move(record));
}

Result<std::optional<OriginalRecord>> read_original_record(Connection& db, std::string_view path) {
  auto row = read_original_row(db, path);
  if (!row || !*row) return row;
  const OriginalRecord& record = **row;
  // Two shapes are valid: existed with a SHA-256 id, and not existed with no id. A row with
  // existed = 1 and a NULL blob, or existed = 0 and some id, gives the error, so a caller never
  // restores from a record that contradicts itself.
  if (record.existed ? !is_blob_id(record.blob_sha256) : record.blob_sha256.has_value()) {
    return CoreError{"Резервная копия файла не найдена"};
  }
  return row;
}

Result<std::string> tracked_spelling(Connection& db, const std::string& path) {
  // With "Maps/A.bsp" tracked, asking for "maps/a.bsp" gives back "Maps/A.bsp", which keeps one
  // file from being tracked under two spellings. Should several rows match, the one with the
  // lowest rowid wins, so the answer stays the same from call to call.
  Statement select(db,
                   "SELECT path FROM mod_originals WHERE lower(path) = lower(?1) ORDER BY rowid "
                   "LIMIT 1",
                   Preparation::Kept);
  if (!select.is_prepared() || !select.bind_text(1, path)) return journal_update_error();
  switch (select.step()) {
    // An untracked path keeps the caller's spelling.
    case Statement::Step::Done: return path;
    case Statement::Step::Failed: return journal_update_error();
    case Statement::Step::Row: break;
  }
  auto spelling = select.column_text(0);
  if (!spelling) return journal_update_error();
  return std::move(*spelling);
}

Result<std::int64_t> count_originals(Connection& db) {
  Statement count(db, "SELECT COUNT(*) FROM mod_originals");
  // COUNT(*) answers one row even for an empty table, so Done here is a failure and not a zero.
  if (!count.is_prepared() || count.step() != Statement::Step::Row) return journal_update_error();
  return count.column_int64(0);
}

Result<std::vector<LayerRecord>> read_path_layers(Connection& db, std::string_view path) {
  // The newest layer comes first: rows with ids 3 and 7 are returned as 7, then 3. The join leaves
  // out layers whose transaction is in a state other than 'applied'.
  Statement select(db,
                   "SELECT l.owner, l.blob_sha256 FROM mod_layers l JOIN mod_transactions t ON "
                   "t.id = l.transaction_id WHERE l.path = ?1 AND t.state = 'applied' ORDER BY "
                   "l.id DESC",
                   Preparation::Kept);
  if (!select.is_prepared() || !select.bind_text(1, path)) return journal_update_error();
  std::vector<LayerRecord> layers;
  for (;;) {
    const Statement::Step step = select.step();
    if (step == Statement::Step::Done) return layers;
    if (step == Statement::Step::Failed) return journal_update_error();
    auto owner = select.column_text(0);
    auto blob = select.column_text(1);
    // One unreadable row fails the whole read. Skipping it would shorten the stack and could make
    // a lower layer look like the top one.
    if (!owner || !blob) return journal_update_error();
    layers.push_back({std::move(*owner), std::move(*blob)});
  }
}

Result<std::vector<std::string>> read_all_tracked_paths(Connection& db) {
  Statement select(db, "SELECT path FROM mod_originals");
  if (!select.is_prepared()) return journal_update_error();
  return read_texts(select);
}

Result<std::vector<std::string>> read_owner_tracked_paths(Connection& db, std::string_view owner) {
  // The join leaves out layer paths that have no original recorded. DISTINCT is needed because one
  // owner may have several layers on a path, and the transaction's state plays no part here.
  Statement select(db,
                   "SELECT DISTINCT l.path FROM mod_layers l JOIN mod_originals o ON o.path = "
                   "l.path WHERE l.owner = ?1");
  if (!select.is_prepared() || !select.bind_text(1, owner)) return journal_update_error();
  return read_texts(select);
}

Result<std::int64_t> count_applied_layer_files(Connection& db) {
  // Counts layer rows, not paths: two applied layers on one file add 2.
  Statement query(db,
                  "SELECT COUNT(*) FROM mod_layers l JOIN mod_transactions t "
                  "ON t.id = l.transaction_id WHERE t.state = 'applied'");
  if (!query.is_prepared() || query.step() != Statement::Step::Row) return journal_update_error();
  return query.column_int64(0);
}

Result<std::vector<std::string>> read_mod_owners(Connection& db) {
  Statement select(db,
                   "SELECT DISTINCT owner FROM mod_layers WHERE owner <> '@preset-settings' ORDER "
                   "BY owner");
  if (!select.is_prepared()) return journal_update_error();
  return read_texts(select);
}

Result<std::vector<std::string>> read_mod_paths(Connection& db,
                                                std::optional<std::string_view> owner) {
  // One statement serves both cases. With no owner, ?1 is bound to NULL and its IS NULL test lets
  // every other owner's rows through; with an owner, only the equality can match. The
  // '@preset-settings' rows stay out even when that owner is asked for by name.
  Statement select(db,
                   "SELECT DISTINCT path FROM mod_layers WHERE owner <> '@preset-settings' AND "
                   "(?1 IS NULL OR owner = ?1)");
  if (!select.is_prepared() || !(owner ? select.bind_text(1, *owner) : select.bind_null(1))) {
    return journal_update_error();
  }
  return read_texts(select);
}

Result<std::vector<OwnedPath>> read_owned_paths(Connection& db, std::int64_t limit) {
  // The limit counts pairs of owner and path, so a file with layers from two owners takes two
  // places. Only the path is ordered; the order of owners within one path is not fixed.
  Statement select(db,
                   "SELECT DISTINCT owner, path FROM mod_layers WHERE owner <> '@preset-settings' "
                   "ORDER BY path LIMIT ?1");
  if (!select.is_prepared() || !select.bind_int64(1, limit)) return journal_update_error();
  std::vector<OwnedPath> pairs;
  for (;;) {
    switch (select.step()) {
      case Statement::Step::Done: return pairs;
      case Statement::Step::Failed: return journal_update_error();
      case Statement::Step::Row: break;
    }
    auto owner = select.column_text(0);
    auto path = select.column_text(1);
    if (!owner || !path) return journal_update_error();
    pairs.push_back({std::move(*owner), std::move(*path)});
  }
}

Result<std::vector<std::string>> read_owner_paths(Connection& db, std::string_view owner) {
  // Unlike read_mod_paths, this repeats a path for each layer the owner has on it, and it accepts
  // '@preset-settings' as the owner.
  Statement select(db, "SELECT path FROM mod_layers WHERE owner = ?1");
  if (!select.is_prepared() || !select.bind_text(1, owner)) return journal_update_error();
  return read_texts(select);
}

Result<std::vector<std::string>> read_transaction_paths(Connection& db, std::int64_t id) {
  Statement select(db, "SELECT path FROM mod_layers WHERE transaction_id = ?1");
  if (!select.is_prepared() || !select.bind_int64(1, id)) return journal_update_error();
  return read_texts(select);
}

Result<void> delete_all_layers(Connection& db) {
  // The rows of mod_originals are left alone, so the paths stay tracked and their pre-mod content
  // can still be looked up. A failure partway leaves the earlier deletions done unless the
  // caller's transaction takes them back.
  for (const char* sql :
       {"DELETE FROM mod_layers", "DELETE FROM mod_transactions", "DELETE FROM preset_items"}) {
    if (!execute_sql(db, sql)) return journal_update_error();
  }
  return {};
}

Result<void> delete_owner_layers(Connection& db, std::string_view owner) {
  for (const char* sql : {"DELETE FROM mod_layers WHERE owner = ?1",
                          "DELETE FROM mod_transactions WHERE owner = ?1",
                          "DELETE FROM preset_items WHERE owner = ?1"}) {
    if (!run(db, sql, {owner})) return journal_update_error();
  }
  return {};
}

Result<std::int64_t> insert_applied_transaction(Connection& db, std::string_view owner,
                                                std::string_view created_at) {
  Statement insert(db,
                   "INSERT INTO mod_transactions (owner, state, created_at) VALUES (?1, 'applied', "
                   "?2)");
  if (!insert.is_prepared() || !insert.bind_text(1, owner) || !insert.bind_text(2, created_at) ||
      insert.step() != Statement::Step::Done) {
    return journal_update_error();
  }
  // Read straight after the insert, because a later insert on this connection would replace it.
  // insert_layer_file takes this id to tie its layers to the transaction.
  return last_insert_rowid(db);
}

Result<void> insert_layer_file(Connection& db, std::int64_t transaction_id, std::string_view owner,
                               const StagedFile& file, const std::optional<std::string>& original) {
  // The first record of a path wins. When a second mod covers a file that a first one brought, the
  // conflict clause keeps the true pre-mod content from being overwritten with the first mod's
  // file.
  Statement insert_original(db,
                            "INSERT INTO mod_originals (path, existed, blob_sha256) VALUES "
                            "(?1, ?2, ?3) ON CONFLICT(path) DO NOTHING",
                            Preparation::Kept);
  Statement insert_layer(db,
                         "INSERT INTO mod_layers (transaction_id, path, owner, blob_sha256) "
                         "VALUES (?1, ?2, ?3, ?4)",
                         Preparation::Kept);
  if (!insert_original.is_prepared() || !insert_original.bind_text(1, file.path) ||
      !insert_original.bind_int64(2, original ? 1 : 0) ||
      !bind_optional_text(insert_original, 3, original) ||
      insert_original.step() != Statement::Step::Done || !insert_layer.is_prepared() ||
      !insert_layer.bind_int64(1, transaction_id) || !insert_layer.bind_text(2, file.path) ||
      !insert_layer.bind_text(3, owner) || !insert_layer.bind_text(4, file.blob_sha256) ||
      insert_layer.step() != Statement::Step::Done) {
    return journal_update_error();
  }
  return {};
}

Result<void> forget_unlayered_original(Connection& db, std::string_view path) {
  // Does nothing while a layer of any owner or state still names the path, so the layers have to
  // be deleted first. ?1 stands twice in the SQL but is one parameter, bound once.
  if (!run(db,
           "DELETE FROM mod_originals WHERE path = ?1 AND NOT EXISTS "
           "(SELECT 1 FROM mod_layers WHERE path = ?1)",
           {path})) {
    return journal_update_error();
  }
  return {};
}

Result<void> discard_transaction(Connection& db, std::int64_t id) {
  // Both statements stand or fall together: otherwise a transaction could be marked failed with
  // its layers still present, or lose them while still counting as applied.
  SqlTransaction transaction(db);
  if (!transaction.is_open()) return journal_update_error();
  // The transaction's own row stays, marked 'failed'; only its layers are deleted.
  for (const char* sql : {"DELETE FROM mod_layers WHERE transaction_id = ?1",
                          "UPDATE mod_transactions SET state = 'failed' WHERE id = ?1"}) {
    Statement statement(db, sql);
    if (!statement.is_prepared() || !statement.bind_int64(1, id) ||
        statement.step() != Statement::Step::Done) {
      return journal_update_error();
    }
  }
  if (!transaction.commit()) return journal_update_error();
  return {};
}

std::string journal_root_text(const std::filesystem::path& game_root) {
  return to_display_text(game_root.native());
}

Result<void> write_undo_journal(Connection& db, std::string_view root,
                                const std::vector<UndoEntry>& entries) {
  // The root and all entries are committed as one, so a later reader never finds a root with only
  // some of its entries.
  SqlTransaction transaction(db);
  if (!transaction.is_open()) return journal_update_error();
  Statement insert_root(db, "INSERT INTO mod_undo_root (id, root) VALUES (1, ?1)");
  if (!insert_root.is_prepared() || !insert_root.bind_text(1, root) ||
      insert_root.step() != Statement::Step::Done) {
    return journal_update_error();
  }
  for (const UndoEntry& entry : entries) {
    Statement insert(db, "INSERT INTO mod_undo (path, blob_sha256) VALUES (?1, ?2)",
                     Preparation::Kept);
    // An entry without a blob is written as NULL and comes back from read_undo_entries without
    // one.
    if (!insert.is_prepared() || !insert.bind_text(1, entry.path) ||
        !bind_optional_text(insert, 2, entry.blob_sha256) ||
        insert.step() != Statement::Step::Done) {
      return journal_update_error();
    }
  }
  if (!transaction.commit()) return journal_update_error();
  return {};
}

Result<std::optional<std::string>> read_undo_root(Connection& db) {
  Statement select(db, "SELECT root FROM mod_undo_root WHERE id = 1");
  if (!select.is_prepared()) return journal_update_error();
  switch (select.step()) {
    // No row means that no journal is pending, which callers can tell from a failed read.
    case Statement::Step::Done: return std::optional<std::string>();
    case Statement::Step::Failed: return journal_update_error();
    case Statement::Step::Row: break;
  }
  auto root = select.column_text(0);
  if (!root) return journal_update_error();
  return std::optional<std::string>(std::move(*root));
}

Result<std::vector<UndoEntry>> read_undo_entries(Connection& db) {
  Statement select(db, "SELECT path, blob_sha256 FROM mod_undo ORDER BY path");
  if (!select.is_prepared()) return journal_update_error();
  std::vector<UndoEntry> entries;
  for (;;) {
    const Statement::Step step = select.step();
    if (step == Statement::Step::Done) return entries;
    if (step == Statement::Step::Failed) return journal_update_error();
    auto path = select.column_text(0);
    auto blob = select.column_text(1);
    // NULL is a valid answer for the blob, but a value that cannot be read is not: taken as NULL,
    // it would turn an entry with content to put back into one without.
    if (!path || (!select.column_is_null(1) && !blob)) return journal_update_error();
    entries.push_back({std::move(*path), std::move(blob)});
  }
}

Result<void> clear_undo_journal(Connection& db) {
  // The entries go before the root. If the second deletion fails outside a transaction,
  // read_undo_root still reports a journal, and no entries are left behind without their root.
  if (!execute_sql(db, "DELETE FROM mod_undo") || !execute_sql(db, "DELETE FROM mod_undo_root")) {
    return journal_update_error();
  }
  return {};
}
