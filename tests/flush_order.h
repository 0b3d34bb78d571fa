// flush_order.h: a table of file calls for the seam of platform/file_calls.h that notes where the
// order a power cut needs is broken: a file renamed into place, or a commit of the store made,
// while bytes written to a file are not flushed yet; a commit made while a folder below one of the
// watched roots has gained or lost an entry since its last flush. A kill keeps what the kernel
// holds, so the crash tests cannot see these; a power cut loses exactly them.
#pragma once

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_calls.h"

class FlushOrderCheck {
 public:
  FlushOrderCheck(sqlite3* db, std::vector<std::filesystem::path> roots) : db_(db) {
    state() = State{};
    for (const std::filesystem::path& root : roots) {
      state().roots.push_back(std::filesystem::weakly_canonical(root));
    }
    previous_ = install_file_calls(FileCalls{previous_open_at, write, sync, previous_set_mode,
                                             rename_at, unlink_at, previous_make_folder_at});
    state().real = previous_;
    sqlite3_commit_hook(db_, commit, nullptr);
  }
  FlushOrderCheck(const FlushOrderCheck&) = delete;
  FlushOrderCheck& operator=(const FlushOrderCheck&) = delete;
  ~FlushOrderCheck() {
    sqlite3_commit_hook(db_, nullptr, nullptr);
    install_file_calls(previous_);
  }

  // Each break of the order, in the words of what happened.
  static const std::vector<std::string>& faults() { return state().faults; }
  // How many commits the store made meanwhile, so a test knows the check had something to see.
  static int commits() { return state().commits; }

 private:
  using Inode = std::pair<dev_t, ino_t>;
  struct State {
    std::vector<std::filesystem::path> roots;
    std::set<Inode> unflushed_files;
    std::set<Inode> unflushed_folders;
    std::vector<std::string> faults;
    int commits = 0;
    FileCalls real{};
  };
  static State& state() {
    static State current;
    return current;
  }
  // Flushes come from several threads at once.
  static std::mutex& guard() {
    static std::mutex mutex;
    return mutex;
  }

  static std::optional<Inode> inode_of(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return std::nullopt;
    return Inode{status.st_dev, status.st_ino};
  }
  static std::filesystem::path folder_path(int folder, const char* name) {
    if (folder == AT_FDCWD) return std::filesystem::path(name).parent_path();
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(folder), ignored);
  }
  // A folder below a watched root gained or lost the entry `name`.
  static void note_folder_change(int folder, const char* name) {
    const std::filesystem::path path =
        std::filesystem::weakly_canonical(folder_path(folder, name));
    for (const std::filesystem::path& root : state().roots) {
      const auto [root_end, unused] = std::mismatch(root.begin(), root.end(), path.begin(),
                                                    path.end());
      if (root_end != root.end()) continue;
      struct stat status {};
      if (::stat(path.c_str(), &status) == 0) {
        state().unflushed_folders.insert({status.st_dev, status.st_ino});
      }
      return;
    }
  }

  static int previous_open_at(int folder, const char* name, int flags, mode_t mode) {
    return state().real.open_at(folder, name, flags, mode);
  }
  static int previous_set_mode(int descriptor, mode_t mode) {
    return state().real.set_mode(descriptor, mode);
  }
  static int previous_make_folder_at(int folder, const char* name, mode_t mode) {
    return state().real.make_folder_at(folder, name, mode);
  }
  static ssize_t write(int descriptor, const void* bytes, std::size_t size) {
    const std::lock_guard lock(guard());
    if (const auto inode = inode_of(descriptor)) state().unflushed_files.insert(*inode);
    return state().real.write(descriptor, bytes, size);
  }
  static int sync(int descriptor) {
    const std::lock_guard lock(guard());
    const int done = state().real.sync(descriptor);
    if (const auto inode = inode_of(descriptor); inode && done == 0) {
      state().unflushed_files.erase(*inode);
      state().unflushed_folders.erase(*inode);
    }
    return done;
  }
  static int rename_at(int from_folder, const char* from, int to_folder, const char* to,
                       unsigned flags) {
    const std::lock_guard lock(guard());
    struct stat status {};
    if (::fstatat(from_folder, from, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        state().unflushed_files.contains({status.st_dev, status.st_ino})) {
      state().faults.push_back(std::string("renamed before its bytes were flushed: ") + to);
    }
    const int done = state().real.rename_at(from_folder, from, to_folder, to, flags);
    if (done == 0) {
      note_folder_change(from_folder, from);
      note_folder_change(to_folder, to);
    }
    return done;
  }
  static int unlink_at(int folder, const char* name, int flags) {
    const std::lock_guard lock(guard());
    // Bytes of a file that is gone need no flush.
    struct stat status {};
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_nlink == 1) {
      state().unflushed_files.erase({status.st_dev, status.st_ino});
    }
    const int done = state().real.unlink_at(folder, name, flags);
    if (done == 0) note_folder_change(folder, name);
    return done;
  }
  static int commit(void*) {
    const std::lock_guard lock(guard());
    State& current = state();
    ++current.commits;
    if (!current.unflushed_files.empty()) {
      current.faults.push_back("a commit while written bytes were not flushed");
    }
    if (!current.unflushed_folders.empty()) {
      current.faults.push_back("a commit while a changed folder was not flushed");
    }
    return 0;
  }

  sqlite3* db_;
  FileCalls previous_{};
};
