// engine_run.h: the one way managed game files change. A run takes the game-operation lock,
// finishes an interrupted change, works out what every affected path must hold afterwards, lets
// the caller's check step add to that plan or refuse it, checks the plan, snapshots every path it
// will change, writes the undo journal and commits; a failed commit is undone from the journal at
// once. Writing the files and the layer rows is mod_commit.h's; the journal replay
// mod_recovery.h's; what the layers hold is each operation's own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/mods/layer_store.h"
#include "core/mods/mod_commit.h"
#include "core/store/store.h"
#include "platform/clock.h"

// What one run changes: with FullReset::Yes every tracked path gets its pre-mod content and every
// owner's layers go; otherwise only the layers of `replaced_owners`. `new_layers` go on top in
// list order.
struct ModRun {
  FullReset full_reset = FullReset::No;
  std::set<std::string> replaced_owners;
  std::vector<StagedArchive> new_layers;
  // Blobs besides the new layers' that the caller stored and hashed just before the run (a
  // client release's changed files), proved whole as the new layers' are.
  std::set<std::string> staged_blobs;
};

// Called once, after the new layers are on the plan and before the plan is checked: it may record
// pre-mod content, set plan entries and add files or layers, or refuse with its sentence, which
// ends the run before anything changed.
using CheckStep =
    std::function<Result<void>(OriginalsMap&, FilePlan&, std::vector<StagedArchive>&)>;

// The run: the number of tracked paths it computed afresh. Every target blob is proved whole
// before a file changes, but those of the new layers and the run's staged blobs, which their
// callers hashed as they stored them: the copy into the game folder checks those as it reads
// them, and a failed commit is undone at once. The new layers' files are recorded under the spelling a tracked path already
// has. The folders its files need are recorded before they are made, and a recorded folder left
// empty goes once the change stands (created_folders.h).
// Errors: acquire_game_operation_lock's, recover_mod_transactions', journal_update_error,
// read_original_record's, capture_game_file's, the check step's, check_file_plan's,
// verify_backup_object's, record_created_folders', and commit_mod_transaction's (or,
// when putting the files back after it fails too, finish_interrupted_restore's, the journal then
// left for the next recovery).
Result<std::uint64_t> run_mod_transaction(Connection& db, const AppClock& clock,
                                          const std::filesystem::path& game_root,
                                          const std::filesystem::path& backup_dir, ModRun run,
                                          const CheckStep& check_step,
                                          const CommitStep& commit_step);
