/*
 * Keeps file contents as blobs named by their SHA-256. A source is copied and hashed in one pass
 * to a temporary name, then waits in an ObjectBatch until move_waiting flushes a whole batch and
 * renames its files to their object paths. ObjectBatch::flush moves the remainder and flushes the
 * folders, so an id is ready for use only once that succeeds. The batch also uses
 * verify_backup_object, the reading side's check, to decide whether a blob already in place may
 * stay.
 */
#include "core/backup/object_store.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "core/backup/process_marks.h"
#include "platform/digest.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReadFailed = "Не удалось прочитать файл";
constexpr std::string_view kSaveFailed = "Не удалось сохранить резервную копию";

constexpr std::size_t kWaitingFiles = 128;

CoreError save_failed() { return CoreError{std::string(kSaveFailed)}; }

}  // namespace

fs::path backup_object_path(const fs::path& backup_dir, std::string_view id) {
  return backup_dir / "objects" / std::string(id.substr(0, 2)) / std::string(id);
}

Result<std::string> add_backup_object(const fs::path& backup_dir, ObjectBatch& objects,
                                      const fs::path& source) {
  const FileDescriptor in = open_for_reading(source);
  if (!in) return CoreError{std::string(kReadFailed)};
  // The process mark must directly follow the prefix: sweep_stale_backup_entries reads it there to
  // see whether the writer still lives.
  fs::path temporary = backup_dir / ("incoming-" + own_process_mark() + "-" +
                                     std::to_string(next_temporary_name_number()));
  if (!create_folders(backup_dir)) return save_failed();
  HashedCopy copy = copy_file_hashing(in.get(), temporary, TargetFlush::Later);
  if (copy.status != HashedCopyStatus::Copied) {
    // The batch does not hold this file yet, so its destructor would not remove it.
    remove_file(temporary);
    if (copy.status == HashedCopyStatus::SourceUnreadable) return CoreError{std::string(kReadFailed)};
    return save_failed();
  }
  std::string id = hex_lower(copy.sha256);
  // Success may mean only that the file is staged, and an error may come from another file of the
  // same batch.
  if (auto added = objects.add(StagedObject{std::move(temporary), id, std::move(copy.target)});
      !added) {
    return added.error();
  }
  return id;
}

Result<std::string> store_backup_object(const fs::path& backup_dir, const fs::path& source) {
  ObjectBatch objects(backup_dir);
  auto id = add_backup_object(backup_dir, objects, source);
  if (!id) return id;
  if (auto flushed = objects.flush(); !flushed) return flushed.error();
  return id;
}

ObjectBatch::ObjectBatch(fs::path backup_dir) : backup_dir_(std::move(backup_dir)) {}

// Takes no lock, so no thread may still be inside add or flush.
ObjectBatch::~ObjectBatch() {
  // What a failed run staged and never moved; a moved file is no longer at its staged name.
  for (const StagedObject& staged : waiting_) remove_file(staged.file);
}

// The adder that brings the 128th file does the move itself and gets its result. If another batch
// is still moving by then, adders block here until it ends.
Result<void> ObjectBatch::add(StagedObject staged) {
  std::unique_lock lock(mutex_);
  waiting_.push_back(std::move(staged));
  return move_waiting(lock, kWaitingFiles);
}

Result<void> ObjectBatch::move_waiting(std::unique_lock<std::mutex>& lock, std::size_t at_least) {
  // flush passes 0, so neither size test stops it and it waits for a batch under way even when no
  // file is waiting.
  if (waiting_.size() < at_least) return {};
  moved_.wait(lock, [&] { return !moving_; });
  // Another adder may have taken them while this one waited.
  if (waiting_.size() < at_least) return {};
  std::vector<StagedObject> files = std::exchange(waiting_, {});
  // From here moving_ stands in for the mutex: it keeps folders_ to this thread while others fill
  // the emptied waiting_.
  moving_ = true;
  lock.unlock();
  // A lambda, so that each early return still reaches the code below that takes the lock again and
  // clears moving_.
  const auto moved = [&]() -> Result<void> {
    // An object is named by its content: its bytes must be on disk before its name is.
    std::vector<int> descriptors;
    for (const StagedObject& staged : files) descriptors.push_back(staged.descriptor.get());
    if (!flush_files(descriptors)) return save_failed();
    for (StagedObject& staged : files) {
      // Some file systems report a failed write only at close, so the result is checked before any
      // rename.
      if (!staged.descriptor.close()) return save_failed();
    }
    for (const StagedObject& staged : files) {
      const fs::path object = backup_object_path(backup_dir_, staged.id);
      if (!folders_.contains(object.parent_path()) && !create_folders(object.parent_path())) {
        return save_failed();
      }
      // As in store_backup_object: only an object proved whole is kept.
      if (verify_backup_object(backup_dir_, staged.id)) {
        // Of two equal files in one batch, the first is renamed into place and the second ends
        // here.
        remove_file(staged.file);
        continue;
      }
      if (!rename_over(staged.file, object)) return save_failed();
      folders_.insert(object.parent_path());
    }
    return {};
  }();
  lock.lock();
  moving_ = false;
  // A moved file is no longer at its staged name; the destructor removes the others.
  if (!moved) std::move(files.begin(), files.end(), std::back_inserter(waiting_));
  // Several adders and flush may be waiting; each tests moving_ and the count again.
  moved_.notify_all();
  return moved;
}

Result<void> ObjectBatch::flush() {
  std::unique_lock lock(mutex_);
  if (auto moved = move_waiting(lock, 0); !moved) return moved;
  if (folders_.empty()) return {};
  // A new object folder is an entry of the objects folder, which holds them all.
  folders_.insert(backup_dir_ / "objects");
  // The renames stand whatever a flush says: some file systems refuse to flush a folder.
  (void)flush_folders(std::vector<fs::path>(folders_.begin(), folders_.end()));
  folders_.clear();
  return {};
}

CoreError backup_object_mismatch_error() {
  return CoreError{"Контрольная сумма резервной копии не совпала"};
}

Result<FileDescriptor> open_backup_object(const fs::path& backup_dir, std::string_view id) {
  if (!is_sha256_text(id)) return CoreError{"Некорректная резервная копия файла"};
  const fs::path object = backup_object_path(backup_dir, id);
  std::error_code error;
  const fs::file_status status = fs::symlink_status(object, error);
  if (error || status.type() == fs::file_type::not_found || fs::is_directory(status) ||
      fs::is_symlink(status)) {
    return backup_object_mismatch_error();
  }
  FileDescriptor file = open_for_reading(object);
  if (!file) return CoreError{"Не удалось открыть файл для проверки"};
  return file;
}

// move_waiting takes any error from here, even a failed read, as a blob that is not whole and
// renames the new copy over it.
Result<fs::path> verify_backup_object(const fs::path& backup_dir, std::string_view id) {
  const auto file = open_backup_object(backup_dir, id);
  if (!file) return file.error();
  const auto digest = sha256_open_file(file->get());
  if (!digest) return digest.error();
  if (*digest != id) return backup_object_mismatch_error();
  return backup_object_path(backup_dir, id);
}
