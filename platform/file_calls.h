// file_calls.h: the system calls that change files, reached through one table so that a test can
// fail any of them with an I/O error or end the process at one, and see what a crash at that
// point leaves. The file changes of files.h and digest.h, and so every one the mod engine makes,
// go through it; the product never installs anything but the system's calls. The table is the
// process's, not a parameter: every function that changes a file would carry it for the tests'
// sake alone.
#pragma once

#include <sys/types.h>

#include <cstddef>

struct FileCalls {
  // openat(2); only the opens that may create a file come through here.
  int (*open_at)(int folder, const char* name, int flags, mode_t mode);
  ssize_t (*write)(int descriptor, const void* bytes, std::size_t size);
  int (*sync)(int descriptor);
  int (*set_mode)(int descriptor, mode_t mode);
  // renameat2(2); `flags` 0 replaces what is at `to`, RENAME_NOREPLACE never does.
  int (*rename_at)(int from_folder, const char* from, int to_folder, const char* to,
                   unsigned flags);
  int (*unlink_at)(int folder, const char* name, int flags);
  int (*make_folder_at)(int folder, const char* name, mode_t mode);
};

// The table in force. Installing is for tests, before the work they watch starts and with no
// other thread changing files; the call hands back the table it replaced.
const FileCalls& file_calls();
FileCalls install_file_calls(const FileCalls& calls);

// The system's own calls.
FileCalls system_file_calls();
