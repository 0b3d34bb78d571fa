// store.h: the launcher's SQLite store: the connection and its schema, settings rows, the journal, the end of a job and the activity reads.
// The meaning of each settings key and of the other subsystems' tables belongs to their owners.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/clock.h"

struct sqlite3;
struct sqlite3_stmt;

// One open database connection; closed when dropped, with the statements it keeps.
class Connection {
 public:
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return handle_; }

 private:
  friend class Statement;
  void finalize_kept();

  sqlite3* handle_ = nullptr;
  // Idle statements of Preparation::Kept, found again by their SQL text.
  std::vector<sqlite3_stmt*> kept_;
};

// Fresh: prepared now, finalized when dropped. Kept: for a statement run once per row of a long
// pass, where preparing it each time costs more than running it: prepared the first time the
// connection runs that text, then reused; handed back reset and unbound when dropped, so that no
// read stays open and no old value stays bound between uses.
enum class Preparation { Fresh, Kept };

// One prepared statement; parameters bound by position (1-based), columns read by index (0-based).
// Callers map a failure to their own sentence; SQLite's own message never reaches the user.
class Statement {
 public:
  Statement(Connection& db, std::string_view sql, Preparation preparation = Preparation::Fresh);
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  bool is_prepared() const { return statement_ != nullptr; }
  bool bind_text(int index, std::string_view value);
  bool bind_int64(int index, std::int64_t value);
  bool bind_null(int index);

  enum class Step { Row, Done, Failed };
  Step step();

  bool column_is_null(int index) const;
  std::int64_t column_int64(int index) const;
  // Nothing when the column is NULL or cannot be read as text.
  std::optional<std::string> column_text(int index) const;

 private:
  sqlite3_stmt* statement_ = nullptr;
  Connection* keeper_ = nullptr;  // set for a prepared Kept statement
};

// The rowid of the row the connection's last INSERT made.
std::int64_t last_insert_rowid(Connection& db);

// Runs statements that take no parameters and return no rows (BEGIN, COMMIT, ROLLBACK, DDL).
bool execute_sql(Connection& db, const char* sql);

// One write transaction, begun IMMEDIATE so that what it reads cannot change before it writes;
// rolled back when dropped before commit().
class SqlTransaction {
 public:
  explicit SqlTransaction(Connection& db);
  SqlTransaction(const SqlTransaction&) = delete;
  SqlTransaction& operator=(const SqlTransaction&) = delete;
  ~SqlTransaction();

  bool is_open() const { return open_; }
  // False when COMMIT fails; the transaction is then rolled back when dropped.
  bool commit();

 private:
  Connection& db_;
  bool open_ = false;
};

// Opens or creates the database, switches it to write-ahead logging and creates the schema.
Result<Connection> open_database(const std::filesystem::path& path);

// Only the launcher's start-up calls this, right after open_database: the jobs an earlier run
// left running become failed ("прервано"). Error: "Не удалось подготовить базу лаунчера".
Result<void> mark_interrupted_jobs(Connection& db, const AppClock& clock);


Result<std::optional<std::string>> read_setting(Connection& db, std::string_view key);
Result<void> write_setting(Connection& db, std::string_view key, std::string_view value);
// For settings that are emptied rather than deleted: an empty value counts as absent.
Result<std::optional<std::string>> read_nonempty_setting(Connection& db, std::string_view key);
Result<std::optional<std::string>> read_preset_setting(Connection& db);

// level is "info", "warn" or "error"; the message is cut to its first 2000 characters. The entry
// is dated by `clock`.
Result<void> write_log(Connection& db, const AppClock& clock, std::string_view level,
                       std::string_view message);

Result<void> finish_job(Connection& db, const AppClock& clock, std::int64_t job_id,
                        std::string_view state, const std::optional<std::string>& error);

struct JobEntry {
  std::int64_t id = 0;
  std::string kind;
  std::string state;
  std::optional<std::string> error;
};

struct LogEntry {
  std::int64_t id = 0;
  std::string level;
  std::string message;
};

void to_json(nlohmann::ordered_json& json, const JobEntry& job);
void to_json(nlohmann::ordered_json& json, const LogEntry& log);

// The 20 newest rows, newest first.
Result<std::vector<JobEntry>> read_recent_jobs(Connection& db);
Result<std::vector<LogEntry>> read_recent_logs(Connection& db);

// Whole Unix seconds in decimal, the form of every created_at and updated_at value.
std::string unix_time_text(const AppClock& clock);
