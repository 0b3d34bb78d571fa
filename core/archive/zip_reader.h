// zip_reader.h: a ZIP archive opened read-only for the mod archive checks and staging, closed
// when dropped. Only regular files are opened, so a FIFO in the archive's place never blocks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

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

// The archive of an open regular file, read from its start; nothing when it holds no readable
// central directory. Reading one descriptor from a check of its bytes to the end leaves no moment
// for the file at the path to be swapped.
ZipArchive open_zip_descriptor(FileDescriptor file);

// What an entry's external attributes say it is. Only a Unix mode can name a link, a device, a
// FIFO or a socket; an MS-DOS entry, attributes of 0 or from any other system say File, and so
// does an unreadable entry (its data is read and checked like any file's).
enum class ZipEntryType { File, Link, Device, Fifo, Socket };
ZipEntryType zip_entry_type(zip* archive, std::uint64_t index);
