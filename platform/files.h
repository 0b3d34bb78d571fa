// files.h: the file operations the core needs beyond the standard library: an owned descriptor,
// the regular-file check that game folders are judged by, the one capped read of a whole file,
// the one atomic replacement every writer of a file shares (and its numbered form for the desktop
// shortcuts), and folders and files kept from other users. Which files may be written, and with which sentence a failure is told, is the callers'
// business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/result.h"

// An open file descriptor, closed when dropped.
class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.descriptor_) {
    other.descriptor_ = -1;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  explicit operator bool() const { return descriptor_ >= 0; }
  int get() const { return descriptor_; }
  // Hands the descriptor to a new owner, which closes it.
  int release() { return std::exchange(descriptor_, -1); }
  // Closes now and says whether the kernel accepted it: a failed close can be the first report of
  // a write that never reached the disk.
  bool close();

 private:
  int descriptor_ = -1;
};

// Writes every byte, repeating a write that a signal interrupted; false when the file takes no
// more.
[[nodiscard]] bool write_all(int descriptor, std::string_view bytes);

// A regular file after following links; a folder, a missing or an unreadable path is not.
bool is_regular_file_following_links(const std::filesystem::path& path);

// Replaces `target` with `bytes` so that a reader sees the old file or the new one, never a part:
// a new file ".orvanix-<random UUID>.part" in the target's folder (created exclusively, never
// through a link), written whole, flushed, given the target's permission bits (and its owner
// where the process may), renamed over the target, then the folder flushed. Such files that a
// killed writer left in the folder are removed first. A target its owner may not write (a player
// marks config.cfg read-only against servers' changes) is not replaced. On failure the temporary
// file is removed and the target keeps its old content. The folder must exist.
[[nodiscard]] bool replace_file_atomically(const std::filesystem::path& target,
                                           std::string_view bytes);

// The permission bits of a file that replaces none (before the umask); a replaced file keeps its
// own. OwnerOnly is for a file that holds a secret from its first byte.
enum class NewFileAccess { Shared, OwnerOnly };

// replace_file_atomically for the entry `name` of the folder `relative` below `bound`, each folder
// on the way opened without following a link, so one swapped for a link after the caller judged
// the path leads the write nowhere. False too for a ".." on the way or a missing folder.
[[nodiscard]] bool replace_file_below(const std::filesystem::path& bound,
                                      const std::filesystem::path& relative,
                                      std::string_view name, std::string_view bytes,
                                      NewFileAccess access = NewFileAccess::Shared);

// replace_file_below with the content read from the open `source`, from where it stands to its
// end in pieces of 8 KiB, so that a large file is never held in memory.
[[nodiscard]] bool replace_file_below_from(const std::filesystem::path& bound,
                                           const std::filesystem::path& relative,
                                           std::string_view name, int source);

struct PendingReplacements;

// replace_file_below_from for many files below one bound, made durable together: each file is
// written to its temporary beside its target at once, and commit() flushes every temporary, then
// renames each over its target in the order added, then flushes each folder once. A flush per
// file waits on the disk each time; flushing after all the writes lets it take them together.
// Until commit() the targets keep their old content; the temporaries not renamed go when the
// batch is dropped. To bound the descriptors it holds, add commits what the batch holds once
// it holds 128 files: on a thread of its own, while the next files are written, each such commit
// done before the next begins, so the renames keep the order added; its failure is answered by
// the add or commit after it.
struct CommittingReplacements;
class FileReplacementBatch {
 public:
  explicit FileReplacementBatch(std::filesystem::path bound);
  FileReplacementBatch(const FileReplacementBatch&) = delete;
  FileReplacementBatch& operator=(const FileReplacementBatch&) = delete;
  ~FileReplacementBatch();

  // The temporary for the entry `name` of the folder `relative`, filled by `write_content`
  // through the descriptor it is given; its false drops the temporary. False as
  // replace_file_below_from would be, or when the commit it makes fails.
  [[nodiscard]] bool add(const std::filesystem::path& relative, std::string_view name,
                         const std::function<bool(int)>& write_content);
  // False at the first failure: the targets renamed before it hold their new content, the others
  // their old one.
  [[nodiscard]] bool commit();

 private:
  // Hands what the batch holds to a thread that flushes and renames it, once the one before has
  // ended; false when that one failed.
  bool commit_behind();

  std::filesystem::path bound_;
  std::unique_ptr<PendingReplacements> pending_;
  std::unique_ptr<CommittingReplacements> committing_;
};

// Removes what killed writers of the replacements above left in the folder `relative` below
// `bound` (held files of live writers stay), as the next replacement in that folder would. A way
// that is not there, or runs through a link, leaves everything alone.
void remove_leftover_temporary_files_below(const std::filesystem::path& bound,
                                           const std::filesystem::path& relative);

// Makes the folder `relative` below `bound` with its missing folders, each folder on the way
// opened without following a link, so one swapped for a link after the caller judged the path
// gets nothing made where it leads. False for a link or ".." on the way, or a folder not made.
[[nodiscard]] bool create_folder_below(const std::filesystem::path& bound,
                                       const std::filesystem::path& relative);

enum class FileRemovalStatus { Removed, Missing, Refused, Failed };

// Removes the entry `name` (a file or a link itself, never a folder) of the folder `relative`
// below `bound`. Each folder on the way is opened without following a link, so one swapped for a
// link after the caller judged the path leads nowhere: Refused, as are a ".." on the way and a
// folder in the name's place. Missing when the way or the name is not there.
FileRemovalStatus remove_file_below(const std::filesystem::path& bound,
                                    const std::filesystem::path& relative, std::string_view name);

// Creates `folder` for its owner alone (0700), its missing ancestors as usual; a folder that
// exists already keeps its mode. The system's error, empty on success.
std::error_code create_private_folder(const std::filesystem::path& folder);

// Takes the group's and others' permissions off `file` (links followed), creating it empty and
// 0600 when missing. A file that exists must be a regular one, and is never opened: the locks
// this process holds on it (an open database's) stay.
[[nodiscard]] bool restrict_file_to_owner(const std::filesystem::path& file);

enum class FileReadStatus { Read, Missing, NotRegular, TooLarge, Unreadable };
enum class FinalLink { Follow, Refuse };

struct FileRead {
  FileReadStatus status = FileReadStatus::Unreadable;
  std::string bytes;  // the whole file when Read
};

// The whole regular file when it holds at most `limit` bytes. A FIFO or a device in its place is
// NotRegular and never blocks the read; a file that grows past the limit while it is read is
// TooLarge, so memory stays bounded by the limit. With FinalLink::Refuse a link in the file's
// place is Unreadable.
FileRead read_file_capped(const std::filesystem::path& path, std::size_t limit,
                          FinalLink final_link = FinalLink::Follow);

struct OpenedFile {
  FileReadStatus status = FileReadStatus::Unreadable;  // Read: opened and within the limit
  FileDescriptor file{-1};
  std::uint64_t size = 0;
};

// read_file_capped's checks without the read, for a copy that streams the file: the descriptor
// stands at the file's start.
OpenedFile open_file_capped(const std::filesystem::path& path, std::uint64_t limit,
                            FinalLink final_link = FinalLink::Follow);

// The next value of the one process-wide counter that numbers temporary files (from 0 at the
// process's start); no two calls of a process get the same value.
std::uint64_t next_temporary_name_number();

struct NumberedTemporaryFile {
  std::filesystem::path path;
  FileDescriptor file;
};

// A new file ".orvanix-PID-N." + `extension` in `folder`, N the next value of one process-wide
// counter; a name that exists already is skipped for the next one. Error: the system's message.
Result<NumberedTemporaryFile> write_file_via_temp(const std::filesystem::path& folder,
                                                  std::string_view extension);

// replace_file_atomically for the desktop shortcuts and their icons, which are written through
// write_file_via_temp's numbered names in the target's folder: the target's mode and owner kept
// (a new file gets 0644), flushed, renamed over the target, the folder flushed. On failure the
// temporary file is gone and the target as it was. Error: the system's message.
Result<void> replace_file_via_temp(const std::filesystem::path& target, std::string_view bytes,
                                   std::string_view extension);

// Makes `folder` with its missing ancestors, links on the way followed: for the launcher's own
// folders, not for the game's. True when a folder is there afterwards.
[[nodiscard]] bool create_folders(const std::filesystem::path& folder);

// Renames `from` over `to` (an existing file there is replaced), then flushes the folder of `to`.
[[nodiscard]] bool rename_replacing(const std::filesystem::path& from,
                                    const std::filesystem::path& to);

// Renames the folder `from` to `to` only while nothing is at `to` (an empty folder that appeared
// there meanwhile is not replaced, as a plain rename would), then flushes the folder of `to`.
enum class FolderRenameStatus { Renamed, TargetExists, Failed };
FolderRenameStatus rename_folder_without_replacing(const std::filesystem::path& from,
                                                   const std::filesystem::path& to);

// Renames `from` over `to` (an existing file there is replaced); flushing the folder is the
// caller's, once for all the names it made there.
[[nodiscard]] bool rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes an open file's bytes to disk.
[[nodiscard]] bool flush_file(int descriptor);

// Flushes every file to disk, several at a time on threads of their own: the file system then
// commits them together, where one flush after another waits on the disk each time. False when
// any flush failed; every file is flushed or tried either way.
[[nodiscard]] bool flush_files(std::span<const int> descriptors);

// Asks the kernel to start writing the file's bytes out now without waiting for them, so that a
// flush of many files later finds most of them written.
void start_write_back(int descriptor);

// Flushes a folder's entries to disk, so that files just made in it survive a power cut.
[[nodiscard]] bool flush_folder(const std::filesystem::path& folder);

// flush_folder for many folders, several at a time as flush_files does them. False when any
// folder did not open or flush; every folder is tried either way.
[[nodiscard]] bool flush_folders(std::span<const std::filesystem::path> folders);

// Removes a file or a link itself; true too when nothing was there.
bool remove_file(const std::filesystem::path& path);

// Not blocking on a FIFO in the file's place; a descriptor that tests false when it cannot open.
FileDescriptor open_for_reading(const std::filesystem::path& path);

// The very file open at `file`, opened again for reading with an offset of its own, whatever its
// path holds now: a second reader that neither moves the first's offset nor sees a swapped file.
FileDescriptor reopen_for_reading(const FileDescriptor& file);

enum class FileLockStatus { Locked, Busy, Unavailable };

struct FileLock {
  FileLockStatus status = FileLockStatus::Unavailable;
  FileDescriptor file{-1};  // holding it open holds the lock; open only when Locked
};

// Opens `path` for reading and writing (created when missing, never truncated, never through a
// link at its name, closed on exec so no child keeps it) and locks the whole file exclusively
// without waiting: Busy while any other open of it, in this process or another, holds the lock.
FileLock lock_file_exclusively(const std::filesystem::path& path);

// Opens the folder itself (never through a link) and locks it as lock_file_exclusively does.
FileLock lock_folder_exclusively(const std::filesystem::path& folder);
