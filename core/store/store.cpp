/*
 * Keeps the launcher's data in one SQLite database: prepares the file and its tables, wraps the
 * SQLite C handles in owning classes, and reads and writes settings, jobs and logs through them.
 * open_database answers a Connection; the row functions build a Statement on it, bind, step, copy
 * the columns out and let the destructor release it. The wrappers report a failure as false,
 * Step::Failed or an empty optional, which the row functions turn into a CoreError with a fixed
 * sentence. The connection is opened without SQLite's own mutex, so two threads must not use it at
 * once.
 */
#include "core/store/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/text.h"
#include "platform/files.h"

namespace {

// Every table of every subsystem, created in one batch; an existing table is left as it is.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, state TEXT NOT NULL, payload TEXT NOT NULL, error TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS logs (id INTEGER PRIMARY KEY AUTOINCREMENT, level TEXT NOT NULL, message TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS mod_transactions (id INTEGER PRIMARY KEY AUTOINCREMENT, owner TEXT NOT NULL, state TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS mod_layers (id INTEGER PRIMARY KEY AUTOINCREMENT, transaction_id INTEGER NOT NULL, path TEXT NOT NULL, owner TEXT NOT NULL, blob_sha256 TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS mod_originals (path TEXT PRIMARY KEY, existed INTEGER NOT NULL, blob_sha256 TEXT);
CREATE TABLE IF NOT EXISTS mod_undo_root (id INTEGER PRIMARY KEY CHECK (id = 1), root TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS mod_undo (path TEXT PRIMARY KEY, blob_sha256 TEXT);
CREATE TABLE IF NOT EXISTS mod_folders (path TEXT PRIMARY KEY);
CREATE INDEX IF NOT EXISTS mod_layer_paths ON mod_layers (path, id);
CREATE INDEX IF NOT EXISTS mod_original_path_key ON mod_originals (lower(path));
CREATE TABLE IF NOT EXISTS preset_items (preset TEXT NOT NULL, owner TEXT NOT NULL, PRIMARY KEY (preset, owner));
CREATE TABLE IF NOT EXISTS server_entries (id INTEGER PRIMARY KEY AUTOINCREMENT, list_name TEXT NOT NULL, address TEXT NOT NULL, label TEXT NOT NULL, created_at TEXT NOT NULL, UNIQUE (list_name, address));
CREATE TABLE IF NOT EXISTS telemetry_outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, event_id TEXT NOT NULL UNIQUE, body TEXT NOT NULL, state TEXT NOT NULL, created_at TEXT NOT NULL);
)sql";

// Counted in Unicode scalar values, not bytes: 2000 Cyrillic letters take 4000 bytes in UTF-8 and
// are still stored whole.
constexpr std::size_t kLogMessageLimit = 2000;

// Runs one statement with text parameters that returns no rows.
bool run_with_texts(Connection& db, std::string_view sql,
                    std::initializer_list<std::optional<std::string_view>> parameters) {
  Statement statement(db, sql);
  if (!statement.is_prepared()) return false;
  // SQLite numbers parameters from 1, so {key, value} fills ?1 and ?2; an empty optional takes its
  // place in the count as NULL.
  int index = 1;
  for (const auto& parameter : parameters) {
    const bool bound = parameter ? statement.bind_text(index, *parameter) : statement.bind_null(index);
    if (!bound) return false;
    ++index;
  }
  // Only Done counts as success: a statement that answers a row is reported as failed.
  return statement.step() == Statement::Step::Done;
}

}  // namespace

Connection::Connection(Connection&& other) noexcept
    : handle_(other.handle_), kept_(std::move(other.kept_)) {
  // The source must give up both the handle and the statements, or two destructors would release
  // the same objects. Closing a null handle does nothing.
  other.handle_ = nullptr;
  other.kept_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The old statements go before the old handle, and both before the members are overwritten,
    // since nothing else still points to them.
    finalize_kept();
    sqlite3_close_v2(handle_);
    handle_ = other.handle_;
    kept_ = std::move(other.kept_);
    other.handle_ = nullptr;
    other.kept_.clear();
  }
  return *this;
}

Connection::~Connection() {
  // Statements first: sqlite3_close_v2 keeps a connection alive behind the scenes until its last
  // statement is finalized.
  finalize_kept();
  sqlite3_close_v2(handle_);
}

void Connection::finalize_kept() {
  for (sqlite3_stmt* statement : kept_) sqlite3_finalize(statement);
  kept_.clear();
}

// A Kept request first looks for an idle statement with exactly the same SQL text, so even a
// difference in spacing prepares another one. A failure is not thrown: it shows as is_prepared()
// being false, which callers check before binding.
Statement::Statement(Connection& db, std::string_view sql, Preparation preparation) {
  if (preparation == Preparation::Kept) {
    // Taken out while in use: a second use of the same text meanwhile prepares its own.
    const auto idle = std::find_if(db.kept_.begin(), db.kept_.end(), [&](sqlite3_stmt* kept) {
      return std::string_view(sqlite3_sql(kept)) == sql;
    });
    if (idle != db.kept_.end()) {
      // The pointer is copied out before erase makes the iterator invalid.
      statement_ = *idle;
      db.kept_.erase(idle);
      // A raw pointer back to the connection: it must neither be moved nor destroyed while this
      // statement lives, because the destructor hands the statement back through it.
      keeper_ = &db;
      return;
    }
  }
  // The persistent flag tells SQLite to expect a long-lived statement, which holds only for a kept
  // one.
  const unsigned flags = preparation == Preparation::Kept ? SQLITE_PREPARE_PERSISTENT : 0;
  // The length is passed because a string_view need not end in a zero byte. With no tail pointer
  // asked for, SQL after the first statement in the text is ignored.
  if (sqlite3_prepare_v3(db.handle(), sql.data(), static_cast<int>(sql.size()), flags,
                         &statement_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement_);
    // With keeper_ still unset as well, the destructor only finalizes a null pointer, which does
    // nothing, and no null ever enters the kept list.
    statement_ = nullptr;
    return;
  }
  if (preparation == Preparation::Kept) keeper_ = &db;
}

Statement::~Statement() {
  // No keeper means a fresh statement or one that failed to prepare.
  if (keeper_ == nullptr) {
    sqlite3_finalize(statement_);
    return;
  }
  // A failed step answers again from reset; the statement stays usable all the same.
  sqlite3_reset(statement_);
  // A reset alone leaves the parameters bound; the next user of this text would inherit each value
  // it did not bind itself.
  sqlite3_clear_bindings(statement_);
  // One idle statement per text, however many were in use at once.
  const std::string_view sql = sqlite3_sql(statement_);
  std::vector<sqlite3_stmt*>& kept = keeper_->kept_;
  if (std::any_of(kept.begin(), kept.end(),
                  [&](sqlite3_stmt* idle) { return std::string_view(sqlite3_sql(idle)) == sql; })) {
    // Two live statements with the same text show the case: the first one dropped goes into the
    // list, the second finds its twin there and is finalized here.
    sqlite3_finalize(statement_);
    return;
  }
  kept.push_back(statement_);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may go away
// before step(). Bind before the first step: SQLite refuses to bind while a statement is running.
bool Statement::bind_text(int index, std::string_view value) {
  return sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8) == SQLITE_OK;
}

bool Statement::bind_int64(int index, std::int64_t value) {
  return sqlite3_bind_int64(statement_, index, value) == SQLITE_OK;
}

bool Statement::bind_null(int index) { return sqlite3_bind_null(statement_, index) == SQLITE_OK; }

// Anything but a row or the end is Failed, including a database still locked by another connection
// after the busy timeout.
Statement::Step Statement::step() {
  switch (sqlite3_step(statement_)) {
    case SQLITE_ROW: return Step::Row;
    case SQLITE_DONE: return Step::Done;
    default: return Step::Failed;
  }
}

bool Statement::column_is_null(int index) const {
  return sqlite3_column_type(statement_, index) == SQLITE_NULL;
}

// A NULL column reads as 0 here, so a caller that must tell the two apart asks column_is_null
// first.
std::int64_t Statement::column_int64(int index) const {
  return sqlite3_column_int64(statement_, index);
}

std::optional<std::string> Statement::column_text(int index) const {
  // The type is asked before the text is fetched, because fetching may convert the value and make
  // the type unreliable.
  if (sqlite3_column_type(statement_, index) == SQLITE_NULL) return std::nullopt;
  const auto* text = sqlite3_column_text(statement_, index);
  // An empty text may come back as a null pointer too; only a failed conversion is an error.
  if (text == nullptr) {
    if (sqlite3_errcode(sqlite3_db_handle(statement_)) == SQLITE_NOMEM) return std::nullopt;
    return std::string();
  }
  // Asked after the text, so it is the byte length of the UTF-8 form just fetched; using it keeps
  // zero bytes inside the value.
  const int size = sqlite3_column_bytes(statement_, index);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

// Read it before the next INSERT on the same connection, which replaces the value.
std::int64_t last_insert_rowid(Connection& db) { return sqlite3_last_insert_rowid(db.handle()); }

// Runs the statements in the text in order and stops at the first failure, leaving the earlier
// ones in effect unless the caller has a transaction around them.
bool execute_sql(Connection& db, const char* sql) {
  return sqlite3_exec(db.handle(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// SQLite does not nest BEGIN, so this fails when the connection is already in a transaction. open_
// then stays false, and the destructor leaves the outer transaction alone; callers must check
// is_open() before writing.
SqlTransaction::SqlTransaction(Connection& db)
    : db_(db), open_(execute_sql(db, "BEGIN IMMEDIATE")) {}

SqlTransaction::~SqlTransaction() {
  if (open_) execute_sql(db_, "ROLLBACK");
}

bool SqlTransaction::commit() {
  if (!open_) return false;
  // open_ is cleared only after a successful COMMIT, so after a failed one the destructor still
  // rolls back.
  if (execute_sql(db_, "COMMIT")) {
    open_ = false;
    return true;
  }
  return false;
}

Result<Connection> open_database(const std::filesystem::path& path) {
  // A bare file name has no parent folder to create; for a folder that already exists,
  // create_directories reports no error.
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return CoreError{"Не удалось создать папку данных лаунчера"};
  }
  const CoreError open_failed{"Не удалось открыть базу лаунчера"};
  const std::string& name = path.native();
  // c_str() would end at an inner zero byte and open a different file than the path names, and
  // SQLite expects the name in UTF-8.
  if (name.find('\0') != std::string::npos || !is_valid_utf8(name)) return open_failed;
  // The store holds the player's secrets: made 0600 before SQLite would make it readable by all,
  // and its journal files take its mode.
  if (!restrict_file_to_owner(path)) return open_failed;

  sqlite3* handle = nullptr;
  const int opened = sqlite3_open_v2(name.c_str(), &handle,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                         SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                                     nullptr);
  Connection db(handle);  // closes a handle that failed to open, too
  if (opened != SQLITE_OK) return open_failed;
  if (!execute_sql(db, "PRAGMA journal_mode = 'WAL'")) return open_failed;
  // Milliseconds: a statement that meets another connection's lock retries for up to five seconds
  // before it fails.
  if (sqlite3_busy_timeout(db.handle(), 5000) != SQLITE_OK) return open_failed;

  // One transaction, so a first start syncs the new tables to disk once instead of once each.
  if (!execute_sql(db, "BEGIN IMMEDIATE") || !execute_sql(db, kSchema) ||
      !execute_sql(db, "COMMIT")) {
    // Needed when the schema or COMMIT failed with the transaction open; when BEGIN itself failed,
    // this fails too and its answer is ignored.
    execute_sql(db, "ROLLBACK");
    return CoreError{"Не удалось подготовить базу лаунчера"};
  }
  // Moved into the result, as Connection cannot be copied; the local one is left with a null
  // handle and closes nothing.
  return db;
}

Result<void> mark_interrupted_jobs(Connection& db, const AppClock& clock) {
  // One UPDATE covers all running rows, so they share one updated_at, and having none to change is
  // still a success. Run later than start-up, it would also fail jobs that are really in progress.
  // The temporary time text outlives the call that binds it.
  if (!run_with_texts(db,
                      "UPDATE jobs SET state = 'failed', error = 'прервано', updated_at = ?1 "
                      "WHERE state = 'running'",
                      {unix_time_text(clock)})) {
    return CoreError{"Не удалось подготовить базу лаунчера"};
  }
  return {};
}

// Tells three outcomes apart: a CoreError when the read fails, an empty optional when the key has
// no row, and otherwise the stored text, which may be empty.
Result<std::optional<std::string>> read_setting(Connection& db, std::string_view key) {
  const CoreError failed{"Не удалось прочитать настройку"};
  Statement statement(db, "SELECT value FROM settings WHERE key = ?1");
  if (!statement.is_prepared() || !statement.bind_text(1, key)) return failed;
  // The key is the primary key, so there is at most one row and a single step is enough.
  switch (statement.step()) {
    case Statement::Step::Done: return std::optional<std::string>();
    case Statement::Step::Failed: return failed;
    case Statement::Step::Row: break;
  }
  auto value = statement.column_text(0);
  // The value column is NOT NULL, so an empty optional here means a failed read, not an absent
  // setting.
  if (!value) return failed;
  return value;
}

// Inserting and replacing are one statement, so no caller needs to look for the key first. Inside
// an open transaction the write is committed or undone with it.
Result<void> write_setting(Connection& db, std::string_view key, std::string_view value) {
  if (!run_with_texts(db,
                      "INSERT INTO settings (key, value) VALUES (?1, ?2) "
                      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                      {key, value})) {
    return CoreError{"Не удалось сохранить настройку"};
  }
  return {};
}

Result<std::optional<std::string>> read_nonempty_setting(Connection& db, std::string_view key) {
  auto value = read_setting(db, key);
  // Checks in turn that the read succeeded, that a row exists and that its text is empty: ""
  // becomes absent, while "0" and a read error pass through unchanged.
  if (value && *value && (*value)->empty()) return std::optional<std::string>();
  return value;
}

Result<std::optional<std::string>> read_preset_setting(Connection& db) {
  return read_nonempty_setting(db, "preset");
}

Result<void> write_log(Connection& db, const AppClock& clock, std::string_view level,
                       std::string_view message) {
  if (level != "info" && level != "warn" && level != "error") {
    return CoreError{"Некорректный уровень журнала"};
  }
  // A message that is not valid UTF-8 would be stored as a blob-like text the journal cannot
  // show; its display form keeps what is readable.
  const std::string text = to_display_text(message);
  const std::string now = unix_time_text(clock);
  // The text was made valid before this cut because cut_to_scalar_values expects valid UTF-8; a
  // message of 2500 characters keeps its first 2000. The cut is a view into text, which must live
  // until the insert has run.
  if (!run_with_texts(db, "INSERT INTO logs (level, message, created_at) VALUES (?1, ?2, ?3)",
                      {level, cut_to_scalar_values(text, kLogMessageLimit), now})) {
    return CoreError{"Не удалось записать журнал"};
  }
  return {};
}

Result<void> finish_job(Connection& db, const AppClock& clock, std::int64_t job_id,
                        std::string_view state, const std::optional<std::string>& error) {
  const CoreError failed{"Не удалось завершить задачу"};
  // Prepared by hand because the id is bound as an integer, while run_with_texts binds only texts
  // and NULL.
  Statement statement(db, "UPDATE jobs SET state = ?1, error = ?2, updated_at = ?3 WHERE id = ?4");
  const std::string now = unix_time_text(clock);
  // The && chain stops at the first failure, so nothing is bound to a statement that was not
  // prepared. No error text stores NULL, which also clears an earlier one.
  const bool bound = statement.is_prepared() && statement.bind_text(1, state) &&
                     (error ? statement.bind_text(2, *error) : statement.bind_null(2)) &&
                     statement.bind_text(3, now) && statement.bind_int64(4, job_id);
  // An id without a row also ends in Done, so success does not prove that a job was changed.
  if (!bound || statement.step() != Statement::Step::Done) return failed;
  return {};
}

// nlohmann::json finds this overload by its name and signature. The ordered type keeps the keys in
// the order they are written here, and a job without an error gets an explicit null rather than a
// missing key.
void to_json(nlohmann::ordered_json& json, const JobEntry& job) {
  json = nlohmann::ordered_json::object();
  json["id"] = job.id;
  json["kind"] = job.kind;
  json["state"] = job.state;
  json["error"] = job.error ? nlohmann::ordered_json(*job.error) : nlohmann::ordered_json(nullptr);
}

void to_json(nlohmann::ordered_json& json, const LogEntry& log) {
  json = nlohmann::ordered_json::object();
  json["id"] = log.id;
  json["level"] = log.level;
  json["message"] = log.message;
}

// Ids grow with each insert, so descending id gives the newest first without comparing the time
// texts. One unreadable row fails the whole read instead of being left out.
Result<std::vector<JobEntry>> read_recent_jobs(Connection& db) {
  const CoreError failed{"Не удалось прочитать очередь"};
  Statement statement(db, "SELECT id, kind, state, error FROM jobs ORDER BY id DESC LIMIT 20");
  if (!statement.is_prepared()) return failed;
  std::vector<JobEntry> jobs;
  for (auto step = statement.step(); step != Statement::Step::Done; step = statement.step()) {
    if (step == Statement::Step::Failed) return failed;
    JobEntry job;
    job.id = statement.column_int64(0);
    auto kind = statement.column_text(1);
    auto state = statement.column_text(2);
    if (!kind || !state) return failed;
    job.kind = std::move(*kind);
    job.state = std::move(*state);
    // column_text answers nothing both for NULL and for a failed read, so NULL is ruled out first;
    // after that, nothing can only mean failure.
    if (!statement.column_is_null(3)) {
      job.error = statement.column_text(3);
      if (!job.error) return failed;
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

Result<std::vector<LogEntry>> read_recent_logs(Connection& db) {
  const CoreError failed{"Не удалось прочитать журнал"};
  Statement statement(db, "SELECT id, level, message FROM logs ORDER BY id DESC LIMIT 20");
  if (!statement.is_prepared()) return failed;
  std::vector<LogEntry> logs;
  for (auto step = statement.step(); step != Statement::Step::Done; step = statement.step()) {
    if (step == Statement::Step::Failed) return failed;
    auto level = statement.column_text(1);
    auto message = statement.column_text(2);
    // Both columns are NOT NULL, so a missing value is a failed read and ends the whole list with
    // the error.
    if (!level || !message) return failed;
    logs.push_back(LogEntry{statement.column_int64(0), std::move(*level), std::move(*message)});
  }
  return logs;
}

std::string unix_time_text(const AppClock& clock) { return std::to_string(unix_seconds(clock)); }
