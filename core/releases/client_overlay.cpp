#include "core/releases/client_overlay.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "core/mods/engine_run.h"
#include "core/backup/object_store.h"
#include "core/game_folder/client_baseline.h"
#include "core/game_folder/client_paths.h"
#include "platform/digest.h"

namespace fs = std::filesystem;

namespace {

using Digest = std::optional<std::string>;
using FileMap = std::map<std::string, std::string>;

// One mod_originals row: the path in its stored spelling and the content from before any mod.
struct OriginalRow {
  std::string path;
  bool existed = false;
  Digest blob;
};

// The new baseline and the originals to bring up to date, from the decision to the commit.
struct PreparedCommit {
  ClientBaseline baseline;
  std::map<std::string, Digest> originals;  // stored spelling -> new original
};

struct Decision {
  FilePlan plan;
  ClientOverlayCounts counts;
  PreparedCommit commit;
};

// A key whose content the two releases do not share, with each one's digest (none when that
// release lacks the key).
struct ChangedKey {
  std::string key;
  Digest old_digest;
  Digest new_digest;
};

// Both maps are in key order: one walk over the two pairs each key's digests, where a set of
// every key and a lookup in each map per key took longer than the rest of the decision.
std::vector<ChangedKey> changed_keys(const FileMap& old_files, const FileMap& release_files) {
  std::vector<ChangedKey> changed;
  auto old_entry = old_files.begin();
  auto new_entry = release_files.begin();
  while (old_entry != old_files.end() || new_entry != release_files.end()) {
    const bool in_old = old_entry != old_files.end() &&
                        (new_entry == release_files.end() || old_entry->first <= new_entry->first);
    const bool in_new = new_entry != release_files.end() &&
                        (old_entry == old_files.end() || new_entry->first <= old_entry->first);
    if (!in_old || !in_new || old_entry->second != new_entry->second) {
      changed.push_back({in_old ? old_entry->first : new_entry->first,
                         in_old ? Digest(old_entry->second) : Digest(),
                         in_new ? Digest(new_entry->second) : Digest()});
    }
    if (in_old) ++old_entry;
    if (in_new) ++new_entry;
  }
  return changed;
}

// The rows keyed as client paths are: SQLite's lower() folds ASCII only, and a Cyrillic path
// missed that way would be taken for a file the player changed. The first row of a key wins.
Result<std::map<std::string, OriginalRow>> read_originals_by_key(Connection& db) {
  const CoreError failed{"Не удалось прочитать резервную копию модов"};
  Statement select(db, "SELECT path, existed, blob_sha256 FROM mod_originals ORDER BY rowid");
  if (!select.is_prepared()) return failed;
  std::map<std::string, OriginalRow> rows;
  for (;;) {
    const Statement::Step step = select.step();
    if (step == Statement::Step::Done) return rows;
    auto path = step == Statement::Step::Row ? select.column_text(0) : std::nullopt;
    if (!path) return failed;
    const std::string key = client_path_key(*path);
    rows.emplace(key, OriginalRow{std::move(*path), select.column_int64(1) != 0,
                                  select.column_is_null(2) ? Digest() : select.column_text(2)});
  }
}

// Keeps the folder's file and the old official digest (none when the old release lacked it).
void keep_old(FileMap& baseline_files, const std::string& key, const Digest& old_digest) {
  if (old_digest) {
    baseline_files[key] = *old_digest;
  } else {
    baseline_files.erase(key);
  }
}

bool is_program_or_library(const std::string& key) {
  return key.ends_with(".exe") || key.ends_with(".dll");
}

// The rules for one key whose content the two releases do not share; the first that applies
// decides.
Result<void> decide_key(FolderListings& listings, const fs::path& game_root,
                        const fs::path& backup_dir,
                        const std::map<std::string, OriginalRow>& originals,
                        const std::string& key, const Digest& old_digest,
                        const Digest& new_digest, Decision& decision) {
  FileMap& baseline_files = decision.commit.baseline.files;
  if (is_preserved_client_path(key)) {
    if (old_digest) {
      baseline_files[key] = *old_digest;
      ++decision.counts.preserved_files;
      return {};
    }
    const auto path = resolve_client_path(listings, game_root, key, CreateFolders::No);
    if (!path) return path.error();
    struct stat info {};
    if (::lstat(path->c_str(), &info) == 0) {
      baseline_files.erase(key);
      ++decision.counts.preserved_files;
      return {};
    }
  }
  if (const auto row = originals.find(key); row != originals.end()) {
    const OriginalRow& original = row->second;
    const bool official = original.existed == old_digest.has_value() && original.blob == old_digest;
    if (!official) {
      keep_old(baseline_files, key, old_digest);
    } else {
      if (new_digest) {
        if (auto verified = verify_backup_object(backup_dir, *new_digest); !verified) {
          return verified.error();
        }
      }
      decision.commit.originals[original.path] = new_digest;
    }
    ++decision.counts.preserved_files;
    return {};
  }
  const auto path = resolve_client_path(listings, game_root, key, CreateFolders::No);
  if (!path) return path.error();
  struct stat info {};
  if (::lstat(path->c_str(), &info) != 0) {
    if (errno != ENOENT) return CoreError{"Не удалось проверить существующий файл клиента"};
    if (new_digest) {
      decision.plan[key] = new_digest;
      ++decision.counts.changed_files;
    }
    return {};
  }
  const auto local = sha256_file(*path);
  if (!local) return local.error();
  if (*local == new_digest) return {};
  if (*local == old_digest) {
    decision.plan[key] = new_digest;
    ++decision.counts.changed_files;
    return {};
  }
  keep_old(baseline_files, key, old_digest);
  if (is_program_or_library(key)) {
    return CoreError{"Исполняемый файл клиента изменён локально; обновление не применено"};
  }
  ++decision.counts.preserved_files;
  return {};
}

Result<void> check_replaced_client_files(Connection& db, const fs::path& game_root,
                                         const fs::path& backup_dir,
                                         const std::vector<ChangedKey>& changed,
                                         Decision& decision) {
  const auto originals = read_originals_by_key(db);
  if (!originals) return originals.error();
  // Decided under the run's lock before any file changes, so each folder is listed once.
  FolderListings listings;
  for (const ChangedKey& change : changed) {
    if (auto decided = decide_key(listings, game_root, backup_dir, *originals, change.key,
                                  change.old_digest, change.new_digest, decision);
        !decided) {
      return decided;
    }
  }
  return {};
}

Result<void> record_client_update(Connection& db, const std::optional<PreparedCommit>& prepared,
                                  const FileMap& release_files) {
  if (!prepared) return CoreError{"Не удалось подготовить обновление клиента"};
  for (const auto& [path, digest] : prepared->originals) {
    Statement update(db, "UPDATE mod_originals SET existed = ?1, blob_sha256 = ?2 WHERE path = ?3");
    if (!update.is_prepared() || !update.bind_int64(1, digest ? 1 : 0) ||
        !(digest ? update.bind_text(2, *digest) : update.bind_null(2)) ||
        !update.bind_text(3, path) || update.step() != Statement::Step::Done) {
      return CoreError{"Не удалось обновить резервную копию модов"};
    }
  }
  // The engine library guard must expect the release's library, changed or not.
  if (const auto engine = release_files.find("velmora_engine_mini.dll");
      engine != release_files.end()) {
    if (auto written = write_setting(db, "engine_mini_sha256", engine->second); !written) {
      return written;
    }
  }
  const auto text = serialize_client_baseline(prepared->baseline);
  if (!text) return text.error();
  return write_setting(db, "official_client_baseline", *text);
}

}  // namespace

Result<ClientOverlayCounts> apply_client_overlay(Connection& db, const AppClock& clock,
                                                 const fs::path& game_root,
                                                 const fs::path& backup_dir,
                                                 const ClientRelease& release,
                                                 const FileMap& old_files,
                                                 const FileMap& release_files) {
  const std::string updated_at = unix_time_text(clock);
  ClientOverlayCounts counts;
  std::optional<PreparedCommit> prepared;
  const std::vector<ChangedKey> changed = changed_keys(old_files, release_files);
  ModRun run;
  for (const ChangedKey& change : changed) {
    if (change.new_digest) run.staged_blobs.insert(*change.new_digest);
  }
  const CheckStep decide = [&](OriginalsMap&, FilePlan& plan,
                               std::vector<StagedArchive>&) -> Result<void> {
    Decision decision;
    decision.commit.baseline = ClientBaseline{game_root, release.version, release.code,
                                              updated_at, release_files};
    if (auto checked = check_replaced_client_files(db, game_root, backup_dir, changed, decision);
        !checked) {
      return checked;
    }
    plan = std::move(decision.plan);
    counts = decision.counts;
    prepared = std::move(decision.commit);
    return {};
  };
  const CommitStep record = [&](Connection& transaction) {
    return record_client_update(transaction, prepared, release_files);
  };
  if (auto ran = run_mod_transaction(db, clock, game_root, backup_dir, std::move(run), decide,
                                     record);
      !ran) {
    return ran.error();
  }
  return counts;
}

Result<ClientOverlayCounts> apply_client_archive(Connection& db, const AppClock& clock,
                                                 const fs::path& game_root,
                                                 const fs::path& backup_dir,
                                                 const ClientRelease& release,
                                                 const fs::path& archive,
                                                 GameRunning game_running) {
  const auto checked =
      check_client_update_archive(db, game_root, backup_dir, release, archive, game_running);
  if (!checked) return checked.error();
  return apply_client_overlay(db, clock, game_root, backup_dir, release,
                              checked->old_baseline.files, checked->release_files);
}
