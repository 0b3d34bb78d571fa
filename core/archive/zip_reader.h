// zip_reader.h: a ZIP archive opened read-only for the mod archive checks and staging, closed
// when dropped. Only regular files are opened, so a FIFO in the archive's place never blocks.
// The client archive's check reads its archives with this module's own directory reader below.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

struct zip;

enum class ZipOpenStatus { Opened, Missing, Unreadable, SameNames };

// Holds the read buffer of the archive's stream, freed after the archive that reads through it.
struct ZipArchiveCloser {
  std::unique_ptr<char[]> stream_buffer;
  void operator()(zip* archive) const;
};
using ZipArchive = std::unique_ptr<zip, ZipArchiveCloser>;

struct OpenedZip {
  ZipOpenStatus status = ZipOpenStatus::Unreadable;
  ZipArchive archive;
};

// Missing: no regular file can be opened there; Unreadable: it holds no readable central
// directory (or one whose local headers disagree with it); SameNames: two entries of its directory
// have exactly the same name.
OpenedZip open_zip_archive(const std::filesystem::path& path);

// The archive of an open regular file, read from its start: Opened, Unreadable or SameNames as
// for open_zip_archive. Reading one descriptor from a check of its bytes to the end leaves no
// moment for the file at the path to be swapped.
OpenedZip open_zip_descriptor(FileDescriptor file);

// What an entry's external attributes say it is. Only a Unix mode can name a link, a device, a
// FIFO or a socket; an MS-DOS entry, attributes of 0 or from any other system say File, and so
// does an unreadable entry (its data is read and checked like any file's).
enum class ZipEntryType { File, Link, Device, Fifo, Socket };
ZipEntryType zip_entry_type(zip* archive, std::uint64_t index);

// An entry of a ZIP directory read by read_zip_directory.
struct ZipDirectoryEntry {
  std::string name;  // UTF-8 as the writer meant it (a name not so marked may be CP437)
  ZipEntryType type = ZipEntryType::File;
  bool encrypted = false;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t data_offset = 0;  // where its data starts, past its local header
};

// The central directory of the open regular file `file` of `file_size` bytes, read by position
// (so another reader of the descriptor keeps its own) with every field checked against the file:
// one disk, the end record (ZIP64 where it says so) closing the file, the directory before it,
// at most `max_entries` entries filling the directory exactly, no two of one name, each local header
// matching its central one (name, method, time, version and, unless a data descriptor follows,
// CRC and sizes) with the data before the directory. Nothing when any of that fails. The
// libzip reader above does the same work, but converts each entry's DOS time through mktime,
// which reads the time zone file again at every call.
std::optional<std::vector<ZipDirectoryEntry>> read_zip_directory(int file,
                                                                 std::uint64_t file_size,
                                                                 std::size_t max_entries);

struct ZipInflater;

// One entry's data from the file its directory was read from: a stored entry's bytes as they are,
// a deflated one inflated; its CRC-32 checked once the end is reached.
class ZipEntryReader {
 public:
  ZipEntryReader(int file, const ZipDirectoryEntry& entry);
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;
  ~ZipEntryReader();

  // Up to `capacity` bytes, 0 at the end; nothing when the file cannot be read, the deflated data
  // is damaged or ends early, the method is neither store nor deflate, or the CRC-32 differs.
  std::optional<std::size_t> read(char* buffer, std::size_t capacity);

 private:
  int file_;
  std::uint16_t method_;
  std::uint32_t crc_expected_;
  std::uint64_t compressed_size_;
  std::uint64_t data_offset_;
  std::uint64_t consumed_ = 0;  // compressed bytes read
  std::uint32_t crc_ = 0;
  bool ended_ = false;  // the deflate stream's end was reached
  std::unique_ptr<ZipInflater> inflater_;
};
