// store.h: the launcher's SQLite store: the connection and its schema, the shared connection of
// AppState and its lock, settings rows, the journal, the end of a job and the activity reads.
// The meaning of each settings key and of the other subsystems' tables belongs to their owners.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/clock.h"

struct sqlite3;
struct sqlite3_stmt;

// One open database connection; closed when dropped.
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
  sqlite3* handle_ = nullptr;
};

// One prepared statement; parameters bound by position (1-based), columns read by index (0-based).
// Callers map a failure to their own sentence; SQLite's own message never reaches the user.
class Statement {
 public:
  Statement(Connection& db, std::string_view sql);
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

// What start-up read from the process and its environment, once, and the clock everything runs
// by. Nothing below start-up reads HOME, XDG_*, /proc/self, ORVANIX_* or the system clock itself.
struct AppEnvironment {
  // The one folder a sandbox run may open ("--game=" or ORVANIX_GAME); empty outside a sandbox.
  std::filesystem::path sandbox_game_dir;
  // The player's registry file; empty when the session names no config folder.
  std::filesystem::path registry_file;
  // The key that protects the player's stored secrets; empty as the registry file is.
  std::filesystem::path protection_key_file;
  // Where the process list is read.
  std::filesystem::path proc_root;
  // The running program's folder; empty when it cannot be told.
  std::filesystem::path program_dir;
  // The site origin of this build, with a test build's ORVANIX_ORIGIN applied.
  std::string site_origin;
  // The site origin as built, with a test build's ORVANIX_BUILTIN_ORIGIN applied: what asks the
  // built-in site whatever origin the store names.
  std::string builtin_site_origin;
  // The official update server's origin, with a test build's ORVANIX_UPDATE_ORIGIN applied.
  std::string update_origin;
  AppClock clock;
  // The player's home folder, where a Linux Steam keeps its files; empty when it cannot be told.
  std::filesystem::path home_dir;
  // The desktop shell's own data folder, named after the application identifier; empty when the
  // session names no data folder.
  std::filesystem::path shell_data_dir;
  // The player's desktop, where an edition's setup leaves its shortcut; empty when unknown.
  std::filesystem::path desktop_dir{};
  // The running program itself, as a shortcut's Exec names it; empty when it cannot be told.
  std::filesystem::path program_file{};
};

// Built once at start-up and never changed; its connection is reached only through lock_database.
struct AppState {
  std::filesystem::path db_path;
  std::filesystem::path downloads_dir;
  std::filesystem::path backup_dir;
  std::filesystem::path data_dir;
  AppEnvironment environment;
  Connection db;
  std::mutex db_mutex;
};

// Sole use of AppState's connection until dropped.
class DatabaseGuard {
 public:
  explicit DatabaseGuard(AppState& state, std::unique_lock<std::mutex> lock)
      : state_(&state), lock_(std::move(lock)) {}
  Connection& db() const { return state_->db; }

 private:
  AppState* state_;
  std::unique_lock<std::mutex> lock_;
};

// Eight tries, each failed one followed by a pause of 15 ms on the state's clock, then
// "База лаунчера занята". A transaction that an earlier holder left
// open (it failed while holding the lock) is rolled back before the connection is handed out.
Result<DatabaseGuard> lock_database(AppState& state);
// The background worker's way in: waits as long as the holder takes, then hands the connection
// out as lock_database does.
DatabaseGuard wait_for_database(AppState& state);

// `step`(connection) under lock_database, the store let go before the answer is used, so that a
// site or network exchange that follows never runs with the store held. `step` answers a Result.
template <class Step>
auto with_database(AppState& state, Step&& step) -> decltype(step(state.db)) {
  auto guard = lock_database(state);
  if (!guard) return guard.error();
  return step(guard->db());
}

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
