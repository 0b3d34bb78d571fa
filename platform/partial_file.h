// partial_file.h: the file a download grows in, held open and locked by one download at a time
// so that two downloads of one target cannot interleave their bytes. What goes into it, and when
// it is given up, is the downloader's business.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

enum class PartialOpenStatus { Opened, Busy, Failed };

struct OpenedPartial {
  PartialOpenStatus status = PartialOpenStatus::Failed;
  FileDescriptor file{-1};
};

// Opens `path` for reading and appending (created when missing, never through a link, never
// truncated) and locks it; Busy when another download holds it.
OpenedPartial open_partial_file(const std::filesystem::path& path);

std::optional<std::uint64_t> partial_file_size(const FileDescriptor& file);
// Empties the file and writes from its start again.
[[nodiscard]] bool restart_partial_file(const FileDescriptor& file);
// Hands the whole file from its start to `chunk` and leaves the position at its end.
[[nodiscard]] bool read_partial_file(const FileDescriptor& file,
                                     const std::function<void(std::string_view)>& chunk);

// The thread that writes a download's blocks; partial_file_linux.cpp's own.
struct PartialWriter;

// Bytes on their way into a partial file. The network hands them over in small pieces; they are
// gathered into blocks of 1 MiB, which a thread of their own writes, so that receiving never
// waits for the disk; a few blocks at most wait for it. The disk's writeback of what was
// written is started every 8 MiB, so that the flush at the end waits for little. A failed write
// is kept: every later append and the flush fail too, so a file with a gap never passes as
// whole. Every call on one PartialWrites names the same file; ending the writes writes what was
// handed over and joins the thread.
struct PartialWrites {
  PartialWrites();
  PartialWrites(const PartialWrites&) = delete;
  PartialWrites& operator=(const PartialWrites&) = delete;
  ~PartialWrites();

  std::unique_ptr<PartialWriter> writer;
};

// False once a write failed.
[[nodiscard]] bool append_to_partial_file(const FileDescriptor& file, PartialWrites& writes,
                                          std::string_view bytes);
// Returns once everything appended is written: a cut body's bytes belong on disk, where the
// next attempt resumes after them. A failure is kept in `writes`.
void write_held_bytes(const FileDescriptor& file, PartialWrites& writes);
// What is held written, then the whole file on disk.
[[nodiscard]] bool flush_partial_file(const FileDescriptor& file, PartialWrites& writes);
// Removes the file when it is still at `path` and holds nothing: a download that wrote no byte
// leaves no partial file behind.
void remove_empty_partial_file(const FileDescriptor& file, const std::filesystem::path& path);
// Moves the file over `destination` (which keeps its permission bits when it exists) and flushes
// the folder.
[[nodiscard]] bool move_partial_file(const FileDescriptor& file, const std::filesystem::path& path,
                                     const std::filesystem::path& destination);
