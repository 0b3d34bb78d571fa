// partial_file.h: the file a download grows in, held open and locked by one download at a time
// so that two downloads of one target cannot interleave their bytes. What goes into it, and when
// it is given up, is the downloader's business.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/files.h"

enum class PartialOpenStatus { Opened, Busy, Failed };

struct OpenedPartial {
  PartialOpenStatus status = PartialOpenStatus::Failed;
  FileDescriptor file{-1};
};

// Opens `path` for reading and writing (created when missing, never through a link, never
// truncated) and locks it; Busy when another download holds it.
OpenedPartial open_partial_file(const std::filesystem::path& path);

std::optional<std::uint64_t> partial_file_size(const FileDescriptor& file);
// Empties the file and writes from its start again.
[[nodiscard]] bool restart_partial_file(const FileDescriptor& file);
// Hands the whole file from its start to `chunk` and leaves the position at its end.
[[nodiscard]] bool read_partial_file(const FileDescriptor& file,
                                     const std::function<void(std::string_view)>& chunk);
[[nodiscard]] bool append_to_partial_file(const FileDescriptor& file, std::string_view bytes);
[[nodiscard]] bool flush_partial_file(const FileDescriptor& file);
// Removes the file when it is still at `path` and holds nothing: a download that wrote no byte
// leaves no partial file behind.
void remove_empty_partial_file(const FileDescriptor& file, const std::filesystem::path& path);
// Moves the file over `destination` (which keeps its permission bits when it exists) and flushes
// the folder.
[[nodiscard]] bool move_partial_file(const FileDescriptor& file, const std::filesystem::path& path,
                                     const std::filesystem::path& destination);
