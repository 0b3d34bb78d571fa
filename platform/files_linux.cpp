#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <map>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "base/threads.h"
#include "platform/file_calls.h"
#include "platform/random.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryPrefix = ".orvanix-";
constexpr std::string_view kTemporarySuffix = ".part";
constexpr std::size_t kUuidLength = 36;
constexpr mode_t kPermissionBits = S_IRWXU | S_IRWXG | S_IRWXO;
constexpr int kTemporaryFileTries = 3;
constexpr std::size_t kCopyPieceSize = 8192;
constexpr std::size_t kBatchFiles = 128;
constexpr std::size_t kFlushThreads = 8;

// Only a name of exactly the form this writer gives is ever taken for its leftovers.
bool is_temporary_file_name(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return false;
  name.remove_prefix(kTemporaryPrefix.size());
  name.remove_suffix(kTemporarySuffix.size());
  return name.size() == kUuidLength && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
         });
}

// Every writer holds a lock on its temporary file from its creation to the rename, so a file
// nobody holds was left by a writer that was killed. A file is removed only while its lock is ours
// and its name still leads to the file locked: a live writer's file is never taken.
void remove_stale_temporary_files(int folder) {
  const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return;
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    ::close(listed);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (is_temporary_file_name(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& name : names) {
    const FileDescriptor file(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat opened {};
    struct stat named {};
    if (::fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
        ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      file_calls().unlink_at(folder, name.c_str(), 0);
    }
  }
}

struct TemporaryFile {
  std::string name;
  FileDescriptor file;
  // A second descriptor of the same open file: the lock outlasts the close that reports the
  // write, and holds until the rename.
  FileDescriptor lock;
};

std::optional<TemporaryFile> create_temporary_file(int folder, mode_t mode) {
  for (int attempt = 0; attempt < kTemporaryFileTries; ++attempt) {
    std::string name =
        std::string(kTemporaryPrefix) + uuid_v4() + std::string(kTemporarySuffix);
    FileDescriptor file(file_calls().open_at(
        folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file) return std::nullopt;
    FileDescriptor lock(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
    struct stat status {};
    if (!lock || ::flock(lock.get(), LOCK_EX) != 0 || ::fstat(file.get(), &status) != 0) {
      file_calls().unlink_at(folder, name.c_str(), 0);
      return std::nullopt;
    }
    // No link left: another writer's clean-up took the file before the lock was ours.
    if (status.st_nlink > 0) {
      return TemporaryFile{std::move(name), std::move(file), std::move(lock)};
    }
  }
  return std::nullopt;
}

// The new file stands in for the old one: the same permission bits, and the same owner where
// the process may give it (a launcher run by root must not leave the player's files to root).
bool take_owner_and_mode(int file, const struct stat& target) {
  if (target.st_uid != ::geteuid() || target.st_gid != ::getegid()) {
    (void)::fchown(file, target.st_uid, target.st_gid);
  }
  return file_calls().set_mode(file, target.st_mode & kPermissionBits) == 0;
}

// A name of one entry of a folder, never a way to another.
bool is_entry_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Copies what `source` holds from where it stands to its end.
bool copy_all(int source, int target) {
  char piece[kCopyPieceSize];
  for (;;) {
    const ssize_t got = ::read(source, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!write_all(target, std::string_view(piece, static_cast<std::size_t>(got)))) return false;
  }
}

// A temporary file written beside its target, not yet flushed or renamed. The lock descriptor is
// the one kept: it holds the lock until the rename, and a flush through it reaches the same file.
struct WrittenTemporary {
  int folder = -1;
  std::string name;
  std::string target;
  FileDescriptor lock{-1};
};

// Every step works relative to one open folder, so the temporary file, the rename and the flush
// all land in the same folder even if its path is changed meanwhile. `write_content` fills the
// temporary file through the descriptor it is given.
std::optional<WrittenTemporary> write_temporary_in_folder(
    int folder, const std::string& name, const std::function<bool(int)>& write_content,
    NewFileAccess access) {
  if (!is_entry_name(name)) return std::nullopt;
  struct stat existing {};
  const bool replaces_file =
      ::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(existing.st_mode);
  if (replaces_file && (existing.st_mode & S_IWUSR) == 0) return std::nullopt;

  const mode_t new_mode = access == NewFileAccess::OwnerOnly ? 0600 : 0666;
  const mode_t mode = replaces_file ? existing.st_mode & kPermissionBits : new_mode;
  auto temporary = create_temporary_file(folder, mode);
  if (!temporary) return std::nullopt;
  const bool written =
      (!replaces_file || take_owner_and_mode(temporary->file.get(), existing)) &&
      write_content(temporary->file.get()) && temporary->file.close();
  if (!written) {
    file_calls().unlink_at(folder, temporary->name.c_str(), 0);
    return std::nullopt;
  }
  start_write_back(temporary->lock.get());
  return WrittenTemporary{folder, std::move(temporary->name), name, std::move(temporary->lock)};
}

void remove_temporaries(std::span<WrittenTemporary> written) {
  for (const WrittenTemporary& temporary : written) {
    file_calls().unlink_at(temporary.folder, temporary.name.c_str(), 0);
  }
}

// Every temporary flushed before the first rename, so that a power cut leaves each target whole;
// then each folder flushed once after its renames. The renames have happened whatever a folder's
// flush says: some file systems refuse to flush a folder, and that must not turn done
// replacements into a failure.
bool flush_and_rename(std::span<WrittenTemporary> written) {
  std::vector<int> files;
  for (const WrittenTemporary& temporary : written) files.push_back(temporary.lock.get());
  if (!flush_files(files)) {
    remove_temporaries(written);
    return false;
  }
  std::vector<int> folders;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const WrittenTemporary& temporary = written[i];
    if (file_calls().rename_at(temporary.folder, temporary.name.c_str(), temporary.folder,
                               temporary.target.c_str(), 0) != 0) {
      remove_temporaries(written.subspan(i));
      return false;
    }
    if (std::find(folders.begin(), folders.end(), temporary.folder) == folders.end()) {
      folders.push_back(temporary.folder);
    }
  }
  (void)flush_files(folders);
  return true;
}

bool replace_in_folder(int folder, const std::string& name,
                       const std::function<bool(int)>& write_content,
                       NewFileAccess access = NewFileAccess::Shared) {
  if (!is_entry_name(name)) return false;
  remove_stale_temporary_files(folder);
  auto written = write_temporary_in_folder(folder, name, write_content, access);
  return written && flush_and_rename({&*written, 1});
}

// The folder `relative` below `bound`, each folder on the way opened without following a link;
// with MissingFolders::Make a folder not there is made first.
struct FolderBelow {
  std::optional<FileDescriptor> descriptor;
  FileRemovalStatus failure = FileRemovalStatus::Refused;  // Missing or Refused when not opened
};

enum class MissingFolders { Fail, Make };

FolderBelow open_folder_below(const fs::path& bound, const fs::path& relative,
                              MissingFolders missing = MissingFolders::Fail) {
  const auto failed = [] {
    return FolderBelow{std::nullopt,
                       errno == ENOENT ? FileRemovalStatus::Missing : FileRemovalStatus::Refused};
  };
  FolderBelow folder;
  folder.descriptor.emplace(::open(bound.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!*folder.descriptor) return failed();
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return {};
    const int parent = folder.descriptor->get();
    const auto open_part = [&] {
      return ::openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    };
    int opened = open_part();
    // mkdirat does not follow a link at the name it makes either.
    if (opened < 0 && errno == ENOENT && missing == MissingFolders::Make &&
        (file_calls().make_folder_at(parent, part.c_str(), 0777) == 0 || errno == EEXIST)) {
      opened = open_part();
    }
    FileDescriptor next(opened);
    if (!next) return failed();
    folder.descriptor.reset();
    folder.descriptor.emplace(std::move(next));
  }
  return folder;
}

// The temporary-name counter: with the process id it keeps apart the temporary files of every
// writer that numbers them, across threads and processes.
std::atomic<std::uint64_t> temporary_name_counter = 0;

CoreError system_error(int code) { return CoreError{std::generic_category().message(code)}; }

}  // namespace

std::uint64_t next_temporary_name_number() { return temporary_name_counter.fetch_add(1); }

bool write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = file_calls().write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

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

bool replace_file_atomically(const fs::path& target, std::string_view bytes) {
  const FileDescriptor folder(
      ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folder && replace_in_folder(folder.get(), target.filename().string(),
                                     [bytes](int file) { return write_all(file, bytes); });
}

bool replace_file_below(const fs::path& bound, const fs::path& relative, std::string_view name,
                        std::string_view bytes, NewFileAccess access) {
  const FolderBelow folder = open_folder_below(bound, relative);
  return folder.descriptor &&
         replace_in_folder(folder.descriptor->get(), std::string(name),
                           [bytes](int file) { return write_all(file, bytes); }, access);
}

bool replace_file_below_from(const fs::path& bound, const fs::path& relative,
                             std::string_view name, int source) {
  const FolderBelow folder = open_folder_below(bound, relative);
  return folder.descriptor &&
         replace_in_folder(folder.descriptor->get(), std::string(name),
                           [source](int file) { return copy_all(source, file); });
}

struct PendingReplacements {
  // The folders the temporaries lie in, by their path below the bound; declared first so that
  // they outlive the temporaries that name them.
  std::map<fs::path, FileDescriptor> folders;
  std::vector<WrittenTemporary> written;
};

struct CommittingReplacements {
  PendingReplacements batch;
  bool done = false;
  std::jthread thread;
};

namespace {

// Waits for the commit under way, if any: whether it renamed all it held.
bool finish_committing(std::unique_ptr<CommittingReplacements>& committing) {
  if (!committing) return true;
  if (committing->thread.joinable()) committing->thread.join();
  const bool done = committing->done;
  committing.reset();
  return done;
}

}  // namespace

FileReplacementBatch::FileReplacementBatch(fs::path bound)
    : bound_(std::move(bound)), pending_(std::make_unique<PendingReplacements>()) {}

FileReplacementBatch::~FileReplacementBatch() {
  (void)finish_committing(committing_);
  remove_temporaries(pending_->written);
}

bool FileReplacementBatch::add(const fs::path& relative, std::string_view name,
                               const std::function<bool(int)>& write_content) {
  if (pending_->written.size() >= kBatchFiles && !commit_behind()) return false;
  auto folder = pending_->folders.find(relative);
  if (folder == pending_->folders.end()) {
    FolderBelow opened = open_folder_below(bound_, relative);
    if (!opened.descriptor) return false;
    remove_stale_temporary_files(opened.descriptor->get());
    folder = pending_->folders.emplace(relative, std::move(*opened.descriptor)).first;
  }
  auto written = write_temporary_in_folder(folder->second.get(), std::string(name),
                                           write_content, NewFileAccess::Shared);
  if (!written) return false;
  pending_->written.push_back(std::move(*written));
  return true;
}

bool FileReplacementBatch::commit_behind() {
  if (!finish_committing(committing_)) return false;
  auto committing = std::make_unique<CommittingReplacements>();
  std::swap(committing->batch, *pending_);
  try {
    committing->thread = std::jthread(
        [&batch = committing->batch, &done = committing->done] {
          done = flush_and_rename(batch.written);
        });
  } catch (const std::system_error&) {
    return flush_and_rename(committing->batch.written);
  }
  committing_ = std::move(committing);
  return true;
}

bool FileReplacementBatch::commit() {
  if (!finish_committing(committing_)) return false;
  const bool done = flush_and_rename(pending_->written);
  pending_->written.clear();
  pending_->folders.clear();
  return done;
}

void remove_leftover_temporary_files_below(const fs::path& bound, const fs::path& relative) {
  const FolderBelow folder = open_folder_below(bound, relative);
  if (folder.descriptor) remove_stale_temporary_files(folder.descriptor->get());
}

bool create_folder_below(const fs::path& bound, const fs::path& relative) {
  return open_folder_below(bound, relative, MissingFolders::Make).descriptor.has_value();
}

FileRemovalStatus remove_file_below(const fs::path& bound, const fs::path& relative,
                                    std::string_view name) {
  const std::string entry(name);
  if (!is_entry_name(entry)) return FileRemovalStatus::Refused;
  const FolderBelow folder = open_folder_below(bound, relative);
  if (!folder.descriptor) return folder.failure;
  const int descriptor = folder.descriptor->get();
  struct stat status {};
  if (::fstatat(descriptor, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? FileRemovalStatus::Missing : FileRemovalStatus::Failed;
  }
  if (S_ISDIR(status.st_mode)) return FileRemovalStatus::Refused;
  if (file_calls().unlink_at(descriptor, entry.c_str(), 0) == 0) return FileRemovalStatus::Removed;
  return errno == ENOENT ? FileRemovalStatus::Missing : FileRemovalStatus::Failed;
}

std::error_code create_private_folder(const fs::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), error);
  if (error) return error;
  if (file_calls().make_folder_at(AT_FDCWD, folder.c_str(), S_IRWXU) == 0) return {};
  const std::error_code refused(errno, std::generic_category());
  if (refused == std::errc::file_exists && fs::is_directory(folder, error)) return {};
  return refused;
}

bool restrict_file_to_owner(const fs::path& file) {
  // A file that exists is changed by its name and never opened: closing a descriptor of it would
  // drop every lock this process holds on it, such as SQLite's on an open database, and let
  // another process take that database for unused.
  const FileDescriptor made(file_calls().open_at(
      AT_FDCWD, file.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (made) return true;
  if (errno != EEXIST) return false;
  struct stat status {};
  return ::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::chmod(file.c_str(), status.st_mode & S_IRWXU) == 0;
}

OpenedFile open_file_capped(const fs::path& path, std::uint64_t limit, FinalLink final_link) {
  const int no_follow = final_link == FinalLink::Refuse ? O_NOFOLLOW : 0;
  FileDescriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | no_follow));
  if (!in) return {errno == ENOENT ? FileReadStatus::Missing : FileReadStatus::Unreadable};
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return {FileReadStatus::Unreadable};
  if (!S_ISREG(info.st_mode)) return {FileReadStatus::NotRegular};
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > limit) return {FileReadStatus::TooLarge};
  return {FileReadStatus::Read, std::move(in), size};
}

FileRead read_file_capped(const fs::path& path, std::size_t limit, FinalLink final_link) {
  const OpenedFile opened = open_file_capped(path, limit, final_link);
  if (opened.status != FileReadStatus::Read) return {opened.status, {}};
  const FileDescriptor& in = opened.file;
  // One byte more than the size is asked for: a file that grew since fstat shows it.
  std::string bytes(static_cast<std::size_t>(opened.size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > limit) return {FileReadStatus::TooLarge, {}};
      bytes.resize(std::min(bytes.size() * 2, limit + 1));
    }
    const ssize_t got = ::read(in.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {FileReadStatus::Unreadable, {}};
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return {FileReadStatus::Read, std::move(bytes)};
}

Result<NumberedTemporaryFile> write_file_via_temp(const fs::path& folder,
                                                  std::string_view extension) {
  for (;;) {
    const std::uint64_t number = next_temporary_name_number();
    fs::path path = folder / (".orvanix-" + std::to_string(::getpid()) + "-" +
                              std::to_string(number) + "." + std::string(extension));
    FileDescriptor file(file_calls().open_at(
        AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file) return NumberedTemporaryFile{std::move(path), std::move(file)};
    if (errno != EEXIST) return system_error(errno);
  }
}

Result<void> replace_file_via_temp(const fs::path& target, std::string_view bytes,
                                   std::string_view extension) {
  struct stat existing {};
  const bool replaces_file = ::lstat(target.c_str(), &existing) == 0;
  if (replaces_file && S_ISDIR(existing.st_mode)) return system_error(EISDIR);
  if (!replaces_file && errno != ENOENT) return system_error(errno);
  const fs::path folder = target.parent_path();
  auto temporary = write_file_via_temp(folder, extension);
  if (!temporary) return temporary.error();
  const int descriptor = temporary->file.get();
  const bool replaced =
      write_all(descriptor, bytes) &&
      (replaces_file ? take_owner_and_mode(descriptor, existing)
                     : file_calls().set_mode(descriptor, 0644) == 0) &&
      file_calls().sync(descriptor) == 0 && temporary->file.close() &&
      file_calls().rename_at(AT_FDCWD, temporary->path.c_str(), AT_FDCWD, target.c_str(), 0) ==
          0;
  if (!replaced) {
    const int failure = errno != 0 ? errno : EIO;
    file_calls().unlink_at(AT_FDCWD, temporary->path.c_str(), 0);
    return system_error(failure);
  }
  // The rename is done: a folder that refuses a flush must not turn it into a failure.
  const FileDescriptor folder_descriptor(
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_descriptor) (void)file_calls().sync(folder_descriptor.get());
  return {};
}

bool create_folders(const fs::path& folder) {
  // Most folders asked for are there already or lack only their last part: a call or two then,
  // where making every part from the root down costs a call per part each time.
  if (file_calls().make_folder_at(AT_FDCWD, folder.c_str(), 0777) != 0) {
    if (errno == ENOENT) {
      const fs::path parent = folder.parent_path();
      if (parent == folder || !create_folders(parent)) return false;
      if (file_calls().make_folder_at(AT_FDCWD, folder.c_str(), 0777) != 0 && errno != EEXIST) {
        return false;
      }
    } else if (errno != EEXIST) {
      return false;
    }
  }
  std::error_code error;
  return fs::is_directory(folder, error);
}

bool rename_over(const fs::path& from, const fs::path& to) {
  return file_calls().rename_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0;
}

bool flush_file(int descriptor) { return file_calls().sync(descriptor) == 0; }

bool flush_files(std::span<const int> descriptors) {
  ItemQueue items(descriptors.size());
  std::atomic<bool> failed = false;
  const auto flush_next = [&] {
    while (const auto i = items.take()) {
      if (!flush_file(descriptors[*i])) failed = true;
    }
  };
  run_on_threads(std::min(kFlushThreads, descriptors.size()), flush_next);
  return !failed;
}

void start_write_back(int descriptor) {
  // Only a hint: a file system without it flushes everything at the later flush instead.
  (void)::sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool rename_replacing(const fs::path& from, const fs::path& to) {
  if (!rename_over(from, to)) return false;
  // The new name is only safe from a power cut once its folder reached the disk; the rename has
  // happened either way, so a folder that refuses the flush does not undo it.
  (void)flush_folder(to.parent_path());
  return true;
}

FolderRenameStatus rename_folder_without_replacing(const fs::path& from, const fs::path& to) {
  if (file_calls().rename_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) !=
      0) {
    return errno == EEXIST ? FolderRenameStatus::TargetExists : FolderRenameStatus::Failed;
  }
  (void)flush_folder(to.parent_path());
  return FolderRenameStatus::Renamed;
}

bool flush_folder(const fs::path& folder) {
  const FileDescriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return descriptor && file_calls().sync(descriptor.get()) == 0;
}

bool flush_folders(std::span<const fs::path> folders) {
  bool flushed = true;
  // A group at a time, so that a plan touching thousands of folders never holds a descriptor
  // for each at once.
  for (std::size_t first = 0; first < folders.size(); first += kBatchFiles) {
    std::vector<FileDescriptor> held;
    std::vector<int> descriptors;
    for (const fs::path& folder : folders.subspan(first, std::min(kBatchFiles, folders.size() - first))) {
      FileDescriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!descriptor) {
        flushed = false;
        continue;
      }
      descriptors.push_back(descriptor.get());
      held.push_back(std::move(descriptor));
    }
    flushed = flush_files(descriptors) && flushed;
  }
  return flushed;
}

bool remove_file(const fs::path& path) {
  return file_calls().unlink_at(AT_FDCWD, path.c_str(), 0) == 0 || errno == ENOENT;
}

FileDescriptor open_for_reading(const fs::path& path) {
  // Not blocking: a FIFO in the file's place must not hold the caller; its read then fails.
  return FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

FileDescriptor reopen_for_reading(const FileDescriptor& file) {
  const std::string open_file = "/proc/self/fd/" + std::to_string(file.get());
  return FileDescriptor(::open(open_file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

FileLock lock_file_exclusively(const fs::path& path) {
  FileDescriptor file(file_calls().open_at(AT_FDCWD, path.c_str(),
                                           O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) return {FileLockStatus::Unavailable, FileDescriptor(-1)};
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return {FileLockStatus::Busy, FileDescriptor(-1)};
  return {FileLockStatus::Locked, std::move(file)};
}

FileLock lock_folder_exclusively(const fs::path& folder) {
  FileDescriptor descriptor(
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!descriptor) return {FileLockStatus::Unavailable, FileDescriptor(-1)};
  if (::flock(descriptor.get(), LOCK_EX | LOCK_NB) != 0) {
    return {FileLockStatus::Busy, FileDescriptor(-1)};
  }
  return {FileLockStatus::Locked, std::move(descriptor)};
}
