/*
 * Tests the background worker at two levels: count_play_time alone, with a made-up process list
 * and times given by hand, and run_worker_tick, which runs stored jobs, counts play time and
 * flushes telemetry. PlayTime and Jobs each own a store in a temporary folder, and the tests read
 * settings, job rows and downloaded files back to check the result. Ticks are called directly with
 * a steady time the test advances, so nothing waits for real seconds. The tracker or worker state
 * carries what one tick learned to the next, so the order of ticks matters.
 */
#include "core/launcher/background_worker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/site/site_session.h"
#include "core/store/app_state.h"
#include "core/store/telemetry.h"
#include "tests/peers/file_server_peer.h"
#include "tests/peers/mock_site.h"
#include "tests/peers/private_network.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Before main, while the process has one thread: every thread started later shares it.
[[maybe_unused]] const bool kInPrivateNetwork = enter_private_network();

constexpr std::int64_t kDay = 86400;
constexpr std::uint64_t kToday = 19800;  // some day in 2024
// 1710763200, the middle of the day, so a few seconds of play cannot cross into another day.
constexpr std::int64_t kNoon = static_cast<std::int64_t>(kToday) * kDay + kDay / 2;

// A store and a process list in which the game can be started and stopped.
struct PlayTime {
  TempFolder folder;
  fs::path proc = folder.path() / "proc";
  std::unique_ptr<AppState> state;
  PlayTimeTracker tracker;
  std::chrono::steady_clock::time_point start =
      std::chrono::steady_clock::time_point() + std::chrono::hours(1);

  PlayTime() {
    state = make_state(folder.path());
    fs::create_directories(proc);
  }

  // A running game is a folder named by its process id, holding comm and stat files laid out as
  // under /proc; removing the folder stops the game.
  void game_runs(bool running) {
    const fs::path process = proc / "4242";
    if (!running) {
      fs::remove_all(process);
      return;
    }
    fs::create_directories(process);
    std::ofstream(process / "comm") << "cstrike.exe\n";
    std::ofstream(process / "stat") << "4242 (cstrike.exe) S 1 4242 0";
  }

  // Two clocks go in: the steady one measures the time between ticks, the Unix one chooses the day
  // it is credited to.
  void tick(milliseconds since_start, std::int64_t unix_seconds = kNoon) {
    count_play_time(*state, tracker, proc, start + since_start, unix_seconds);
  }

  std::optional<std::string> setting(const char* key) {
    auto value = read_setting(state->db, key);
    EXPECT_TRUE(value);
    return value ? *value : std::nullopt;
  }

  void store(const char* key, const std::string& value) {
    ASSERT_TRUE(write_setting(state->db, key, value));
  }
};

// One item of the stored day list, such as 19800:2 for two seconds on day 19800.
std::string day_item(std::uint64_t day, std::uint64_t seconds) {
  return std::to_string(day) + ":" + std::to_string(seconds);
}

}  // namespace

TEST(CountPlayTime, AddsWholeSecondsBetweenTicksThatSeeTheGame) {
  PlayTime p;
  p.tick(milliseconds(0));
  EXPECT_EQ(p.setting("playtime_seconds"), std::nullopt) << "the game is not running";

  p.game_runs(true);
  p.tick(milliseconds(1000));
  EXPECT_EQ(p.setting("playtime_seconds"), std::nullopt)
      << "the first tick that sees it adds nothing";
  p.tick(milliseconds(3700));
  EXPECT_EQ(p.setting("playtime_seconds"), "2");
  EXPECT_EQ(p.setting("playtime_days"), day_item(kToday, 2));
  p.tick(milliseconds(6000));  // 2.3 s: the fraction is dropped, not carried
  EXPECT_EQ(p.setting("playtime_seconds"), "4");
  p.tick(milliseconds(31000));  // a late tick counts 10 s at most
  // 4 + 10: of the 25 s since the last tick, 10 count.
  EXPECT_EQ(p.setting("playtime_seconds"), "14");
  p.tick(milliseconds(29000));  // the clock went back: nothing
  p.tick(milliseconds(29500));  // less than a second: nothing
  EXPECT_EQ(p.setting("playtime_seconds"), "14");

  p.game_runs(false);
  // This tick sees no game and ends the run, so the one at 35000 only starts a new run and the one
  // at 37000 adds 2: 14 + 2 = 16.
  p.tick(milliseconds(33000));
  p.game_runs(true);
  p.tick(milliseconds(35000));
  EXPECT_EQ(p.setting("playtime_seconds"), "14") << "counting starts over after a gap";
  p.tick(milliseconds(37000));
  EXPECT_EQ(p.setting("playtime_seconds"), "16");
  EXPECT_EQ(p.setting("playtime_days"), day_item(kToday, 16));
}

TEST(CountPlayTime, ProcessListThatCannotBeReadCountsAsNotRunning) {
  PlayTime p;
  p.game_runs(true);
  p.tick(milliseconds(0));
  const fs::path proc = p.proc;
  p.proc = p.folder.path() / "missing";
  // Had the failed read merely been skipped, the tick at 4000 would add 4 s. It counts as a stop
  // instead, so counting restarts at 4000 and the tick at 6000 adds the first 2.
  p.tick(milliseconds(2000));
  p.proc = proc;
  p.tick(milliseconds(4000));
  EXPECT_EQ(p.setting("playtime_seconds"), std::nullopt);
  p.tick(milliseconds(6000));
  EXPECT_EQ(p.setting("playtime_seconds"), "2");
}

TEST(CountPlayTime, StoredTotalIsReadLeniently) {
  const std::string max = "18446744073709551615";
  // Each case plays 2 s on top of the stored text. One leading plus is accepted; text that is no
  // plain number, or is 2^64 and so one too large for 64 bits, counts as 0 and gives 2. Near the
  // maximum the sum stops there instead of wrapping.
  const struct {
    const char* stored;
    std::string after;
  } kCases[] = {
      {"40", "42"},
      {"+40", "42"},
      {"letters", "2"},
      {"", "2"},
      {" 40", "2"},
      {"-40", "2"},
      {"++40", "2"},
      {"18446744073709551616", "2"},
      {"18446744073709551615", max},
      {"18446744073709551614", max},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    PlayTime p;
    p.store("playtime_seconds", c.stored);
    p.game_runs(true);
    p.tick(milliseconds(0));
    p.tick(milliseconds(2000));
    EXPECT_EQ(p.setting("playtime_seconds"), c.after);
  }
}

TEST(CountPlayTime, DayListKeepsTheLastTwoWeeksInItsOrder) {
  // Also used as a day number below, where adding 14 to it would wrap around and make that day
  // look long past.
  const std::string max = "18446744073709551615";
  // The list spans 14 days with today: day 19787 stays, day 19786 goes. An item for today grows
  // where it stands, 5 to 7, and a second one is left alone; without one, today is appended, even
  // behind a later day. Items are written back in plain form, so 19799:+3 becomes 19799:3.
  const struct {
    const char* name;
    std::string stored;
    std::int64_t unix_seconds;
    std::string after;
  } kCases[] = {
      {"two weeks ago drops out, today goes last",
       day_item(kToday - 14, 100) + "," + day_item(kToday - 4, 50), kNoon,
       day_item(kToday - 4, 50) + "," + day_item(kToday, 2)},
      {"thirteen days ago stays", day_item(kToday - 13, 1), kNoon,
       day_item(kToday - 13, 1) + "," + day_item(kToday, 2)},
      {"the first item of today grows",
       day_item(kToday, 5) + "," + day_item(kToday - 1, 7) + "," + day_item(kToday, 9), kNoon,
       day_item(kToday, 7) + "," + day_item(kToday - 1, 7) + "," + day_item(kToday, 9)},
      {"unreadable items are left out, later days kept",
       "x:1," + std::to_string(kToday - 1) + ":+3,:4,5:,7," + day_item(kToday + 3, 1), kNoon,
       day_item(kToday - 1, 3) + "," + day_item(kToday + 3, 1) + "," + day_item(kToday, 2)},
      {"UTC midnight starts a new day", day_item(kToday, 5),
       static_cast<std::int64_t>(kToday + 1) * kDay,
       day_item(kToday, 5) + "," + day_item(kToday + 1, 2)},
      {"a day's seconds saturate", std::to_string(kToday) + ":" + max, kNoon,
       std::to_string(kToday) + ":" + max},
      {"the last day there is never drops out", max + ":1", kNoon,
       max + ":1," + day_item(kToday, 2)},
      {"a clock before 1970 counts as day 0", "", -5, day_item(0, 2)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PlayTime p;
    p.store("playtime_days", c.stored);
    p.game_runs(true);
    p.tick(milliseconds(0), c.unix_seconds);
    // Only the steady time moves between the ticks, so the 2 s belong to one day: second 19801 *
    // 86400 already counts for day 19801, and -5 for day 0.
    p.tick(milliseconds(2000), c.unix_seconds);
    EXPECT_EQ(p.setting("playtime_days"), c.after);
  }
}

TEST(CountPlayTime, TotalThatCannotBeStoredLeavesTheDaysAlone) {
  PlayTime p;
  p.store("playtime_days", day_item(kToday, 5));
  // Refuses the total's row alone and leaves other keys writable, so a list that stays at 5 was
  // left alone on purpose, not stopped by a second failed write. The days thus cannot run ahead of
  // the total.
  ASSERT_TRUE(execute_sql(p.state->db,
                          "CREATE TRIGGER refuse_total BEFORE INSERT ON settings "
                          "WHEN NEW.key = 'playtime_seconds' "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  p.game_runs(true);
  p.tick(milliseconds(0));
  p.tick(milliseconds(2000));
  EXPECT_EQ(p.setting("playtime_seconds"), std::nullopt);
  EXPECT_EQ(p.setting("playtime_days"), day_item(kToday, 5));
}

namespace {

// A store with jobs, ticked with the game not running.
struct Jobs {
  TempFolder folder;
  std::unique_ptr<AppState> state = make_state(folder.path());
  WorkerState worker;
  std::chrono::steady_clock::time_point now{};
  // Runs inside each pause the downloader takes between attempts.
  std::function<void()> during_pause = [] {};

  Jobs() {
    // Replaces the real wait between attempts, so retries cost no time. during_pause is looked up
    // at each call, so a test may set it later; the captured pointer means this object must not be
    // moved.
    state->environment.clock.pause = [this](milliseconds) { during_pause(); };
  }

  std::int64_t add(const std::string& kind, const std::string& payload,
                   const char* state_text = "pending") {
    // The row is written directly, so a test can store kinds, payloads and states that are
    // malformed or already past pending.
    Statement insert(state->db, "INSERT INTO jobs (kind, state, payload, created_at, updated_at) "
                                "VALUES (?1, ?2, ?3, '0', '0') RETURNING id");
    EXPECT_TRUE(insert.bind_text(1, kind) && insert.bind_text(2, state_text) &&
                insert.bind_text(3, payload));
    EXPECT_EQ(insert.step(), Statement::Step::Row);
    return insert.column_int64(0);
  }

  void tick() {
    // Time moves before the tick, so consecutive ticks are 2 s apart, which is also the play time
    // one tick adds.
    now += seconds(2);
    run_worker_tick(*state, worker, now);
  }

  // "state" or "state: error".
  std::string job(std::int64_t id) {
    Statement select(state->db, "SELECT state, error FROM jobs WHERE id = ?1");
    EXPECT_TRUE(select.bind_int64(1, id));
    if (select.step() != Statement::Step::Row) return "(no row)";
    const auto error = select.column_text(1);
    return *select.column_text(0) + (error ? ": " + *error : "");
  }
};

// The texts go in without escaping, and sha256_member must bring its own leading comma:
// ,"sha256":5 gives {"url":"u","destination":"d","sha256":5}.
std::string download(const std::string& url, const std::string& destination,
                     const std::string& sha256_member = "") {
  return R"({"url":")" + url + R"(","destination":")" + destination + "\"" + sha256_member + "}";
}

}  // namespace

TEST(WorkerJobs, EachTickRunsTheOldestPendingJobToItsEnd) {
  FileServerPeer server({.file = "payload"});
  // Has the length of a SHA-256 in hex, so the job gets as far as the comparison and fails there.
  const std::string wrong_digest = R"(,"sha256":")" + std::string(64, '0') + "\"";
  const struct {
    const char* name;
    std::string kind;
    std::string payload;
    std::string ends;
  } kCases[] = {
      {"downloaded", "download", download(server.url("/f"), "a/one.bin"), "done"},
      {"a digest that is no text is no digest", "download",
       download(server.url("/f"), "two.bin", R"(,"sha256":5)"), "done"},
      {"wrong digest", "download", download(server.url("/f"), "three.bin", wrong_digest),
       "failed: Контрольная сумма файла не совпала"},
      {"other kind", "upload", download(server.url("/f"), "x.bin"), "failed: Неизвестная задача"},
      {"kind in another case", "Download", download(server.url("/f"), "x.bin"),
       "failed: Неизвестная задача"},
      {"no destination", "download", R"({"url":")" + server.url("/f") + "\"}",
       "failed: Повреждённая задача"},
      {"destination not text", "download", R"({"url":"http://127.0.0.1/f","destination":1})",
       "failed: Повреждённая задача"},
      {"payload not JSON", "download", "{url}", "failed: Повреждённая задача"},
      {"payload not an object", "download", "[]", "failed: Повреждённая задача"},
      {"address refused", "download", download("ftp://127.0.0.1/f", "x.bin"),
       "failed: Разрешены только HTTPS и локальный HTTP"},
      {"outside the downloads folder", "download", download(server.url("/f"), "../x.bin"),
       "failed: Путь загрузки выходит за пределы папки лаунчера"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Jobs j;
    const std::int64_t first = j.add(c.kind, c.payload);
    // An unknown kind needs no server; its turn on the second tick shows that a failed first job
    // does not block the queue.
    const std::int64_t second = j.add("upload", "{}");
    j.tick();
    EXPECT_EQ(j.job(first), c.ends);
    EXPECT_EQ(j.job(second), "pending") << "one job per tick";
    j.tick();
    EXPECT_EQ(j.job(second), "failed: Неизвестная задача");
  }
}

TEST(WorkerJobs, DownloadLandsBelowTheDownloadsFolderAndOnlyPendingJobsRun) {
  FileServerPeer server({.file = "payload"});
  Jobs j;
  const std::int64_t running = j.add("download", download(server.url("/f"), "r.bin"), "running");
  const std::int64_t done = j.add("download", download(server.url("/f"), "d.bin"), "done");
  const std::int64_t pending = j.add("download", download(server.url("/f"), "sub/p.bin"));
  j.tick();
  EXPECT_EQ(j.job(running), "running");
  EXPECT_EQ(j.job(done), "done");
  EXPECT_EQ(j.job(pending), "done");
  std::ifstream file(j.state->downloads_dir / "sub" / "p.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "payload");
  EXPECT_FALSE(fs::exists(j.state->downloads_dir / "r.bin"));
}

TEST(WorkerJobs, StoreIsFreeWhileTheDownloadRuns) {
  // The first answer is a busy server, so the downloader pauses before its second attempt.
  FileServerPeer server({.file = "payload", .script = {ScriptedAnswer{503}}});
  Jobs j;
  const std::int64_t id = j.add("download", download(server.url("/f"), "f.bin"));
  std::vector<std::string> seen_during_download;
  // Runs between the 503 and the second attempt, in the middle of the job. The job is read under
  // db_mutex, so the recorded text shows both that the store is free and which state is already
  // written.
  j.during_pause = [&] {
    std::unique_lock<std::mutex> lock(j.state->db_mutex, std::try_to_lock);
    seen_during_download.push_back(lock.owns_lock() ? j.job(id) : "store held");
  };
  j.tick();
  // One entry, since one busy answer causes one pause; running was therefore stored before the
  // transfer finished.
  EXPECT_EQ(seen_during_download, std::vector<std::string>{"running"});
  EXPECT_EQ(j.job(id), "done");
}

TEST(WorkerTick, FlushesTheOutboxOnEveryFifteenthTick) {
  MockSite site;
  Jobs j;
  Connection& db = j.state->db;
  // Consent, origin, credentials and an event are in place before the first tick, so the silence
  // through tick 14 comes from the tick count and not from something missing.
  ASSERT_TRUE(write_setting(db, "telemetry_consent", "1"));
  ASSERT_TRUE(write_setting(db, "origin", site.origin()));
  ASSERT_TRUE(store_installation_credentials(db, j.state->environment,
                                             "0f8fad5b-d9cb-469f-a165-70867728950e",
                                             std::string(32, 's')));
  ASSERT_TRUE(record_telemetry_event(db, j.state->environment.clock, "game_launched",
                                     std::nullopt));
  site.script("POST", "/api/v1/telemetry/batches", {{200, R"({"data":{"stored":true}})"}});
  for (int tick = 1; tick < 15; ++tick) j.tick();
  EXPECT_TRUE(site.requests().empty());
  j.tick();
  EXPECT_EQ(site.requests_for("/api/v1/telemetry/batches").size(), 1u);
  EXPECT_EQ(count_rows(db, "telemetry_outbox WHERE state = 'sent'"), 1);
}

TEST(WorkerTick, CountsPlayTimeFromTheEnvironmentsProcessListAndClock) {
  Jobs j;
  const fs::path process = j.state->environment.proc_root / "77";
  fs::create_directories(process);
  std::ofstream(process / "comm") << "cstrike.exe\n";
  std::ofstream(process / "stat") << "77 (cstrike.exe) S 1 77 0";
  // The last second of day 19800. The first tick only notices the game, the second adds 2 s to
  // that day. Then the clock stands one second past midnight, and the third tick's 2 s go to day
  // 19801 as a whole, without being split.
  std::int64_t wall = static_cast<std::int64_t>(kToday + 1) * kDay - 1;
  j.state->environment.clock.now = [&] {
    return std::chrono::system_clock::time_point(seconds(wall));
  };
  j.tick();
  j.tick();
  wall += 2;  // past UTC midnight
  j.tick();
  EXPECT_EQ(read_setting(j.state->db, "playtime_days")->value_or(""),
            day_item(kToday, 2) + "," + day_item(kToday + 1, 2));
  fs::remove_all(process);
  j.tick();
  EXPECT_EQ(read_setting(j.state->db, "playtime_seconds")->value_or(""), "4");
}
