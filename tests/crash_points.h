// crash_points.h: what the crash drivers share: a driver process ends itself, as a crash or a
// kill would, right at the k-th file-changing call, or just before or just after the k-th commit
// of its store; in counting mode it passes every point and counts them.
#pragma once

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/file_call_faults.h"

// The exit status of a driver ended at a commit of the store (one ended at a file call exits with
// kEndedAtFileCall).
inline constexpr int kEndedAtCommit = 87;

namespace crash_points {

struct Counts {
  int stop_at = 0;
  std::atomic<int> file_calls = 0;  // flushes may come from several threads at once
  int commits = 0;
  FileCalls real{};
};

inline Counts& counts() {
  static Counts current;
  return current;
}

inline int end_before_commit(void*) {
  if (++counts().commits == counts().stop_at) ::_exit(kEndedAtCommit);
  return 0;
}

// Called once a commit is in the write-ahead log, so the change is durable when the process ends.
inline int end_after_commit(void*, sqlite3*, const char*, int) {
  if (++counts().commits == counts().stop_at) ::_exit(kEndedAtCommit);
  return SQLITE_OK;
}

inline int count_commit(void*) {
  ++counts().commits;
  return 0;
}

// Counting wrappers of the real file calls.
inline FileCalls counting_file_calls() {
  counts().real = file_calls();
  return FileCalls{
      [](int folder, const char* name, int flags, mode_t mode) {
        ++counts().file_calls;
        return counts().real.open_at(folder, name, flags, mode);
      },
      [](int descriptor, const void* bytes, std::size_t size) {
        ++counts().file_calls;
        return counts().real.write(descriptor, bytes, size);
      },
      [](int descriptor) {
        ++counts().file_calls;
        return counts().real.sync(descriptor);
      },
      [](int descriptor, mode_t mode) {
        ++counts().file_calls;
        return counts().real.set_mode(descriptor, mode);
      },
      [](int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
        ++counts().file_calls;
        return counts().real.rename_at(from_folder, from, to_folder, to, flags);
      },
      [](int folder, const char* name, int flags) {
        ++counts().file_calls;
        return counts().real.unlink_at(folder, name, flags);
      },
      [](int folder, const char* name, mode_t mode) {
        ++counts().file_calls;
        return counts().real.make_folder_at(folder, name, mode);
      },
  };
}

// Arms `mode` ("count", "file-call", "before-commit" or "after-commit") at point `stop_at` over
// the store `db`; false for an unknown mode. A fault table it installs lives in `faults`.
inline bool arm(std::string_view mode, int stop_at, sqlite3* db,
                std::optional<FileCallFaults>& faults) {
  counts().stop_at = stop_at;
  if (mode == "count") {
    install_file_calls(counting_file_calls());
    sqlite3_commit_hook(db, count_commit, nullptr);
  } else if (mode == "file-call") {
    faults.emplace(stop_at, FileCallFault::EndProcess);
  } else if (mode == "before-commit") {
    sqlite3_commit_hook(db, end_before_commit, nullptr);
  } else if (mode == "after-commit") {
    sqlite3_wal_hook(db, end_after_commit, nullptr);
  } else {
    return false;
  }
  return true;
}

// After a counting run: the real calls back, and "FILE-CALLS COMMITS" written to `points`.
inline void write_counts(const std::filesystem::path& points) {
  install_file_calls(system_file_calls());
  std::ofstream(points) << counts().file_calls << " " << counts().commits << "\n";
}

struct CrashMode {
  const char* mode;
  int points;
  int ended;  // the driver's exit status when it stops there
};

// Every point of a driver run: its file calls, then its commits stopped before and after.
inline std::vector<CrashMode> crash_modes(int file_calls, int commits) {
  return {{"file-call", file_calls, kEndedAtFileCall},
          {"before-commit", commits, kEndedAtCommit},
          {"after-commit", commits, kEndedAtCommit}};
}

// Runs `program` with `arguments` in a child process and answers its exit status, -1 when it did
// not exit by itself.
inline int run_driver(const char* program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execv(program, argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace crash_points
