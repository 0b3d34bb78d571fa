#include "core/archive/zip_reader.h"

#include <zip.h>

#include "platform/files.h"

namespace {

constexpr std::uint32_t kTypeMask = 0xF000;
constexpr std::uint32_t kFifo = 0x1000;
constexpr std::uint32_t kCharacterDevice = 0x2000;
constexpr std::uint32_t kBlockDevice = 0x6000;
constexpr std::uint32_t kLink = 0xA000;
constexpr std::uint32_t kSocket = 0xC000;

ZipArchive open_descriptor(FileDescriptor file, int& error) {
  // Consistency checks make the reader compare every local header with the central directory,
  // so an entry cannot say one name or size there and another where its data starts. They also
  // make two entries of one exact name fail the open with ZIP_ER_EXISTS.
  zip* archive = zip_fdopen(file.get(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) return nullptr;
  // The archive owns the descriptor now and closes it itself.
  static_cast<void>(file.release());
  return ZipArchive(archive);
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
