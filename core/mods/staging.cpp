/*
 * Unpacks archive entries into a staging folder on several threads and turns them into blobs of
 * the backup store. Each entry is hashed while it is written; the staged file then waits in memory
 * as an open handle until the archive's verdict is in, and after that goes to a shared object
 * batch. Flushing the batch ends the work, and the result pairs each entry's path with its blob id
 * in the order of the entries. StagingFolder owns the scratch folder and removes it when
 * destroyed. The last two functions gather owner names.
 */
#include "core/mods/staging.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/text.h"
#include "base/threads.h"
#include "core/backup/object_store.h"
#include "core/backup/process_marks.h"
#include "core/archive/zip_reader.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/random.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDamagedEntry = "Повреждённая запись ZIP.";
// Staged files held open until the archive's digest answers, as many as ObjectBatch holds.
constexpr std::size_t kFilesBeforeVerdict = 128;
// Unpacking and hashing is most of an install's CPU time; entries are unpacked this many at once.
constexpr std::size_t kStagingThreads = 4;

// Lets the unique_ptr close the entry on every way out of stage_entry.
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The folder lies inside the backup store as it is on disk, not through a link on the way.
bool lies_inside(const fs::path& folder, const fs::path& bound) {
  std::error_code error;
  const fs::path real_folder = fs::weakly_canonical(folder, error);
  if (error) return false;
  const fs::path real_bound = fs::weakly_canonical(bound, error);
  if (error) return false;
  // Whole components are compared after links are resolved. The bound must be used up and the
  // folder must have a part left: with the bound /b, /b/staging/x lies inside, while /b itself and
  // /b2/x do not.
  const auto [bound_end, folder_at] =
      std::mismatch(real_bound.begin(), real_bound.end(), real_folder.begin(), real_folder.end());
  return bound_end == real_bound.end() && folder_at != real_folder.end();
}

Result<StagedObject> stage_entry(zip* archive, const ArchiveEntry& entry,
                                 const fs::path& staging_folder) {
  const zip_int64_t index = zip_name_locate(archive, entry.name.c_str(), 0);
  if (index < 0) return CoreError{std::string(kDamagedEntry)};
  // Inflated, with the CRC-32 checked by the reader once the data ends.
  const std::unique_ptr<zip_file_t, ZipFileCloser> file(
      zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!file) return CoreError{std::string(kDamagedEntry)};

  std::error_code error;
  // The folder is made when the first entry needs it; the constructor of StagingFolder only
  // chooses its name.
  if (!fs::is_directory(staging_folder, error) && !create_folders(staging_folder)) {
    return staging_prepare_error();
  }
  fs::path scratch = staging_folder / uuid_v4();
  // The declared size is the most that may be unpacked. For 100 bytes, reads of 64 and 36 leave 0
  // and pass; 64 and then 40 stop the copy, since only 36 are left.
  std::uint64_t budget = entry.size;
  bool over_budget = false;
  // The flush is put off, and the open target travels on in the StagedObject for the batch to deal
  // with.
  HashedCopy copy = copy_stream_hashing(
      [&](char* buffer, std::size_t capacity) -> std::optional<std::size_t> {
        const zip_int64_t got = zip_fread(file.get(), buffer, capacity);
        if (got < 0) return std::nullopt;
        if (static_cast<std::uint64_t>(got) > budget) {
          // An excess and a read error both end the copy with nullopt; this flag tells them apart
          // when the message is chosen.
          over_budget = true;
          return std::nullopt;
        }
        budget -= static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
      },
      scratch, TargetFlush::Later);
  if (copy.status == HashedCopyStatus::SourceUnreadable) {
    if (over_budget) return CoreError{"Распакованный размер архива слишком велик."};
    return CoreError{std::string(kDamagedEntry)};
  }
  if (copy.status != HashedCopyStatus::Copied) return staging_prepare_error();
  // Data that ends early is refused as well: 90 bytes of a declared 100 leave a budget of 10.
  if (budget != 0) return CoreError{std::string(kDamagedEntry)};
  return StagedObject{std::move(scratch), hex_lower(copy.sha256), std::move(copy.target)};
}

}  // namespace

// The process mark ties the folder to this process, and the random part keeps several folders of
// one process apart.
StagingFolder::StagingFolder(const fs::path& backup_dir)
    : backup_dir_(backup_dir),
      path_(backup_dir / "staging" / (own_process_mark() + "-" + uuid_v4())) {}

StagingFolder::~StagingFolder() { remove(); }

void StagingFolder::remove() {
  std::error_code error;
  // May run more than once, as the destructor calls it too: a folder already gone ends it here.
  // The second condition keeps remove_all from following a link on the way to a place outside the
  // backup folder.
  if (!fs::exists(fs::symlink_status(path_, error)) || !lies_inside(path_, backup_dir_)) return;
  fs::remove_all(path_, error);
}

CoreError staging_prepare_error() { return CoreError{"Не удалось подготовить временную папку"}; }

Result<std::vector<StagedFile>> extract_archive_to_staging(const fs::path& archive,
                                                           const std::vector<ArchiveEntry>& entries,
                                                           const fs::path& staging_folder,
                                                           const fs::path& backup_dir) {
  if (!is_regular_file_following_links(archive)) return CoreError{"Архив не найден"};
  FileDescriptor file = open_for_reading(archive);
  if (!file) return CoreError{"Архив не найден"};
  // Taken before `file` is moved into the ZIP reader, because the other threads need a descriptor
  // to reopen.
  const FileDescriptor readers = reopen_for_reading(file);
  OpenedZip opened = open_zip_descriptor(std::move(file));
  if (opened.status != ZipOpenStatus::Opened) return CoreError{"Не удалось открыть ZIP-архив."};
  // There is no digest to wait for in this form, so the verdict passes at once.
  return extract_archive_to_staging(opened.archive.get(), readers, entries, staging_folder,
                                    backup_dir, [] { return Result<void>(); });
}

Result<std::vector<StagedFile>> extract_archive_to_staging(zip* archive,
                                                           const FileDescriptor& archive_file,
                                                           const std::vector<ArchiveEntry>& entries,
                                                           const fs::path& staging_folder,
                                                           const fs::path& backup_dir,
                                                           const ArchiveVerdict& verdict) {
  // An empty slot is an entry not staged, an error is one that failed, a string is the blob id.
  // Each slot is written by the thread that took that entry, so the slots need no lock.
  std::vector<std::optional<Result<std::string>>> ids(entries.size());
  ObjectBatch objects(backup_dir);
  // Under `shared`: no entry of an archive whose digest fails becomes a blob, so staged files wait
  // here for it; and the first failure to keep a staged file.
  std::mutex shared;
  std::vector<StagedObject> waiting;
  std::atomic<bool> verified = false;
  Result<void> kept;
  // Runs either under `shared` or after the threads are done. When the verdict fails, `verified`
  // stays false and the waiting files do not reach the batch.
  const auto hand_over = [&]() -> Result<void> {
    if (auto answered = verdict(); !answered) return answered;
    verified = true;
    for (StagedObject& file : waiting) {
      if (auto added = objects.add(std::move(file)); !added) return added;
    }
    waiting.clear();
    return {};
  };
  const auto keep = [&](StagedObject file) -> Result<void> {
    // Once verified, files skip the lock, so several threads may call objects.add at the same
    // time. The flag is tested again under the lock because another thread may have handed the
    // files over in between.
    if (!verified) {
      const std::lock_guard lock(shared);
      if (!verified) {
        waiting.push_back(std::move(file));
        // Files 1 to 127 just wait; the 128th asks for the verdict and hands them all over.
        return waiting.size() < kFilesBeforeVerdict ? Result<void>() : hand_over();
      }
    }
    return objects.add(std::move(file));
  };
  // Each thread reads through a ZIP reader of its own, the reader is not for several at once:
  // the first to start takes the caller's, the others open the same file again.
  std::atomic<bool> given_taken = false;
  ItemQueue items(entries.size());
  const auto stage_next = [&] {
    zip* reader = archive;
    OpenedZip own;
    // The first thread gets false and keeps the caller's reader. Another thread that cannot open
    // its own leaves before taking an entry, so nothing is lost and the rest do its share.
    if (given_taken.exchange(true)) {
      if (!archive_file) return;
      own = open_zip_descriptor(reopen_for_reading(archive_file));
      if (own.status != ZipOpenStatus::Opened) return;
      reader = own.archive.get();
    }
    while (const auto i = items.take()) {
      auto file = stage_entry(reader, entries[*i], staging_folder);
      if (!file) {
        ids[*i].emplace(file.error());
        items.stop();
        return;
      }
      // The id is copied out first, since the next line moves the file away.
      ids[*i].emplace(file->id);
      if (auto held = keep(std::move(*file)); !held) {
        const std::lock_guard lock(shared);
        // Only the first such failure is kept; later ones are dropped.
        if (kept) kept = held;
        items.stop();
        return;
      }
    }
  };
  // No more threads than entries: two entries use two threads, ten use four.
  run_on_threads(std::min(kStagingThreads, entries.size()), stage_next);
  // Looked through in entry order, so of several damaged entries the earliest in the list is
  // reported, not the first to fail. An entry's error also goes before a failure to keep a file.
  for (const auto& id : ids) {
    if (id && !*id) return id->error();
  }
  // With fewer than 128 files staged the verdict has not been asked for yet, so it is asked here.
  // No thread is left running, so the lock is not needed.
  if (kept && !verified) kept = hand_over();
  if (!kept) return kept.error();
  // The ids are returned only after the flush, so that a caller does not record blobs the batch
  // has not finished storing.
  if (auto flushed = objects.flush(); !flushed) return flushed.error();
  std::vector<StagedFile> staged;
  staged.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Every slot holds an id here: the queue stops early only on a failure, and those have
    // returned above.
    staged.push_back(StagedFile{entries[i].path, **ids[i]});
  }
  return staged;
}

std::vector<std::string> staged_archive_owners(const std::vector<StagedArchive>& archives) {
  std::vector<std::string> owners;
  owners.reserve(archives.size());
  // One owner per archive in the same order, so an owner with two archives appears twice.
  for (const StagedArchive& archive : archives) owners.push_back(archive.owner);
  return owners;
}

Result<std::set<std::string>> read_preset_item_owners(Connection& db, std::string_view preset) {
  const CoreError failed{"Не удалось обновить пресет"};
  Statement select(db, "SELECT owner FROM preset_items WHERE preset = ?1");
  if (!select.is_prepared() || !select.bind_text(1, preset)) return failed;
  std::set<std::string> owners;
  for (;;) {
    const Statement::Step step = select.step();
    if (step == Statement::Step::Done) return owners;
    if (step == Statement::Step::Failed) return failed;
    auto owner = select.column_text(0);
    // An owner that cannot be read fails the whole call, so the caller does not take a partial set
    // for the full one. A preset without items gives an empty set.
    if (!owner) return failed;
    owners.insert(std::move(*owner));
  }
}
