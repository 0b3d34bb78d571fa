// plan_checks.h: the checks every engine run makes of its complete file plan before it snapshots
// or writes anything (two written paths that the game would take for one file; a written file
// that another written path needs as a folder), and the launch's short repair of the game folder
// under the game-operation lock. Building the plan is engine_run.h's.
#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/mods/layer_store.h"
#include "core/store/store.h"
#include "platform/clock.h"

// The keys of the plan's entries that write a blob, each lower-cased with the full Unicode mapping
// (capital sigma at a word's end included); deletions are left out.
std::set<std::string> collect_written_paths(const FilePlan& plan);

// The number of the plan's entries that write a blob.
std::size_t count_written_entries(const FilePlan& plan);

// Whether the text before some "/" of `path` is itself in `written`: a written file would have to
// be a folder. Only whole leading parts count: cstrike/model is no folder of cstrike/models/x.mdl.
bool has_file_ancestor(std::string_view path, const std::set<std::string>& written);

// Both checks on a finished plan. Errors: "Файлы мода имеют совпадающие имена" (two written paths
// equal after lower-casing), "Файлы мода пересекаются с каталогами".
Result<void> check_file_plan(const FilePlan& plan);

// Takes the game-operation lock, replays or undoes an interrupted change of `game_root`
// (recover_mod_transactions) and releases the lock whatever the recovery answered. Errors:
// acquire_game_operation_lock's and recover_mod_transactions', unchanged.
Result<void> lock_and_recover_game_folder(Connection& db, const AppClock& clock,
                                          const std::filesystem::path& game_root,
                                          const std::filesystem::path& backup_dir);
