#include "platform/partial_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// As large as the downloader's network chunks: a resumed file is hashed at the same pace.
constexpr std::size_t kReadChunkBytes = 65536;
constexpr std::size_t kWriteBlockBytes = 1 << 20;
constexpr std::uint64_t kWritebackBytes = 8 << 20;
// One block filling, the others waiting for the writer or being written: the memory bound.
constexpr std::size_t kBlocks = 4;

bool write_whole(int file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(file, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

}  // namespace

struct PartialWriter {
  // Only the receiving thread touches the block it fills.
  std::string filling;
  std::atomic<bool> failed = false;
  std::mutex mutex;
  std::condition_variable changed;
  // The rest under the mutex: blocks waiting for the writer, oldest first; blocks written and
  // free to fill again; how many blocks exist.
  std::deque<std::string> handed;
  std::vector<std::string> spare;
  std::size_t blocks = 1;
  bool writing = false;
  bool closing = false;
  std::thread thread;
};

namespace {

void write_blocks(PartialWriter& writer, int file) {
  std::uint64_t written_since_writeback = 0;
  std::unique_lock lock(writer.mutex);
  for (;;) {
    writer.changed.wait(lock, [&] { return !writer.handed.empty() || writer.closing; });
    if (writer.handed.empty()) return;
    std::string block = std::move(writer.handed.front());
    writer.handed.pop_front();
    writer.writing = true;
    lock.unlock();
    // After a failure nothing more is written: the file keeps the prefix it holds.
    if (!writer.failed && !write_whole(file, block)) writer.failed = true;
    written_since_writeback += block.size();
    if (!writer.failed && written_since_writeback >= kWritebackBytes) {
      // Started, not waited for; the fsync at the end reports any failure of it.
      ::sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE);
      written_since_writeback = 0;
    }
    block.clear();
    lock.lock();
    writer.spare.push_back(std::move(block));
    writer.writing = false;
    writer.changed.notify_all();
  }
}

// Gives the filled block to the writer and takes an empty one, waiting while all are in use.
void hand_over(PartialWriter& writer, int file) {
  std::unique_lock lock(writer.mutex);
  if (!writer.thread.joinable()) {
    try {
      writer.thread = std::thread(write_blocks, std::ref(writer), file);
    } catch (const std::system_error&) {
      writer.failed = true;
      writer.filling.clear();
      return;
    }
  }
  writer.handed.push_back(std::move(writer.filling));
  writer.changed.notify_all();
  if (writer.spare.empty() && writer.blocks < kBlocks) {
    ++writer.blocks;
    writer.filling = std::string();
    return;
  }
  writer.changed.wait(lock, [&] { return !writer.spare.empty(); });
  writer.filling = std::move(writer.spare.back());
  writer.spare.pop_back();
}

}  // namespace

PartialWrites::PartialWrites() : writer(std::make_unique<PartialWriter>()) {}

PartialWrites::~PartialWrites() {
  if (!writer->thread.joinable()) return;
  {
    std::lock_guard lock(writer->mutex);
    writer->closing = true;
  }
  writer->changed.notify_all();
  writer->thread.join();
}

OpenedPartial open_partial_file(const std::filesystem::path& path) {
  // Appending: a resumed download writes after the bytes held without reading them first.
  FileDescriptor file(
      ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file) return {};
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return {PartialOpenStatus::Busy, FileDescriptor(-1)};
    return {};
  }
  // The holder before us may have moved or deleted the file between our open and our lock:
  // then the lock guards a file no longer at `path`, and another download may own that name.
  struct stat opened {};
  struct stat named {};
  if (::fstat(file.get(), &opened) != 0) return {};
  if (::lstat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
      named.st_dev != opened.st_dev) {
    return {PartialOpenStatus::Busy, FileDescriptor(-1)};
  }
  return {PartialOpenStatus::Opened, std::move(file)};
}

std::optional<std::uint64_t> partial_file_size(const FileDescriptor& file) {
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

bool restart_partial_file(const FileDescriptor& file) {
  return ::ftruncate(file.get(), 0) == 0 && ::lseek(file.get(), 0, SEEK_SET) == 0;
}

bool read_partial_file(const FileDescriptor& file,
                       const std::function<void(std::string_view)>& chunk) {
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return false;
  std::vector<char> buffer(kReadChunkBytes);
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    chunk(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
}

bool append_to_partial_file(const FileDescriptor& file, PartialWrites& writes,
                            std::string_view bytes) {
  PartialWriter& writer = *writes.writer;
  while (!bytes.empty() && !writer.failed) {
    // Filled to the block's size and no further, so that no block ever grows past it.
    if (writer.filling.capacity() < kWriteBlockBytes) writer.filling.reserve(kWriteBlockBytes);
    const std::size_t taken = std::min(bytes.size(), kWriteBlockBytes - writer.filling.size());
    writer.filling.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    if (writer.filling.size() == kWriteBlockBytes) hand_over(writer, file.get());
  }
  return !writer.failed;
}

void write_held_bytes(const FileDescriptor& file, PartialWrites& writes) {
  PartialWriter& writer = *writes.writer;
  if (!writer.filling.empty()) hand_over(writer, file.get());
  std::unique_lock lock(writer.mutex);
  writer.changed.wait(lock, [&] { return writer.handed.empty() && !writer.writing; });
}

bool flush_partial_file(const FileDescriptor& file, PartialWrites& writes) {
  write_held_bytes(file, writes);
  return !writes.writer->failed && ::fsync(file.get()) == 0;
}

void remove_empty_partial_file(const FileDescriptor& file, const std::filesystem::path& path) {
  struct stat status {};
  // No links left: a failure already deleted it, and the name may be another download's now.
  if (::fstat(file.get(), &status) != 0 || status.st_nlink == 0 || status.st_size != 0) return;
  ::unlink(path.c_str());
}

bool move_partial_file(const FileDescriptor& file, const std::filesystem::path& path,
                       const std::filesystem::path& destination) {
  struct stat existing {};
  if (::stat(destination.c_str(), &existing) == 0 &&
      ::fchmod(file.get(), existing.st_mode & 07777) != 0) {
    return false;
  }
  if (::rename(path.c_str(), destination.c_str()) != 0) return false;
  // The rename lives in the folder's entry; flushed, it survives a power cut. The file is in
  // place either way, so a failed flush is no failure of the move.
  FileDescriptor folder(
      ::open(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return true;
}
