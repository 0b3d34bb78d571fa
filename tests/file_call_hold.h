// file_call_hold.h: a seam for platform/file_calls.h that stops a file-changing call on its way,
// so that a test can look at the launcher while a long file operation is under way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/file_calls.h"

// Holds the first file call that puts a file of the given name in place or removes one, until
// released: an engine run stopped inside its file work, its plan made and its journal written.
// Installed for one scope, one at a time.
class FileCallHold {
 public:
  explicit FileCallHold(std::string name) {
    std::lock_guard lock(hold().mutex);
    hold().name = std::move(name);
    hold().reached = false;
    hold().released = false;
    const FileCalls current = file_calls();
    real() = install_file_calls(FileCalls{current.open_at, current.write, current.sync,
                                          current.set_mode, rename_at, unlink_at,
                                          current.make_folder_at});
  }
  FileCallHold(const FileCallHold&) = delete;
  FileCallHold& operator=(const FileCallHold&) = delete;
  ~FileCallHold() {
    release();
    install_file_calls(real());
  }

  bool is_reached() {
    std::lock_guard lock(hold().mutex);
    return hold().reached;
  }
  void release() {
    {
      std::lock_guard lock(hold().mutex);
      hold().released = true;
    }
    hold().changed.notify_all();
  }

 private:
  struct Hold {
    std::mutex mutex;
    std::string name;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
  };
  static Hold& hold() {
    static Hold current;
    return current;
  }
  static FileCalls& real() {
    static FileCalls calls;
    return calls;
  }
  static void wait_when_held(const char* name) {
    const std::string_view path(name);
    std::unique_lock lock(hold().mutex);
    if (path.substr(path.rfind('/') + 1) != hold().name || hold().reached) return;
    hold().reached = true;
    hold().changed.wait_for(lock, std::chrono::minutes(1), [] { return hold().released; });
  }
  static int rename_at(int from_folder, const char* from, int to_folder, const char* to,
                       unsigned flags) {
    wait_when_held(to);
    return real().rename_at(from_folder, from, to_folder, to, flags);
  }
  static int unlink_at(int folder, const char* name, int flags) {
    wait_when_held(name);
    return real().unlink_at(folder, name, flags);
  }
};

