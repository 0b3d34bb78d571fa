// mod_commit.h: the second half of a change of managed game files: the planned files written into
// the game folder, then the layer store rewritten in one SQL transaction that also runs the
// caller's commit step and empties the undo journal. Working out the plan, snapshotting it and
// writing the journal come before, in the engine run; replaying the journal after a failed
// commit is mod_recovery.h's.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/game_folder/client_paths.h"
#include "core/mods/layer_store.h"
#include "core/store/store.h"
#include "platform/clock.h"

enum class FullReset { No, Yes };

// What one change puts in place: its settings and the working values the run built for it.
struct ModChange {
  // Yes: every owner's layers go; No: only those of `replaced_owners`.
  FullReset full_reset = FullReset::No;
  std::set<std::string> replaced_owners;
  // Put on top in list order, each one transaction row and its layers, paths in tracked spelling.
  std::vector<StagedArchive> new_layers;
  // Only the entries that change a file.
  FilePlan plan;
  OriginalsMap originals;
  RecomputedPaths recomputed;
};

// The caller's addition, run inside the commit's SQL transaction on the same connection.
using CommitStep = std::function<Result<void>(Connection&)>;

// "Не найден исходный файл": a file of a new layer without its pre-mod entry.
CoreError source_file_missing_error();
// "Некорректная папка игры": the game folder's path is not valid Unicode while mod_game_root is
// stored.
CoreError invalid_game_folder_error();

// apply_file_plan through `listings` (the run's, which the game folder still matches), then in
// one SQL transaction: the replaced layers (and their preset_items rows)
// deleted, the new layers recorded with their pre-mod records (a record already there stays), the
// pre-mod records of recomputed paths left without a layer forgotten, mod_game_root written (empty
// when no pre-mod record is left), the commit step, the undo journal emptied. A failure after the
// files were written rolls the SQL transaction back and leaves the journal pending, for the
// caller to replay. Errors: apply_file_plan's, journal_update_error, source_file_missing_error,
// invalid_game_folder_error, write_setting's and the commit step's.
Result<void> commit_mod_transaction(Connection& db, const AppClock& clock,
                                    FolderListings& listings,
                                    const std::filesystem::path& game_root,
                                    const std::filesystem::path& backup_dir,
                                    const ModChange& change, const CommitStep& commit_step);

// Inside the caller's SQL transaction, everything the engine keeps about the game folder goes:
// every layer with its transaction and preset_items rows, every pre-mod record, the folders it
// created and the undo journal. For a game folder given up, whose records would otherwise be replayed into the next
// one. Error: journal_update_error.
Result<void> forget_mod_records(Connection& db);
