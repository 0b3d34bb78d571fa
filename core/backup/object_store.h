// object_store.h: the backup store's blobs, file contents kept by their SHA-256 under
// `objects/<first two digits>/<id>`: storing a file as a blob and finding a blob whose content
// still has its digest. Which blobs a layer or a journal names is the layer store's business;
// putting a blob back into the game folder is game_files.h's.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/files.h"

// `backup_dir`/objects/<the id's first two characters>/<id>; the id is ASCII.
std::filesystem::path backup_object_path(const std::filesystem::path& backup_dir,
                                         std::string_view id);

// A file of an operation's staging folder, or an incoming copy, which lies below the backup store
// and so on its file system, written and hashed but not yet flushed.
struct StagedObject {
  std::filesystem::path file;
  std::string id;  // the SHA-256 of the bytes written, as store_backup_object gives it
  FileDescriptor descriptor{-1};
};

// Staged files made blobs together: each is moved to its object path by rename rather than
// copied, and flushed only after many were written, which lets the disk take them in one go. An
// object already there that still holds its content is kept and the staged file dropped; a
// staged file not yet moved goes with the batch. Several threads may add at once: one of them
// flushes and moves a full batch while the others go on adding.
class ObjectBatch {
 public:
  explicit ObjectBatch(std::filesystem::path backup_dir);
  ObjectBatch(const ObjectBatch&) = delete;
  ObjectBatch& operator=(const ObjectBatch&) = delete;
  ~ObjectBatch();

  // Once 128 files wait, they are flushed and moved, so that the descriptors held stay bounded
  // (at most one batch moving and one filling). Error: "Не удалось сохранить резервную копию".
  Result<void> add(StagedObject staged);
  // Every file added is a blob on disk, its object folder flushed (each folder once, several at
  // a time): only then may a row name it. Called once no add is under way. Error: "Не удалось
  // сохранить резервную копию".
  Result<void> flush();

 private:
  // When at least `at_least` files wait: takes them once no other batch is moving and moves them
  // with the lock let go; when that fails, they wait again, for the destructor to remove.
  Result<void> move_waiting(std::unique_lock<std::mutex>& lock, std::size_t at_least);

  std::filesystem::path backup_dir_;
  std::mutex mutex_;
  std::condition_variable moved_;
  // Under the mutex: the files waiting, and whether a batch of them is being moved.
  std::vector<StagedObject> waiting_;
  bool moving_ = false;
  // Only the thread moving a batch touches it.
  std::set<std::filesystem::path> folders_;
};

// Copies `source` (only read) into `objects` in one pass, hashing on the way, and answers its id:
// 64 lower-case hexadecimal digits. The copy is written to
// "incoming-<own_process_mark>-<counter>" in `backup_dir`, the batch's store, and becomes a blob
// as the batch's others do. Errors: "Не удалось прочитать файл", "Не удалось сохранить резервную
// копию".
Result<std::string> add_backup_object(const std::filesystem::path& backup_dir,
                                      ObjectBatch& objects, const std::filesystem::path& source);

// add_backup_object through a batch of its own, flushed before it answers: the blob and its
// folder are on disk. An object already there is kept when it still holds its content, and
// replaced by the new copy when it does not. Errors: add_backup_object's and ObjectBatch's.
Result<std::string> store_backup_object(const std::filesystem::path& backup_dir,
                                        const std::filesystem::path& source);

// "Контрольная сумма резервной копии не совпала": a blob that is missing, not a regular file, or
// holds bytes of another digest.
CoreError backup_object_mismatch_error();

// The blob `id` opened for reading once it is proved to be a regular file (not a link), for a
// copy that checks the digest as it reads instead of reading the blob once more before. Errors:
// "Некорректная резервная копия файла" (not 64 hexadecimal digits), "Контрольная сумма резервной
// копии не совпала" (missing, a folder or a link), "Не удалось открыть файл для проверки".
Result<FileDescriptor> open_backup_object(const std::filesystem::path& backup_dir,
                                          std::string_view id);

// The object path of `id` once it is proved to be a regular file (not a link) whose SHA-256 is
// `id`. Errors: "Некорректная резервная копия файла" (not 64 hexadecimal digits), "Контрольная
// сумма резервной копии не совпала" (missing, a folder or link, another digest, or an id in upper
// case), and sha256_file's.
Result<std::filesystem::path> verify_backup_object(const std::filesystem::path& backup_dir,
                                                   std::string_view id);
