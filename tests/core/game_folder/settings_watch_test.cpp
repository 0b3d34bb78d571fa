/*
 * Drives the watch over the game's settings files with real file changes and a clock the test
 * controls. A typical test starts a watch whose sender writes to a WatchLog, changes files while
 * the burst is held open, then calls finish, which swaps in an empty watch, ends the burst and
 * returns the events. SenderRelease tells the log when the last copy of the sender is gone, so
 * expecting no event needs no sleep. The running watch and the quiet window outlast a single call,
 * so one case's state can reach the next.
 */
#include "core/game_folder/settings_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kOneEvent = {"game-settings-changed"};
const std::vector<std::string> kNoEvent;

// The events one watch sent, and whether its debounce thread has let the sender go: from then on
// the watch has told all it ever will.
struct WatchLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  bool sender_released = false;

  // The change runs with the mutex held, so it may touch the fields but must not call update or
  // wait, which would lock again.
  void update(const std::function<void()>& change) {
    const std::lock_guard<std::mutex> lock(mutex);
    change();
    changed.notify_all();
  }

  bool wait(const std::function<bool()>& condition) {
    std::unique_lock<std::mutex> lock(mutex);
    // Gives false after ten seconds, so a missing event fails the test instead of hanging it. The
    // condition runs under the mutex and reads the fields directly.
    return changed.wait_for(lock, 10s, condition);
  }
};

class SenderRelease {
 public:
  explicit SenderRelease(std::shared_ptr<WatchLog> log) : log_(std::move(log)) {}
  SenderRelease(const SenderRelease&) = delete;
  SenderRelease& operator=(const SenderRelease&) = delete;
  ~SenderRelease() {
    log_->update([this] { log_->sender_released = true; });
  }

 private:
  std::shared_ptr<WatchLog> log_;
};

// The watch's clock in these tests: the time stands where the test puts it, and the burst pause
// waits until the test ends the burst, so that every change made before counts into it however
// slowly the changes come.
class BurstClock {
 public:
  // The functions keep a pointer to this object, so it must outlive the watches that were given
  // them.
  AppClock clock() {
    return AppClock{[this] { return std::chrono::system_clock::time_point(now_.load()); },
                 [this](std::chrono::milliseconds pause) {
                   std::unique_lock<std::mutex> lock(mutex_);
                   pauses_.push_back(pause);
                   // burst_ended_ is tested under the mutex, so an end_burst that comes before the
                   // wait is not lost and the pause returns at once.
                   opened_.wait(lock, [this] { return burst_ended_; });
                 }};
  }

  void start_burst() {
    const std::lock_guard<std::mutex> lock(mutex_);
    burst_ended_ = false;
  }

  void end_burst() {
    const std::lock_guard<std::mutex> lock(mutex_);
    burst_ended_ = true;
    opened_.notify_all();
  }

  void advance(std::chrono::milliseconds by) { now_.store(now_.load() + by); }

  std::vector<std::chrono::milliseconds> pauses() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return pauses_;
  }

 private:
  // Atomic because the watch's thread may read the time while the test advances it.
  std::atomic<std::chrono::milliseconds> now_{std::chrono::seconds(kTestUnixSeconds)};
  std::mutex mutex_;
  std::condition_variable opened_;
  bool burst_ended_ = true;
  std::vector<std::chrono::milliseconds> pauses_;
};

SettingsEventSender sender_for(const std::shared_ptr<WatchLog>& log) {
  // std::function needs a copyable callable and SenderRelease is not copyable, so the copies share
  // one; it reports when the last copy is destroyed.
  return [log, release = std::make_shared<SenderRelease>(log)](
             std::string_view event) { log->update([&] { log->events.emplace_back(event); }); };
}

struct SettingsWatch : ::testing::Test {
  // The paths below are built from temp, so it has to be declared first.
  TempFolder temp;
  BurstClock burst;
  fs::path game = temp.path() / "game";
  fs::path cstrike = game / "cstrike";
  fs::path platform_config = game / "platform" / "config";

  void SetUp() override {
    fs::create_directories(cstrike / "configs");
    fs::create_directories(platform_config);
    // Made before a watch starts, so their creation is not among the changes a case counts.
    for (const fs::path& file : {cstrike / "config.cfg", platform_config / "VelmoraClient.vdf",
                                 platform_config / ".VelmoraClient.vdf.part"}) {
      append_byte(file);
    }
    // The window is process-wide: an earlier test may have left it open.
    quiet_game_settings_watch(burst.clock(), 0ms);
  }

  // A watch whose burst lasts until finish().
  std::shared_ptr<WatchLog> watch(const fs::path& folder) {
    auto log = std::make_shared<WatchLog>();
    burst.start_burst();
    watch_game_files(folder.string(), sender_for(log), burst.clock());
    return log;
  }

  // Replaces the running watch with one over nothing, which tells the old one's debounce thread
  // every change made before, then ends the burst and waits until that thread has ended.
  std::vector<std::string> finish(WatchLog& log) {
    // Ending the burst before the replacement could split the changes into two bursts and give a
    // second event.
    watch_game_files((temp.path() / "nowhere").string(), [](std::string_view) {}, fixed_clock());
    burst.end_burst();
    EXPECT_TRUE(log.wait([&] { return log.sender_released; }));
    const std::lock_guard<std::mutex> lock(log.mutex);
    return log.events;
  }
};

TEST_F(SettingsWatch, GivesOneEventPerBurstOfChangesOfASettingsFileAndNoneForOthers) {
  const struct {
    const char* name;
    std::function<void()> change;
    const std::vector<std::string>& events;
  } kChanges[] = {
      // However long they take, they fall into one burst.
      {"many writes to both files",
       [&] {
         for (int i = 0; i < 100; ++i) {
           append_byte(cstrike / "config.cfg");
           append_byte(platform_config / "VelmoraClient.vdf");
         }
       },
       kOneEvent},
      {"a file removed and made again",
       [&] {
         fs::remove(cstrike / "config.cfg");
         append_byte(cstrike / "config.cfg");
       },
       kOneEvent},
      {"another letter case", [&] { append_byte(cstrike / "CONFIG.CFG"); }, kOneEvent},
      {"a temporary file renamed over the client's settings",
       [&] {
         fs::rename(platform_config / ".VelmoraClient.vdf.part",
                    platform_config / "VelmoraClient.vdf");
       },
       kOneEvent},
      {"userconfig.cfg", [&] { append_byte(cstrike / "userconfig.cfg"); }, kNoEvent},
      {"a backup copy", [&] { append_byte(cstrike / "config.cfg.bak"); }, kNoEvent},
      {"the writer's temporary file",
       [&] { append_byte(platform_config / ".VelmoraClient.vdf.part"); },
       kNoEvent},
      {"a subfolder", [&] { append_byte(cstrike / "configs" / "config.cfg"); }, kNoEvent},
      {"the launcher's own writes until the quiet window's last millisecond",
       [&] {
         // The window here is 900 ms: with the clock 899 ms on, the burst still ends inside it and
         // its changes give no event.
         quiet_game_settings_watch(burst.clock());
         append_byte(cstrike / "config.cfg");
         append_byte(platform_config / ".VelmoraClient.vdf.part");
         fs::rename(platform_config / ".VelmoraClient.vdf.part",
                    platform_config / "VelmoraClient.vdf");
         burst.advance(899ms);
       },
       kNoEvent},
      {"a change told once the quiet window has passed",
       [&] {
         // The previous case left 1 ms of quiet; this call opens a full window from now. The write
         // falls inside it, but the clock stands at 900 ms when the burst ends, and the event is
         // sent: the time of telling decides, not the time of the write.
         quiet_game_settings_watch(burst.clock());
         append_byte(cstrike / "config.cfg");
         burst.advance(900ms);
       },
       kOneEvent},
  };
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.name);
    const auto log = watch(game);
    c.change();
    EXPECT_EQ(finish(*log), c.events);
  }
}

TEST_F(SettingsWatch, EachBurstWaitsFourHundredMillisecondsOnce) {
  const auto log = watch(game);
  append_byte(cstrike / "config.cfg");
  append_byte(cstrike / "config.cfg");
  EXPECT_EQ(finish(*log), kOneEvent);
  // Two writes but one recorded pause: the second write neither starts another wait nor extends
  // the first.
  EXPECT_EQ(burst.pauses(), std::vector<std::chrono::milliseconds>{400ms});
}

TEST_F(SettingsWatch, WatchingASecondFolderLeavesOneWatcherAndOneThread) {
  const fs::path second_game = temp.path() / "second";
  fs::create_directories(second_game / "cstrike");
  const auto first = watch(game);
  const auto second = watch(second_game);
  // The first watch saw no change, so its thread has no pause to sit in and can end while the
  // burst is still held open.
  EXPECT_TRUE(first->wait([&] { return first->sender_released; }));
  append_byte(cstrike / "config.cfg");
  append_byte(second_game / "cstrike" / "config.cfg");
  EXPECT_EQ(finish(*second), kOneEvent);
  const std::lock_guard<std::mutex> lock(first->mutex);
  EXPECT_EQ(first->events, kNoEvent);
}

TEST_F(SettingsWatch, TheCommandAnswersNullAndTheEventCarriesNoPayload) {
  auto log = std::make_shared<WatchLog>();
  const auto state = make_state(temp.path() / "data");
  AppContext app;
  app.state = state.get();
  // Name and payload go into one string, so a single comparison checks both.
  app.emit_event = [log](std::string_view event, const Json& payload) {
    log->update([&] { log->events.push_back(std::string(event) + " " + payload.dump()); });
  };
  std::vector<Answer> answers;
  const auto call = [&](std::string_view json) {
    auto arguments = parse_arguments(json);
    EXPECT_TRUE(arguments);
    EXPECT_TRUE(dispatch_command(
        app, Request{"watch_game_files", std::move(*arguments), "main",
                     std::make_shared<AnswerChannel>([&](Answer a) { answers.push_back(a); })}));
    // Taking the last answer relies on the command having answered before dispatch_command
    // returns.
    return answers.back().text;
  };

  EXPECT_EQ(call("{}"),
            "invalid args `path` for command `watch_game_files`: command watch_game_files missing "
            "required key path");
  EXPECT_EQ(call(Json{{"path", game.string()}}.dump()), "null");
  // A blank path leaves the running watch as it is.
  EXPECT_EQ(call(R"({"path": "  "})"), "null");
  append_byte(cstrike / "config.cfg");
  // Stops the test when no event came, since front on an empty list is undefined. The event also
  // shows that the blank path did not end the watch.
  ASSERT_TRUE(log->wait([&] { return !log->events.empty(); }));
  const std::lock_guard<std::mutex> lock(log->mutex);
  EXPECT_EQ(log->events.front(), "game-settings-changed null");
}

}  // namespace
