// file_call_faults.h: a table of file calls for the seam of platform/file_calls.h that makes the
// n-th file-changing call fail with EIO, or end the process right there as a crash or a kill
// would, and notes the names that creating opens were given. Installed for one scope, then the
// table before it is put back.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_calls.h"

// The exit status of a process ended at its faulty call.
inline constexpr int kEndedAtFileCall = 86;

enum class FileCallFault { Fail, EndProcess };

class FileCallFaults {
 public:
  // `faulty_call` counts from 1; 0 lets every call through (to count them or note names).
  explicit FileCallFaults(int faulty_call, FileCallFault fault = FileCallFault::Fail) {
    State& current = state();
    current.faulty_call = faulty_call;
    current.fault = fault;
    current.calls = 0;
    current.created_names.clear();
    previous_ = install_file_calls(
        FileCalls{open_at, write, sync, set_mode, rename_at, unlink_at, make_folder_at});
    state().real = previous_;
  }
  FileCallFaults(const FileCallFaults&) = delete;
  FileCallFaults& operator=(const FileCallFaults&) = delete;
  ~FileCallFaults() { install_file_calls(previous_); }

  // Whether the faulty call was reached.
  static bool reached() { return state().faulty_call > 0 && state().calls >= state().faulty_call; }
  // The names given to opens that may create a file, in call order.
  static const std::vector<std::string>& created_names() { return state().created_names; }

 private:
  struct State {
    int faulty_call = 0;
    FileCallFault fault = FileCallFault::Fail;
    // Flushes and unpacking may come from several threads at once.
    std::atomic<int> calls = 0;
    std::mutex names_guard;
    std::vector<std::string> created_names;
    FileCalls real{};
  };
  static State& state() {
    static State current;
    return current;
  }
  // True when this call is the faulty one (and the process goes on).
  static bool faulty() {
    State& current = state();
    if (current.calls.fetch_add(1) + 1 != current.faulty_call) return false;
    if (current.fault == FileCallFault::EndProcess) ::_exit(kEndedAtFileCall);
    errno = EIO;
    return true;
  }
  static int open_at(int folder, const char* name, int flags, mode_t mode) {
    {
      const std::lock_guard lock(state().names_guard);
      state().created_names.emplace_back(name);
    }
    return faulty() ? -1 : state().real.open_at(folder, name, flags, mode);
  }
  static ssize_t write(int descriptor, const void* bytes, std::size_t size) {
    return faulty() ? -1 : state().real.write(descriptor, bytes, size);
  }
  static int sync(int descriptor) { return faulty() ? -1 : state().real.sync(descriptor); }
  static int set_mode(int descriptor, mode_t mode) {
    return faulty() ? -1 : state().real.set_mode(descriptor, mode);
  }
  static int rename_at(int from_folder, const char* from, int to_folder, const char* to,
                       unsigned flags) {
    return faulty() ? -1 : state().real.rename_at(from_folder, from, to_folder, to, flags);
  }
  static int unlink_at(int folder, const char* name, int flags) {
    return faulty() ? -1 : state().real.unlink_at(folder, name, flags);
  }
  static int make_folder_at(int folder, const char* name, mode_t mode) {
    return faulty() ? -1 : state().real.make_folder_at(folder, name, mode);
  }

  FileCalls previous_{};
};
