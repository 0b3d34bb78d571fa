/*
 * Checks a folder watcher against real changes on disk. The watcher calls a ChangeLog handler from
 * its own thread; the log stores paths and thread ids under a mutex and wakes the test, which
 * waits for a given path. The fixture prepares the files first and starts watching afterwards, so
 * what the log holds comes from the test's own changes.
 */
#include "platform/file_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// What a watcher reported, and on which threads.
struct ChangeLog {
  // Guards both lists, which the watcher's thread fills while the test reads them. One report may
  // carry several paths but adds one thread id, so the lists need not be equally long.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<fs::path> paths;
  std::vector<std::thread::id> threads;

  // The handler keeps a pointer to this log, so the log must outlive the watcher that holds it.
  FileChangeHandler handler() {
    return [this](const FileChange& change) {
      const std::lock_guard<std::mutex> lock(mutex);
      paths.insert(paths.end(), change.paths.begin(), change.paths.end());
      threads.push_back(std::this_thread::get_id());
      changed.notify_all();
    };
  }

  std::size_t size() {
    const std::lock_guard<std::mutex> lock(mutex);
    return paths.size();
  }

  // Whether `path` is reported at or after position `from`.
  bool wait_for(const fs::path& path, std::size_t from = 0) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] {
      // The iterators are taken afresh at each check because an insert may move the vector's
      // storage. Paths are only ever appended, so a position from size() stays valid.
      return std::find(paths.begin() + static_cast<std::ptrdiff_t>(from), paths.end(), path) !=
             paths.end();
    });
  }
};

struct WatchedFolder : ::testing::Test {
  TempFolder temp;
  fs::path folder = temp.path() / "cstrike";
  ChangeLog log;
  // Declared last and so destroyed first: the watcher is gone before the log it writes to and the
  // folder it watches.
  FileWatcherHandle watcher;

  void SetUp() override {
    fs::create_directories(folder / "configs");
    // These exist before the watch begins, so the later write, rename, permission change and
    // removal act on existing files and not on newly created ones.
    for (const char* name : {"config.cfg", ".VelmoraClient.vdf.part", "VelmoraClient.vdf",
                             "old.cfg", "locked.cfg"}) {
      append_byte(folder / name);
    }
    watcher = start_file_watcher(log.handler());
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(watch_folder(*watcher, folder));
  }
};

TEST_F(WatchedFolder, ReportsEachKindOfChangeWithTheFilesFullPathOnItsOwnThread) {
  const struct {
    const char* name;
    std::function<void()> change;
    const char* reported;
  } kChanges[] = {
      {"created", [&] { append_byte(folder / "new.cfg"); }, "new.cfg"},
      {"written", [&] { append_byte(folder / "config.cfg"); }, "config.cfg"},
      {"renamed over",
       [&] { fs::rename(folder / ".VelmoraClient.vdf.part", folder / "VelmoraClient.vdf"); },
       "VelmoraClient.vdf"},
      {"attributes", [&] { fs::permissions(folder / "locked.cfg", fs::perms::owner_read); },
       "locked.cfg"},
      {"removed", [&] { fs::remove(folder / "old.cfg"); }, "old.cfg"},
  };
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.name);
    // Taken before the change, so a report left from an earlier case cannot satisfy this one. If
    // the log holds 3 paths, the search starts at index 3.
    const std::size_t from = log.size();
    c.change();
    EXPECT_TRUE(log.wait_for(folder / c.reported, from));
  }
  // The watcher is still running and may add to the log, so the lists are read under the lock.
  const std::lock_guard<std::mutex> lock(log.mutex);
  EXPECT_TRUE(std::none_of(log.threads.begin(), log.threads.end(),
                           [](std::thread::id id) { return id == std::this_thread::get_id(); }));
}

TEST_F(WatchedFolder, LeavesSubfoldersOut) {
  // Its name also exists in the watched folder, so the check compares the parent folder of each
  // path and not the file name.
  append_byte(folder / "configs" / "config.cfg");
  append_byte(folder / "fence.cfg");
  // Changes come in the order they were made: once the later one is told, the earlier was not.
  ASSERT_TRUE(log.wait_for(folder / "fence.cfg"));
  const std::lock_guard<std::mutex> lock(log.mutex);
  for (const fs::path& path : log.paths) EXPECT_EQ(path.parent_path(), folder) << path;
}

TEST_F(WatchedFolder, DroppingTellsTheChangesMadeBeforeThenLetsTheHandlerGo) {
  // Counts the handler's copies: once the test drops its own pointer, the weak one expires only
  // when the watcher has destroyed its handler.
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> handler_alive = token;
  FileWatcherHandle second =
      start_file_watcher([handler = log.handler(), token](const FileChange& change) {
        handler(change);
      });
  token.reset();
  ASSERT_TRUE(second);
  ASSERT_TRUE(watch_folder(*second, folder / "configs"));
  append_byte(folder / "configs" / "last.cfg");
  // Nothing waits after this line, so the last change must be reported and the handler destroyed
  // before reset() returns. The fixture's watcher leaves subfolders out, so a report of last.cfg
  // can only come from this one.
  second.reset();
  EXPECT_TRUE(handler_alive.expired());
  const std::lock_guard<std::mutex> lock(log.mutex);
  EXPECT_NE(std::find(log.paths.begin(), log.paths.end(), folder / "configs" / "last.cfg"),
            log.paths.end());
}

TEST(FileWatcher, RefusesWhatIsNotAFolder) {
  TempFolder temp;
  append_byte(temp.path() / "file.cfg");
  ChangeLog log;
  const FileWatcherHandle watcher = start_file_watcher(log.handler());
  ASSERT_TRUE(watcher);
  // A missing path and a plain file are refused by the return value, and the watcher itself stays
  // in use between the two.
  for (const char* name : {"missing", "file.cfg"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(watch_folder(*watcher, temp.path() / name));
  }
}

}  // namespace
