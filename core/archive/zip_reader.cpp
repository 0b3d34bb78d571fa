#include "core/archive/zip_reader.h"

#include <zip.h>

#include <cstdio>
#include <memory>

#include "platform/files.h"

namespace {

constexpr std::uint32_t kTypeMask = 0xF000;
constexpr std::uint32_t kFifo = 0x1000;
constexpr std::uint32_t kCharacterDevice = 0x2000;
constexpr std::uint32_t kBlockDevice = 0x6000;
constexpr std::uint32_t kLink = 0xA000;
constexpr std::uint32_t kSocket = 0xC000;

// The reader seeks to every local header and entry and reads each in small pieces; a stream
// buffer this large serves most of those seeks and reads from memory instead of the disk's cache.
constexpr std::size_t kStreamBufferBytes = 1024 * 1024;

ZipArchive open_descriptor(FileDescriptor file, int& error) {
  error = ZIP_ER_OPEN;
  FILE* stream = ::fdopen(file.get(), "rb");
  if (stream == nullptr) return nullptr;
  // The stream owns the descriptor now and closes it itself.
  static_cast<void>(file.release());
  auto buffer = std::make_unique<char[]>(kStreamBufferBytes);
  if (std::setvbuf(stream, buffer.get(), _IOFBF, kStreamBufferBytes) != 0) {
    std::fclose(stream);
    return nullptr;
  }
  zip_error_t failure;
  zip_error_init(&failure);
  zip_source_t* source = zip_source_filep_create(stream, 0, -1, &failure);
  if (source == nullptr) {
    zip_error_fini(&failure);
    std::fclose(stream);
    return nullptr;
  }
  // Consistency checks make the reader compare every local header with the central directory,
  // so an entry cannot say one name or size there and another where its data starts. They also
  // make two entries of one exact name fail the open with ZIP_ER_EXISTS.
  zip* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &failure);
  error = zip_error_code_zip(&failure);
  zip_error_fini(&failure);
  if (archive == nullptr) {
    zip_source_free(source);
    return nullptr;
  }
  return ZipArchive(archive, ZipArchiveCloser{std::move(buffer)});
}

}  // namespace

void ZipArchiveCloser::operator()(zip* archive) const { zip_discard(archive); }

OpenedZip open_zip_archive(const std::filesystem::path& path) {
  if (!is_regular_file_following_links(path)) return {ZipOpenStatus::Missing, nullptr};
  FileDescriptor file = open_for_reading(path);
  if (!file) return {ZipOpenStatus::Missing, nullptr};
  int error = 0;
  ZipArchive archive = open_descriptor(std::move(file), error);
  if (!archive) {
    return {error == ZIP_ER_EXISTS ? ZipOpenStatus::SameNames : ZipOpenStatus::Unreadable, nullptr};
  }
  return {ZipOpenStatus::Opened, std::move(archive)};
}

ZipArchive open_zip_descriptor(FileDescriptor file) {
  int error = 0;
  return open_descriptor(std::move(file), error);
}

ZipEntryType zip_entry_type(zip* archive, std::uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
    return ZipEntryType::File;
  }
  if (system != ZIP_OPSYS_UNIX) return ZipEntryType::File;
  switch ((attributes >> 16) & kTypeMask) {
    case kLink: return ZipEntryType::Link;
    case kCharacterDevice:
    case kBlockDevice: return ZipEntryType::Device;
    case kFifo: return ZipEntryType::Fifo;
    case kSocket: return ZipEntryType::Socket;
    default: return ZipEntryType::File;
  }
}
