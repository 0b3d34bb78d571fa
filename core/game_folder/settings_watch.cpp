#include "core/game_folder/settings_watch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/text.h"
#include "platform/file_watch.h"
#include "platform/game_path.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kBurstWait = std::chrono::milliseconds(400);
constexpr std::string_view kChangedEvent = "game-settings-changed";

struct GameWatchSlot {
  std::mutex mutex;
  FileWatcherHandle watcher;
};

// The one current watch. Replacing its watcher stops the previous one.
GameWatchSlot game_watch_slot;

// Milliseconds since 1970 before which the debounce threads stay silent. Each quiet call simply
// replaces it, also with a smaller value.
std::atomic<std::uint64_t> game_watch_quiet_until{0};

// Between a watcher's thread and its debounce thread. A change carries nothing and any number of
// changes waiting count as one, so a flag is the whole queue.
struct ChangeChannel {
  std::mutex mutex;
  std::condition_variable wake;
  bool has_change = false;
  bool closed = false;
};

// The one sending end, held by the watcher's handler: when the watcher lets its handler go, the
// channel closes and the debounce thread ends.
class ChangeSender {
 public:
  explicit ChangeSender(std::shared_ptr<ChangeChannel> channel) : channel_(std::move(channel)) {}
  ChangeSender(const ChangeSender&) = delete;
  ChangeSender& operator=(const ChangeSender&) = delete;
  ~ChangeSender() {
    const std::lock_guard<std::mutex> lock(channel_->mutex);
    channel_->closed = true;
    channel_->wake.notify_all();
  }

  void send() {
    const std::lock_guard<std::mutex> lock(channel_->mutex);
    channel_->has_change = true;
    channel_->wake.notify_all();
  }

 private:
  std::shared_ptr<ChangeChannel> channel_;
};

// Waits for a change and takes every change waiting. False once the channel is closed and empty.
bool take_changes(ChangeChannel& channel) {
  std::unique_lock<std::mutex> lock(channel.mutex);
  channel.wake.wait(lock, [&] { return channel.has_change || channel.closed; });
  return std::exchange(channel.has_change, false);
}

// Takes the changes already waiting, without waiting for more.
void drop_waiting_changes(ChangeChannel& channel) {
  const std::lock_guard<std::mutex> lock(channel.mutex);
  channel.has_change = false;
}

// The name alone decides, spelled in any letter case as the game would open it. Backup copies,
// userconfig.cfg and a writer's temporary file do not count; a temporary file renamed over a
// settings file does, since the rename reports the settings file's path.
bool is_settings_file(const fs::path& path) {
  const std::string name = path.filename().string();
  return equals_ignoring_ascii_case(name, "config.cfg") ||
         equals_ignoring_ascii_case(name, "VelmoraClient.vdf");
}

void game_watch_filter(ChangeSender& sender, const FileChange& change) {
  if (std::any_of(change.paths.begin(), change.paths.end(), is_settings_file)) sender.send();
}

std::uint64_t millis_now(const AppClock& clock) {
  return static_cast<std::uint64_t>(unix_millis(clock));
}

void game_watch_thread(const std::shared_ptr<ChangeChannel>& channel,
                       const SettingsEventSender& send_event, const AppClock& clock) {
  while (take_changes(*channel)) {
    // The changes that follow the first one within the wait belong to the same burst.
    clock.pause(kBurstWait);
    drop_waiting_changes(*channel);
    if (millis_now(clock) < game_watch_quiet_until.load()) continue;
    send_event(kChangedEvent);
  }
}

// A watch without its debounce thread would never tell anything, so a thread that cannot be
// started ends the program: the exception cannot leave a noexcept function. The thread ends by
// itself once its watcher is replaced; nobody waits for it.
void start_debounce_thread(std::shared_ptr<ChangeChannel> channel, SettingsEventSender send_event,
                           AppClock clock) noexcept {
  std::thread(game_watch_thread, std::move(channel), std::move(send_event), std::move(clock))
      .detach();
}

}  // namespace

void watch_game_files(std::string_view path, SettingsEventSender send_event, AppClock clock) {
  if (trim(path).empty()) return;
  auto channel = std::make_shared<ChangeChannel>();
  FileWatcherHandle watcher =
      start_file_watcher([sender = std::make_shared<ChangeSender>(channel)](
                             const FileChange& change) { game_watch_filter(*sender, change); });
  if (!watcher) return;
  const fs::path game_folder{std::string(path)};
  for (const char* folder : {"platform/config", "cstrike"}) {
    // Found as the game finds them, whatever letter case they have on disk.
    const auto resolved = resolve_game_path(game_folder, folder);
    if (resolved) (void)watch_folder(*watcher, *resolved);
  }
  {
    const std::lock_guard<std::mutex> lock(game_watch_slot.mutex);
    game_watch_slot.watcher = std::move(watcher);
  }
  start_debounce_thread(std::move(channel), std::move(send_event), std::move(clock));
}

void quiet_game_settings_watch(const AppClock& clock, std::chrono::milliseconds window) {
  game_watch_quiet_until.store(millis_now(clock) + static_cast<std::uint64_t>(window.count()));
}
