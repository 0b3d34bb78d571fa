#include "core/mods/layer_store.h"


#include "base/text.h"

namespace {

bool bind_optional_text(Statement& statement, int index, const std::optional<std::string>& text) {
  return text ? statement.bind_text(index, *text) : statement.bind_null(index);
}

bool is_blob_id(const std::optional<std::string>& id) { return id && is_sha256_text(*id); }

}  // namespace

CoreError journal_update_error() { return CoreError{"Не удалось обновить журнал восстановления"}; }

Result<std::optional<OriginalRecord>> read_original_row(Connection& db, std::string_view path) {
  Statement select(db, "SELECT existed, blob_sha256 FROM mod_originals WHERE path = ?1");
  if (!select.is_prepared() || !select.bind_text(1, path)) return journal_update_error();
  switch (select.step()) {
    case Statement::Step::Done: return std::optional<OriginalRecord>();
    case Statement::Step::Failed: return journal_update_error();
    case Statement::Step::Row: break;
  }
  OriginalRecord record{select.column_int64(0) != 0, select.column_text(1)};
  if (!select.column_is_null(1) && !record.blob_sha256) return journal_update_error();
  return std::optional<OriginalRecord>(std::move(record));
}

Result<std::optional<OriginalRecord>> read_original_record(Connection& db, std::string_view path) {
  auto row = read_original_row(db, path);
  if (!row || !*row) return row;
  const OriginalRecord& record = **row;
  if (record.existed ? !is_blob_id(record.blob_sha256) : record.blob_sha256.has_value()) {
    return CoreError{"Резервная копия файла не найдена"};
  }
  return row;
}

Result<std::string> tracked_spelling(Connection& db, const std::string& path) {
  Statement select(db,
                   "SELECT path FROM mod_originals WHERE lower(path) = lower(?1) ORDER BY rowid "
                   "LIMIT 1");
  if (!select.is_prepared() || !select.bind_text(1, path)) return journal_update_error();
  switch (select.step()) {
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
  if (!count.is_prepared() || count.step() != Statement::Step::Row) return journal_update_error();
  return count.column_int64(0);
}

Result<std::vector<LayerRecord>> read_path_layers(Connection& db, std::string_view path) {
  Statement select(db,
                   "SELECT l.owner, l.blob_sha256 FROM mod_layers l JOIN mod_transactions t ON "
                   "t.id = l.transaction_id WHERE l.path = ?1 AND t.state = 'applied' ORDER BY "
                   "l.id DESC");
  if (!select.is_prepared() || !select.bind_text(1, path)) return journal_update_error();
  std::vector<LayerRecord> layers;
  for (;;) {
    const Statement::Step step = select.step();
    if (step == Statement::Step::Done) return layers;
    if (step == Statement::Step::Failed) return journal_update_error();
    auto owner = select.column_text(0);
    auto blob = select.column_text(1);
    if (!owner || !blob) return journal_update_error();
    layers.push_back({std::move(*owner), std::move(*blob)});
  }
}

std::string journal_root_text(const std::filesystem::path& game_root) {
  return to_display_text(game_root.native());
}

Result<void> write_undo_journal(Connection& db, std::string_view root,
                                const std::vector<UndoEntry>& entries) {
  SqlTransaction transaction(db);
  if (!transaction.is_open()) return journal_update_error();
  Statement insert_root(db, "INSERT INTO mod_undo_root (id, root) VALUES (1, ?1)");
  if (!insert_root.is_prepared() || !insert_root.bind_text(1, root) ||
      insert_root.step() != Statement::Step::Done) {
    return journal_update_error();
  }
  for (const UndoEntry& entry : entries) {
    Statement insert(db, "INSERT INTO mod_undo (path, blob_sha256) VALUES (?1, ?2)");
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
    if (!path || (!select.column_is_null(1) && !blob)) return journal_update_error();
    entries.push_back({std::move(*path), std::move(blob)});
  }
}

Result<void> clear_undo_journal(Connection& db) {
  if (!execute_sql(db, "DELETE FROM mod_undo") || !execute_sql(db, "DELETE FROM mod_undo_root")) {
    return journal_update_error();
  }
  return {};
}
