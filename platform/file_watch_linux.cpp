#include "platform/file_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kChangeMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                      IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE;

// Many events per read; the kernel refuses a buffer too small for one event with the longest name.
constexpr std::size_t kReadSize = 65536;
static_assert(kReadSize >= sizeof(inotify_event) + NAME_MAX + 1);

}  // namespace

struct FileWatcher {
  FileDescriptor queue;
  FileDescriptor stop;
  FileChangeHandler handler;
  // The folder of each watch descriptor. Held while a watch is added, so that no event of a new
  // watch is read before its folder is known.
  std::mutex folders_mutex;
  std::map<int, fs::path> folders;
  std::thread thread;
};

namespace {

// The records of one read, each checked against what the read returned: a record's length comes
// from outside this process.
std::vector<FileChange> parse_changes(FileWatcher& watcher, const char* bytes, std::size_t size) {
  std::vector<FileChange> changes;
  const std::lock_guard<std::mutex> lock(watcher.folders_mutex);
  for (std::size_t offset = 0; size - offset >= sizeof(inotify_event);) {
    inotify_event header;
    std::memcpy(&header, bytes + offset, sizeof header);  // the buffer promises no alignment
    const std::size_t name_at = offset + sizeof header;
    if (header.len > size - name_at) break;
    const std::string_view name(bytes + name_at, ::strnlen(bytes + name_at, header.len));
    offset = name_at + header.len;
    // A record without a name concerns the folder itself or the queue (an overflow).
    const auto folder = watcher.folders.find(header.wd);
    if (name.empty() || folder == watcher.folders.end()) continue;
    changes.push_back(FileChange{{folder->second / name}});
  }
  return changes;
}

// Hands everything queued to the handler. False when the queue can no longer be read.
bool deliver_queued(FileWatcher& watcher, std::vector<char>& buffer) {
  for (;;) {
    const ssize_t got = ::read(watcher.queue.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return true;
    if (got <= 0) return false;
    for (const FileChange& change :
         parse_changes(watcher, buffer.data(), static_cast<std::size_t>(got))) {
      watcher.handler(change);
    }
  }
}

void run_watcher(FileWatcher& watcher) {
  std::vector<char> buffer(kReadSize);
  pollfd waits[2] = {{watcher.queue.get(), POLLIN, 0}, {watcher.stop.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (!deliver_queued(watcher, buffer)) return;
    // The queue was read after the stop was asked for: a change made before the drop is told.
    if (waits[1].revents != 0) return;
  }
}

}  // namespace

void FileWatcherStop::operator()(FileWatcher* watcher) const {
  const std::uint64_t one = 1;
  // One write to a fresh eventfd cannot fail: its counter has room for far more.
  (void)!::write(watcher->stop.get(), &one, sizeof one);
  watcher->thread.join();
  delete watcher;
}

FileWatcherHandle start_file_watcher(FileChangeHandler handler) {
  std::unique_ptr<FileWatcher> watcher(new FileWatcher{
      FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      FileDescriptor(::eventfd(0, EFD_CLOEXEC)), std::move(handler), {}, {}, {}});
  if (!watcher->queue || !watcher->stop) return nullptr;
  try {
    watcher->thread = std::thread(run_watcher, std::ref(*watcher));
  } catch (const std::system_error&) {
    return nullptr;
  }
  return FileWatcherHandle(watcher.release());
}

bool watch_folder(FileWatcher& watcher, const fs::path& folder) {
  const std::lock_guard<std::mutex> lock(watcher.folders_mutex);
  const int descriptor = ::inotify_add_watch(watcher.queue.get(), folder.c_str(),
                                             kChangeMask | IN_ONLYDIR);
  if (descriptor < 0) return false;
  watcher.folders[descriptor] = folder;
  return true;
}
