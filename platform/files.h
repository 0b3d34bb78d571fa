// files.h: the file operations the core needs beyond the standard library: an owned descriptor,
// the regular-file check that game folders are judged by, and the one atomic replacement every
// writer of a file shares. Which files may be written, and with which sentence a failure is told,
// is the callers' business.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// An open file descriptor, closed when dropped.
class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  explicit operator bool() const { return descriptor_ >= 0; }
  int get() const { return descriptor_; }
  // Closes now and says whether the kernel accepted it: a failed close can be the first report of
  // a write that never reached the disk.
  bool close();

 private:
  int descriptor_ = -1;
};

// A regular file after following links; a folder, a missing or an unreadable path is not.
bool is_regular_file_following_links(const std::filesystem::path& path);

// Replaces `target` with `bytes` so that a reader sees the old file or the new one, never a part:
// a new file named `temporary_name` in the target's folder (created exclusively, never through a
// link), written whole, flushed, renamed over the target, then the folder flushed. On failure the
// temporary file is removed and the target keeps its old content. The folder must exist.
[[nodiscard]] bool replace_file_atomically(const std::filesystem::path& target,
                                           std::string_view bytes,
                                           const std::string& temporary_name);
