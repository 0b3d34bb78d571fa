#include "core/mods/engine_run.h"

#include <optional>
#include <set>

#include "core/mods/created_folders.h"
#include "core/mods/game_files.h"
#include "core/game_folder/game_operation_lock.h"
#include "core/mods/mod_recovery.h"
#include "core/backup/object_store.h"
#include "core/mods/plan_checks.h"

namespace fs = std::filesystem;

namespace {

bool is_replaced(const ModChange& change, const std::string& owner) {
  return change.full_reset == FullReset::Yes || change.replaced_owners.contains(owner);
}

// The pre-mod content of a record: a file that did not exist, or had no record, is nothing.
std::optional<std::string> original_content(const std::optional<OriginalRecord>& record) {
  return record && record->existed ? record->blob_sha256 : std::nullopt;
}

// What a layer's blob id puts at its path: the blob, or no file for the "absent" marker.
std::optional<std::string> layer_target(const std::string& blob_id) {
  return blob_id == kAbsentBlob ? std::nullopt : std::optional<std::string>(blob_id);
}

// The tracked paths the run may recompute, in byte order: every one for a full reset, else only
// those the replaced owners' layers name, so that a run costs what it replaces and not what is
// installed.
Result<std::set<std::string>> read_tracked_paths(Connection& db, const ModChange& change) {
  if (change.full_reset == FullReset::Yes) {
    const auto all = read_all_tracked_paths(db);
    if (!all) return all.error();
    return std::set<std::string>(all->begin(), all->end());
  }
  std::set<std::string> paths;
  for (const std::string& owner : change.replaced_owners) {
    const auto named = read_owner_tracked_paths(db, owner);
    if (!named) return named.error();
    paths.insert(named->begin(), named->end());
  }
  return paths;
}

// The tracked paths whose content the replaced layers decide, with what they must hold now.
Result<void> plan_replaced_layers(Connection& db, ModChange& change) {
  if (change.full_reset == FullReset::No && change.replaced_owners.empty()) return {};
  const auto paths = read_tracked_paths(db, change);
  if (!paths) return paths.error();
  for (const std::string& path : *paths) {
    const auto layers = read_path_layers(db, path);
    if (!layers) return layers.error();
    bool touched = change.full_reset == FullReset::Yes;
    for (const LayerRecord& layer : *layers) touched = touched || is_replaced(change, layer.owner);
    if (!touched) continue;
    const auto record = read_original_record(db, path);
    if (!record) return record.error();
    const std::optional<std::string> original = original_content(*record);
    std::optional<std::string> target = original;
    for (const LayerRecord& layer : *layers) {
      if (is_replaced(change, layer.owner)) continue;
      target = layer_target(layer.blob_sha256);
      break;
    }
    change.originals[path] = original;
    change.recomputed.insert(path);
    // A path whose topmost layer stays already shows what it keeps.
    if (layers->empty() || is_replaced(change, layers->front().owner)) change.plan[path] = target;
  }
  return {};
}

Result<void> plan_new_layers(Connection& db, FolderListings& listings, const fs::path& game_root,
                             const fs::path& backup_dir, ObjectBatch& objects,
                             ModChange& change) {
  for (StagedArchive& layer : change.new_layers) {
    for (StagedFile& file : layer.files) {
      auto spelling = tracked_spelling(db, file.path);
      if (!spelling) return spelling.error();
      file.path = std::move(*spelling);
      if (!change.originals.contains(file.path)) {
        const auto record = read_original_record(db, file.path);
        if (!record) return record.error();
        if (*record) {
          change.originals[file.path] = original_content(*record);
        } else {
          // No layer had the path yet: the file as it is now is its pre-mod content.
          auto current = capture_game_file(listings, game_root, backup_dir, objects, file.path);
          if (!current) return current.error();
          change.originals[file.path] = std::move(*current);
        }
      }
      change.plan[file.path] = layer_target(file.blob_sha256);
    }
  }
  return {};
}

// The blobs the caller staged for the run and those the new layers bring: their callers hashed
// each as they stored it.
std::set<std::string> staged_blobs(std::set<std::string> blobs,
                                   const std::vector<StagedArchive>& layers) {
  for (const StagedArchive& layer : layers) {
    for (const StagedFile& file : layer.files) blobs.insert(file.blob_sha256);
  }
  return blobs;
}

// Drops the entries whose path already holds its target; the others' current content is what
// the undo journal must bring back. A target blob is proved whole before anything changes, but
// one just staged is not read again for that: the copy into the game folder checks its digest
// as it reads it, and a failed commit is undone at once.
Result<std::vector<UndoEntry>> snapshot_plan(FolderListings& listings, const fs::path& game_root,
                                             const fs::path& backup_dir, ObjectBatch& objects,
                                             const std::set<std::string>& staged, FilePlan& plan) {
  std::vector<UndoEntry> undo;
  for (auto entry = plan.begin(); entry != plan.end();) {
    if (entry->second && !staged.contains(*entry->second)) {
      if (auto verified = verify_backup_object(backup_dir, *entry->second); !verified) {
        return verified.error();
      }
    }
    auto current = capture_game_file(listings, game_root, backup_dir, objects, entry->first);
    if (!current) return current.error();
    if (*current == entry->second) {
      entry = plan.erase(entry);
      continue;
    }
    undo.push_back({entry->first, std::move(*current)});
    ++entry;
  }
  return undo;
}

}  // namespace

Result<std::uint64_t> run_mod_transaction(Connection& db, const AppClock& clock,
                                          const fs::path& game_root, const fs::path& backup_dir,
                                          ModRun run, const CheckStep& check_step,
                                          const CommitStep& commit_step) {
  const auto lock = acquire_game_operation_lock(backup_dir);
  if (!lock) return lock.error();
  if (auto recovered = recover_mod_transactions(db, clock, game_root, backup_dir); !recovered) {
    return recovered.error();
  }
  ModChange change{run.full_reset, std::move(run.replaced_owners), std::move(run.new_layers),
                   {}, {}, {}};
  if (auto planned = plan_replaced_layers(db, change); !planned) return planned.error();
  // Under the lock nothing but this run changes the game folder, and nothing before the commit
  // does: each folder is listed once for every path planned, snapshotted, recorded and written.
  FolderListings listings;
  ObjectBatch objects(backup_dir);
  if (auto planned = plan_new_layers(db, listings, game_root, backup_dir, objects, change);
      !planned) {
    return planned.error();
  }
  // The check step may make a plan entry of a captured original, which must then be a blob.
  if (auto flushed = objects.flush(); !flushed) return flushed.error();
  if (auto checked = check_step(change.originals, change.plan, change.new_layers); !checked) {
    return checked.error();
  }
  if (auto checked = check_file_plan(change.plan); !checked) return checked.error();
  const auto undo = snapshot_plan(listings, game_root, backup_dir, objects,
                                  staged_blobs(std::move(run.staged_blobs), change.new_layers),
                                  change.plan);
  if (!undo) return undo.error();
  // The snapshot's copies are on disk, flushed together, before the journal names them.
  if (auto flushed = objects.flush(); !flushed) return flushed.error();
  if (auto recorded = record_created_folders(db, listings, game_root, change.plan); !recorded) {
    return recorded.error();
  }
  if (auto journaled = write_undo_journal(db, journal_root_text(game_root), *undo); !journaled) {
    return journaled.error();
  }
  if (auto committed =
          commit_mod_transaction(db, clock, listings, game_root, backup_dir, change, commit_step);
      !committed) {
    if (auto restored = finish_interrupted_restore(db, game_root, backup_dir); !restored) {
      return restored.error();
    }
    return committed.error();
  }
  std::vector<std::string> removed;
  for (const auto& [path, blob_id] : change.plan) {
    if (!blob_id) removed.push_back(path);
  }
  // The change stands whatever this answers: a folder left over goes with the next run.
  static_cast<void>(remove_empty_created_folders(db, game_root, removed));
  return static_cast<std::uint64_t>(change.recomputed.size());
}
