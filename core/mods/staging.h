// staging.h: a validated archive turned into blobs: each file entry unpacked once into a scratch
// folder of the operation's own, held to its declared size, hashed on the way and moved into the
// object store. No game file is touched; the new layer goes to the engine run. Also the owner
// lists the installers hand to the run.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/mods/archive_checks.h"
#include "core/mods/layer_store.h"
#include "core/mods/mod_archive.h"
#include "core/store/store.h"

// Owns an operation's staging folder and removes it, with everything in it, when dropped; a
// folder never made, or one that cannot be removed, is no error.
class StagingFolder {
 public:
  // `backup_dir`/staging/<own_process_mark>-<fresh UUID>, not yet created; a killed run's folder
  // goes at the next start (sweep_stale_backup_entries).
  explicit StagingFolder(const std::filesystem::path& backup_dir);
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder();

  const std::filesystem::path& path() const { return path_; }
  // Removes it now (an installer after a failure); the guard then has nothing left to do.
  void remove();

 private:
  std::filesystem::path backup_dir_;
  std::filesystem::path path_;
};

// One StagedFile per entry, in list order; each entry's bytes are written once, into the staging
// folder, and moved from there into the object store (ObjectBatch), all of them on disk when this
// answers. Errors, the first failure deciding: "Архив не найден", "Не удалось открыть ZIP-архив.",
// "Повреждённая запись ZIP." (an entry not found, damaged data, a wrong CRC-32, fewer bytes than
// declared), "В архиве найден недопустимый путь.", staging_prepare_error's, "Распакованный размер
// архива слишком велик." (more bytes than declared), and ObjectBatch's.
Result<std::vector<StagedFile>> extract_archive_to_staging(
    const std::filesystem::path& archive, const std::vector<ArchiveEntry>& entries,
    const std::filesystem::path& staging_folder, const std::filesystem::path& backup_dir);

// The same from an archive already open, whose digest `verdict` answers: asked at the 128th
// staged file or after the last, before any of them becomes a blob. Several entries are unpacked
// at once, each thread but the one reading `archive` through a reader of its own on the file
// `archive_file` (open on the same file; closed, it leaves every entry to that one thread); the
// first failure in list order answers. Errors: the above but "Архив не найден" and "Не удалось
// открыть ZIP-архив.", and the verdict's.
Result<std::vector<StagedFile>> extract_archive_to_staging(
    zip* archive, const FileDescriptor& archive_file, const std::vector<ArchiveEntry>& entries,
    const std::filesystem::path& staging_folder, const std::filesystem::path& backup_dir,
    const ArchiveVerdict& verdict);

std::vector<std::string> staged_archive_owners(const std::vector<StagedArchive>& archives);

// The owners of `preset`'s layers, in byte order. Error: "Не удалось обновить пресет".
Result<std::set<std::string>> read_preset_item_owners(Connection& db, std::string_view preset);

CoreError staging_prepare_error();
