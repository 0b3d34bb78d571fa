#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

FileDescriptor::~FileDescriptor() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

bool FileDescriptor::close() {
  const int descriptor = descriptor_;
  descriptor_ = -1;
  return ::close(descriptor) == 0;
}

bool is_regular_file_following_links(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool replace_file_atomically(const fs::path& target, std::string_view bytes,
                             const std::string& temporary_name) {
  assert(temporary_name.find('/') == std::string::npos);
  const std::string name = target.filename().string();
  if (name.empty()) return false;
  // Every step works relative to one open folder, so the temporary file, the rename and the flush
  // all land in the same folder even if its path is changed meanwhile.
  const FileDescriptor folder(
      ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return false;
  FileDescriptor file(::openat(folder.get(), temporary_name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) return false;
  const bool replaced = write_all(file.get(), bytes) && ::fsync(file.get()) == 0 && file.close() &&
                        ::renameat(folder.get(), temporary_name.c_str(), folder.get(),
                                   name.c_str()) == 0;
  if (!replaced) {
    ::unlinkat(folder.get(), temporary_name.c_str(), 0);
    return false;
  }
  // The rename has happened: the target holds the new bytes whatever the flush says. Some file
  // systems refuse to flush a folder, and that must not turn a done replacement into a failure.
  (void)::fsync(folder.get());
  return true;
}
