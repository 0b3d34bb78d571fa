/*
 * Checks the SQLite store: opening and its schema, settings, the journal, jobs, reuse of prepared
 * statements, and how threads take turns on one connection. Tests that need a database make it in
 * a temporary folder of their own, so rows do not leak from one test to another. Persistence is
 * checked by letting a connection close at the end of a block and opening the same path again.
 * Times come from an injected clock, which lets stored timestamps be compared exactly, and the
 * lock tests replace the clock's pause to steer two threads without sleeping. Error texts are
 * compared word for word, so a changed sentence has to be changed here too.
 */
#include "core/store/app_state.h"
#include "core/store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/peers/child_program.h"
#include "tests/test_support.h"

namespace {

// A failed assertion here returns from this helper, not from the calling test: the test is marked
// failed but goes on with its next line.
void run(Connection& db, const char* sql) { ASSERT_TRUE(execute_sql(db, sql)) << sql; }

// Names that begin with sqlite_ are left out because SQLite reserves them for its own objects,
// such as the automatic indexes behind UNIQUE constraints, and they are not part of the declared
// schema.
std::set<std::string> schema_names(Connection& db, const char* type) {
  Statement statement(db, "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
  EXPECT_TRUE(statement.is_prepared());
  EXPECT_TRUE(statement.bind_text(1, type));
  std::set<std::string> names;
  while (statement.step() == Statement::Step::Row) names.insert(*statement.column_text(0));
  return names;
}

// The columns of a job that the tests compare. `error` is nullopt for SQL NULL; the other two are
// dereferenced when read and so must not be NULL.
struct JobRow {
  std::string state;
  std::optional<std::string> error;
  std::string updated_at;
};

// A row with this id must exist: the expectations do not stop the function before the columns are
// dereferenced.
JobRow job_row(Connection& db, std::int64_t id) {
  Statement statement(db, "SELECT state, error, updated_at FROM jobs WHERE id = ?1");
  EXPECT_TRUE(statement.bind_int64(1, id));
  EXPECT_EQ(statement.step(), Statement::Step::Row);
  return JobRow{*statement.column_text(0), statement.column_text(1), *statement.column_text(2)};
}

// One such letter takes two bytes in UTF-8, so the text is 2 * count bytes long. That tells a
// limit counted in characters from one counted in bytes.
std::string cyrillic_letters(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "ж";
  return text;
}

}  // namespace

TEST(OpenDatabase, FreshPathGetsWholeSchemaAndReopenKeepsRows) {
  TempFolder folder;
  // Two folder levels that nothing here creates, so opening has to make the missing parents
  // itself.
  const auto path = folder.path() / "nested" / "data" / "launcher.db";
  {
    auto db = open_database(path);
    ASSERT_TRUE(db) << db.error().message;
    // The sets are compared whole: a table or index added to the schema, or removed from it, must
    // be changed here as well.
    EXPECT_EQ(schema_names(*db, "table"),
              (std::set<std::string>{"settings", "jobs", "logs", "mod_transactions", "mod_layers",
                                     "mod_originals", "mod_undo_root", "mod_undo", "mod_folders",
                                     "preset_items", "server_entries", "telemetry_outbox"}));
    EXPECT_EQ(schema_names(*db, "index"),
              (std::set<std::string>{"mod_layer_paths", "mod_original_path_key"}));
    ASSERT_TRUE(write_setting(*db, "theme", "light"));
    ASSERT_TRUE(write_log(*db, fixed_clock(), "info", "first"));
  }
  // The first connection closed at the end of the block above, so the theme and the log entry must
  // come from disk, and setting up the schema a second time must not have emptied the tables.
  auto db = open_database(path);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(read_setting(*db, "theme")->value_or(""), "light");
  EXPECT_EQ(count_rows(*db, "logs"), 1);

  Statement mode(*db, "PRAGMA journal_mode");
  ASSERT_EQ(mode.step(), Statement::Step::Row);
  EXPECT_EQ(mode.column_text(0), "wal");
}

// Three opens of one file: the first leaves job 1 running and job 2 pending, the second shows that
// opening changes neither state nor needs a marking call, and the third marks. The pending job
// keeps its NULL error and its old time, which shows that the update is limited by state.
TEST(MarkInterruptedJobs, FailsOnlyRunningJobsAtTheClocksTimeAndOpeningAloneMarksNothing) {
  TempFolder folder;
  const auto path = folder.path() / "launcher.db";
  {
    auto db = open_database(path);
    ASSERT_TRUE(db);
    run(*db,
        "INSERT INTO jobs (kind, state, payload, created_at, updated_at) VALUES "
        "('download', 'running', '{}', '1', '1'), ('download', 'pending', '{}', '1', '1')");
  }
  {
    auto db = open_database(path);
    ASSERT_TRUE(db);
    EXPECT_EQ(job_row(*db, 1).state, "running");
  }
  auto db = open_database(path);
  ASSERT_TRUE(db);
  ASSERT_TRUE(mark_interrupted_jobs(*db, fixed_clock()));
  const JobRow interrupted = job_row(*db, 1);
  EXPECT_EQ(interrupted.state, "failed");
  EXPECT_EQ(interrupted.error, "прервано");
  // This is the second that fixed_clock gives when called without an argument; the rows were
  // inserted with '1', so the new value must come from the clock.
  EXPECT_EQ(interrupted.updated_at, "1700000000");
  const JobRow pending = job_row(*db, 2);
  EXPECT_EQ(pending.state, "pending");
  EXPECT_EQ(pending.error, std::nullopt);
  EXPECT_EQ(pending.updated_at, "1");
}

// The first case fails while the parent folder is being made, because a plain file stands in its
// place. The other two have a usable parent and fail at opening the file itself: the byte 0xff
// cannot occur in UTF-8, and a folder is no database file.
TEST(OpenDatabase, FailuresGiveTheirSentences) {
  TempFolder folder;
  std::ofstream(folder.path() / "plain-file") << "x";
  std::filesystem::create_directories(folder.path() / "a-folder");
  const struct {
    const char* name;
    std::filesystem::path path;
    std::string error;
  } kCases[] = {
      {"parent is a file", folder.path() / "plain-file" / "launcher.db",
       "Не удалось создать папку данных лаунчера"},
      {"name not UTF-8", folder.path() / "bad\xff.db", "Не удалось открыть базу лаунчера"},
      {"path is a folder", folder.path() / "a-folder", "Не удалось открыть базу лаунчера"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto db = open_database(c.path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message, c.error);
  }
}

// A second connection of this process, opened and closed while the first stays open, must keep
// the process's hold on the file: another process that writes and closes then leaves the log
// alone, and what the first connection writes afterwards reaches every later connection.
TEST(OpenDatabase, ASecondConnectionKeepsTheHoldAnotherProcessRespects) {
  TempFolder folder;
  const auto path = folder.path() / "launcher.db";
  {
    auto first = open_database(path);
    ASSERT_TRUE(first);
    // The returned connection is a temporary, destroyed at the end of this statement. It therefore
    // opens and closes while `first` stays open, which is the moment the process's hold on the
    // file could be lost.
    ASSERT_TRUE(open_database(path));
    // A separate process is needed because connections within one process do not meet each other's
    // file locks as strangers do. The `.timeout 5000` lets it wait up to five seconds for a lock
    // instead of failing at once, well inside the twenty seconds given to the whole run.
    const ProgramRun other =
        run_program({"sqlite3", "-cmd", ".timeout 5000", path.string(),
                     "INSERT INTO settings (key, value) VALUES ('other', 'process')"},
                    std::chrono::seconds(20));
    ASSERT_TRUE(other.finished);
    ASSERT_EQ(other.exit_code, 0);
    ASSERT_TRUE(write_setting(*first, "first", "after"));
    auto second = open_database(path);
    ASSERT_TRUE(second);
    const auto seen = read_setting(*second, "first");
    ASSERT_TRUE(seen) << seen.error().message;
    EXPECT_EQ(*seen, "after");
  }
  // `first` and `second` are both closed by now, so the rows of both processes must have survived
  // the last close as well.
  auto reopened = open_database(path);
  ASSERT_TRUE(reopened);
  for (const auto& [key, value] : {std::pair{"other", "process"}, std::pair{"first", "after"}}) {
    const auto read = read_setting(*reopened, key);
    ASSERT_TRUE(read) << key << ": " << read.error().message;
    EXPECT_EQ(*read, value) << key;
  }
}

// A kept statement is the same prepared statement each time: handed back reset and unbound, it
// must neither answer with the last use's value nor hold the read it stopped in, which would keep
// this connection on the old snapshot while another writes.
TEST(Statement, AKeptStatementStartsEachUseAfresh) {
  TempFolder folder;
  auto db = open_database(folder.path() / "launcher.db");
  auto other = open_database(folder.path() / "launcher.db");
  ASSERT_TRUE(db && other);
  // The query answers whatever is bound to it, and an unbound parameter reads as NULL, so a
  // binding left over from an earlier use would show up directly in the result.
  constexpr const char* kEcho = "SELECT ?1";
  const auto echo = [&](std::optional<std::string_view> value) {
    Statement statement(*db, kEcho, Preparation::Kept);
    EXPECT_TRUE(statement.is_prepared());
    if (value) {
      EXPECT_TRUE(statement.bind_text(1, *value));
    }
    EXPECT_EQ(statement.step(), Statement::Step::Row);
    return statement.column_text(0);
  };
  EXPECT_EQ(echo("first"), "first");
  // Nothing is bound this time: getting "first" back would mean that the previous binding
  // survived.
  EXPECT_EQ(echo(std::nullopt), std::nullopt);
  {
    // The same text twice at once: each its own statement and binding.
    Statement outer(*db, kEcho, Preparation::Kept);
    ASSERT_TRUE(outer.bind_text(1, "outer"));
    // This use runs between the binding and the step of `outer`. If both shared one prepared
    // statement, `outer` would lose its own value and could not answer "outer" below.
    EXPECT_EQ(echo("inner"), "inner");
    ASSERT_EQ(outer.step(), Statement::Step::Row);
    EXPECT_EQ(outer.column_text(0), "outer");
  }
  EXPECT_EQ(echo("again"), "again");

  ASSERT_TRUE(write_setting(*db, "a", "1"));
  ASSERT_TRUE(write_setting(*db, "b", "2"));
  constexpr const char* kKeys = "SELECT key FROM settings ORDER BY key";
  {
    // Given up after the first of two rows, before step has reported Done, so the read stays open
    // unless handing the statement back resets it.
    Statement stopped(*db, kKeys, Preparation::Kept);
    ASSERT_EQ(stopped.step(), Statement::Step::Row);
  }
  // Committed through the second connection. A read still held since `stopped` would pin `db` to
  // the snapshot before this write, and the list below would lack "c".
  ASSERT_TRUE(write_setting(*other, "c", "3"));
  Statement keys(*db, kKeys, Preparation::Kept);
  std::vector<std::string> seen;
  while (keys.step() == Statement::Step::Row) seen.push_back(*keys.column_text(0));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
}

// read_setting tells a key never written (nullopt) from one stored empty (""), while
// read_preset_setting answers nullopt for both, so an empty preset counts as no preset.
TEST(Settings, AbsentEmptyAndReplacedValues) {
  TempFolder folder;
  auto db = open_database(folder.path() / "launcher.db");
  ASSERT_TRUE(db);
  EXPECT_EQ(*read_setting(*db, "never_written"), std::nullopt);
  EXPECT_EQ(*read_preset_setting(*db), std::nullopt);

  ASSERT_TRUE(write_setting(*db, "preset", ""));
  EXPECT_EQ(*read_setting(*db, "preset"), "");
  EXPECT_EQ(*read_preset_setting(*db), std::nullopt);

  ASSERT_TRUE(write_setting(*db, "preset", "alpha"));
  ASSERT_TRUE(write_setting(*db, "preset", "beta-2"));
  EXPECT_EQ(*read_preset_setting(*db), "beta-2");
  // Three writes to the same key leave one row: a write replaces the value instead of adding a
  // row.
  EXPECT_EQ(count_rows(*db, "settings"), 1);

  // Keys and values are bound, never spliced into the statement.
  ASSERT_TRUE(write_setting(*db, "x'); DROP TABLE settings; --", "v"));
  EXPECT_EQ(*read_setting(*db, "x'); DROP TABLE settings; --"), "v");
}

// Levels are matched exactly, so "Info" is refused although "info" is accepted. The length limit
// cuts without an error: 2000 letters are stored whole, while 2500 are stored as the first 2000.
TEST(Journal, LevelsAreExactAndMessagesCutAt2000Characters) {
  TempFolder folder;
  auto db = open_database(folder.path() / "launcher.db");
  ASSERT_TRUE(db);
  const struct {
    const char* level;
    std::string message;
    // Empty when the write is expected to succeed; `stored` is compared just in that case.
    std::string error;
    std::string stored;
  } kCases[] = {
      {"info", "готово", "", "готово"},
      {"warn", cyrillic_letters(2000), "", cyrillic_letters(2000)},
      {"error", cyrillic_letters(2500), "", cyrillic_letters(2000)},
      {"debug", "x", "Некорректный уровень журнала", ""},
      {"Info", "x", "Некорректный уровень журнала", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.level);
    // Taken anew for each case because the cases share one table, and a refused entry must leave
    // the count as it was.
    const auto before = count_rows(*db, "logs");
    auto written = write_log(*db, fixed_clock(), c.level, c.message);
    if (!c.error.empty()) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().message, c.error);
      EXPECT_EQ(count_rows(*db, "logs"), before);
      continue;
    }
    ASSERT_TRUE(written);
    auto logs = read_recent_logs(*db);
    ASSERT_TRUE(logs);
    // The newest entry comes first, so the front is the one just written.
    EXPECT_EQ(logs->front().level, c.level);
    EXPECT_EQ(logs->front().message, c.stored);
  }
  // Keeps the cases above meaningful: 2000 letters are 4000 bytes, so a limit of 2000 bytes would
  // have cut the text that must stay whole.
  EXPECT_EQ(cyrillic_letters(2000).size(), 4000u);
}

// With 25 jobs and 25 entries, the newest twenty are ids 25 down to 6, since 25 - 20 + 1 = 6.
TEST(Activity, NewestTwentyFirstWithNullErrors) {
  TempFolder folder;
  auto db = open_database(folder.path() / "launcher.db");
  ASSERT_TRUE(db);
  for (int i = 1; i <= 25; ++i) {
    run(*db,
        "INSERT INTO jobs (kind, state, payload, created_at, updated_at) "
        "VALUES ('download', 'pending', '{}', '1', '1')");
    ASSERT_TRUE(write_log(*db, fixed_clock(), "info", "entry " + std::to_string(i)));
  }
  ASSERT_TRUE(finish_job(*db, fixed_clock(), 25, "failed", std::string("нет сети")));
  ASSERT_TRUE(finish_job(*db, fixed_clock(), 24, "done", std::nullopt));
  // No job has this id, and finishing it still reports success.
  ASSERT_TRUE(finish_job(*db, fixed_clock(), 999, "done", std::nullopt));

  auto jobs = read_recent_jobs(*db);
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 20u);
  EXPECT_EQ(jobs->front().id, 25);
  EXPECT_EQ(jobs->back().id, 6);
  // Compared as text, which also pins the order of the members and that a missing error is written
  // as null rather than left out.
  EXPECT_EQ(nlohmann::ordered_json((*jobs)[0]).dump(),
            R"({"id":25,"kind":"download","state":"failed","error":"нет сети"})");
  EXPECT_EQ(nlohmann::ordered_json((*jobs)[1]).dump(),
            R"({"id":24,"kind":"download","state":"done","error":null})");

  auto logs = read_recent_logs(*db);
  ASSERT_TRUE(logs);
  ASSERT_EQ(logs->size(), 20u);
  EXPECT_EQ(nlohmann::ordered_json(logs->front()).dump(),
            R"({"id":25,"level":"info","message":"entry 25"})");
  EXPECT_EQ(logs->back().id, 6);
}

// What lock_database did on the caller's thread while the test held the connection.
struct LockAttempt {
  // One duration for each failed try, in order, so the size is also the number of failed tries.
  std::vector<std::chrono::milliseconds> pauses;
  std::string error;  // empty when the caller got the connection
  // Set when a setting was written through the guard, which shows that the connection handed over
  // is usable.
  bool wrote = false;
};

// Holds a fresh state's connection on this thread while another thread calls lock_database; the
// pause after the `release_after`-th failed try (0: never) waits until the hold has ended.
LockAttempt attempt_lock_while_held(std::size_t release_after) {
  TempFolder folder;
  auto owned_state = make_state(folder.path());
  AppState& state = *owned_state;
  LockAttempt attempt;
  // Two signals in opposite directions: this one goes from the caller's pause to the holding
  // thread, and `released` goes back once the mutex is free.
  std::promise<void> asked_to_release;
  std::promise<void> released;
  std::shared_future<void> released_future = released.get_future().share();
  // Records the pause and returns at once instead of sleeping. In the chosen pause it blocks until
  // the mutex has been unlocked, so the outcome of the next try does not depend on thread timing.
  state.environment.clock.pause = [&](std::chrono::milliseconds pause) {
    attempt.pauses.push_back(pause);
    // The size is at least 1 after the push above, so 0 never matches and the hold is never given
    // up.
    if (attempt.pauses.size() == release_after) {
      asked_to_release.set_value();
      released_future.wait();
    }
  };
  // Taken before the other thread starts, so that thread's first try is certain to fail.
  std::unique_lock<std::mutex> held(state.db_mutex);
  std::thread caller([&] {
    auto guard = lock_database(state);
    if (!guard) {
      attempt.error = guard.error().message;
      return;
    }
    attempt.wrote = static_cast<bool>(write_setting(guard->db(), "k", "v"));
  });
  // Nobody will ask for a release in this case, and waiting for the request below would never end.
  // The mutex stays held until the caller has given up and been joined.
  if (release_after == 0) {
    caller.join();
    return attempt;
  }
  asked_to_release.get_future().wait();
  // The unlock must come before the signal: the other way round, the caller could leave its pause
  // and try again while the mutex was still held.
  held.unlock();
  released.set_value();
  // The caller's thread fills in `attempt`, so it may be read here only after the join.
  caller.join();
  return attempt;
}

// The mutex is never released here, so the caller asks for eight pauses of 15 ms, 120 ms in all,
// before it reports the store as busy.
TEST(LockDatabase, BusyAfterEightTriesEachFollowedByAPause) {
  const LockAttempt attempt = attempt_lock_while_held(0);
  EXPECT_EQ(attempt.error, "База лаунчера занята");
  EXPECT_EQ(attempt.pauses,
            std::vector<std::chrono::milliseconds>(8, std::chrono::milliseconds(15)));
  EXPECT_FALSE(attempt.wrote);
}

// A release during pause n lets try n + 1 succeed, so n pauses are recorded. Pause 7 is the last
// one that helps, because the eighth try follows it.
TEST(LockDatabase, HandedOverAtTheFirstTryAfterTheHolderLetsGo) {
  for (const std::size_t release_after : {1u, 7u, 8u}) {
    SCOPED_TRACE(release_after);
    const LockAttempt attempt = attempt_lock_while_held(release_after);
    if (release_after == 8) {
      // The eighth pause is the last: letting go during it comes too late.
      EXPECT_EQ(attempt.error, "База лаунчера занята");
    } else {
      EXPECT_EQ(attempt.error, "");
      EXPECT_TRUE(attempt.wrote);
    }
    EXPECT_EQ(attempt.pauses.size(), release_after);
  }
}

// Both ways of taking the connection are run against the same leftover, since either may be the
// next to follow a failed holder.
TEST(LockDatabase, TransactionLeftOpenByFailedHolderIsRolledBack) {
  const struct {
    const char* name;
    DatabaseGuard (*enter)(AppState&);
  } kWaysIn[] = {
      {"lock_database", [](AppState& state) { return std::move(*lock_database(state)); }},
      {"wait_for_database", wait_for_database},
  };
  for (const auto& way : kWaysIn) {
    SCOPED_TRACE(way.name);
    TempFolder folder;
    auto state = make_state(folder.path());
    std::thread failing_holder([&] {
      try {
        auto guard = lock_database(*state);
        ASSERT_TRUE(guard);
        ASSERT_TRUE(execute_sql(guard->db(), "BEGIN IMMEDIATE"));
        ASSERT_TRUE(write_setting(guard->db(), "half_written", "1"));
        // The exception destroys the guard while the transaction is open: the holder itself
        // neither commits nor rolls back.
        throw std::runtime_error("holder failed");
      } catch (const std::runtime_error&) {
      }
    });
    failing_holder.join();

    const DatabaseGuard guard = way.enter(*state);
    // Read through the same connection, which would see its own uncommitted row if the transaction
    // were still open; nullopt therefore shows that it was rolled back.
    EXPECT_EQ(*read_setting(guard.db(), "half_written"), std::nullopt);
    ASSERT_TRUE(write_setting(guard.db(), "after", "1"));
    // Autocommit again: the write is visible to a second connection.
    auto second = open_database(folder.path() / "launcher.db");
    ASSERT_TRUE(second);
    EXPECT_EQ(*read_setting(*second, "after"), "1");
  }
}

// The 999 ms are dropped rather than rounded up to the next second, and a time five seconds before
// the epoch gives "0" instead of a negative number.
TEST(UnixTimeText, WholeSecondsOfTheClockRoundedDown) {
  using std::chrono::milliseconds;
  const struct {
    const char* name;
    milliseconds since_epoch;
    std::string text;
  } kCases[] = {
      {"whole second", milliseconds(1700000000000), "1700000000"},
      {"fraction dropped", milliseconds(1700000000999), "1700000000"},
      {"before 1970", milliseconds(-5000), "0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::chrono::system_clock::time_point time{c.since_epoch};
    EXPECT_EQ(unix_time_text(AppClock{[time] { return time; }, {}}), c.text);
  }
}

// The two clocks are one second apart, so each stored time can be traced to the call that wrote
// it.
TEST(Journal, EntriesAndFinishedJobsAreDatedByTheGivenClock) {
  TempFolder folder;
  auto db = open_database(folder.path() / "launcher.db");
  ASSERT_TRUE(db);
  run(*db,
      "INSERT INTO jobs (kind, state, payload, created_at, updated_at) "
      "VALUES ('download', 'running', '{}', '1', '1')");
  ASSERT_TRUE(write_log(*db, fixed_clock(1234567890), "info", "x"));
  ASSERT_TRUE(finish_job(*db, fixed_clock(1234567891), 1, "done", std::nullopt));
  Statement log(*db, "SELECT created_at FROM logs");
  ASSERT_EQ(log.step(), Statement::Step::Row);
  EXPECT_EQ(log.column_text(0), "1234567890");
  EXPECT_EQ(job_row(*db, 1).updated_at, "1234567891");
}
