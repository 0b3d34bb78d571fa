/*
 * Keeps one process-wide table of file-changing calls, filled with the system's own until another
 * is installed.
 */
#include "platform/file_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

// openat is variadic, so its address does not fit the table's four-parameter pointer.
int open_at(int folder, const char* name, int flags, mode_t mode) {
  return ::openat(folder, name, flags, mode);
}

int rename_at(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
  return ::renameat2(from_folder, from, to_folder, to, flags);
}

// Constant-initialised, so a file change made while other files' statics are built finds it.
constinit FileCalls installed{open_at, ::write, ::fsync, ::fchmod, rename_at, ::unlinkat, ::mkdirat};

}  // namespace

FileCalls system_file_calls() {
  return FileCalls{open_at, ::write, ::fsync, ::fchmod, rename_at, ::unlinkat, ::mkdirat};
}

const FileCalls& file_calls() { return installed; }

FileCalls install_file_calls(const FileCalls& calls) {
  // Copied before the overwrite; installing the returned table again restores the earlier state.
  const FileCalls previous = installed;
  installed = calls;
  return previous;
}
