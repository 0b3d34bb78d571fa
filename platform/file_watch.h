// file_watch.h: tells about changes of the files that lie directly in chosen folders (not in their
// subfolders), on a thread of the watcher's own. Which changes matter is the caller's business.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

// One change: the full paths of the files concerned (the folder joined with the file's name).
struct FileChange {
  std::vector<std::filesystem::path> paths;
};

// Called on the watcher's thread, once per change: a file created, written, closed after writing,
// its attributes changed, moved in or out of the folder (a rename over a file included) or removed.
// Changes the system could not keep (its queue overflowed) are not reported.
using FileChangeHandler = std::function<void(const FileChange&)>;

struct FileWatcher;

// Dropping a watcher tells the changes already made, then stops its thread and waits for it:
// once the drop returns, the handler is not running and is never called again.
struct FileWatcherStop {
  void operator()(FileWatcher* watcher) const;
};
using FileWatcherHandle = std::unique_ptr<FileWatcher, FileWatcherStop>;

// Null when the system gives no watcher or no thread.
FileWatcherHandle start_file_watcher(FileChangeHandler handler);

// Adds a folder; false when it cannot be watched (missing, not a folder, unreadable).
bool watch_folder(FileWatcher& watcher, const std::filesystem::path& folder);
