#include "core/archive/zip_reader.h"

#include <zip.h>

#include "platform/files.h"

void ZipArchiveCloser::operator()(zip* archive) const { zip_discard(archive); }

OpenedZip open_zip_archive(const std::filesystem::path& path) {
  if (!is_regular_file_following_links(path)) return {ZipOpenStatus::Missing, nullptr};
  FileDescriptor file = open_for_reading(path);
  if (!file) return {ZipOpenStatus::Missing, nullptr};
  ZipArchive archive = open_zip_descriptor(std::move(file));
  if (!archive) return {ZipOpenStatus::Unreadable, nullptr};
  return {ZipOpenStatus::Opened, std::move(archive)};
}

ZipArchive open_zip_descriptor(FileDescriptor file) {
  int error = 0;
  // Consistency checks make the reader compare every local header with the central directory,
  // so an entry cannot say one name or size there and another where its data starts.
  zip* archive = zip_fdopen(file.get(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) return nullptr;
  // The archive owns the descriptor now and closes it itself.
  static_cast<void>(file.release());
  return ZipArchive(archive);
}
