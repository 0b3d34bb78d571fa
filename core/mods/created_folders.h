// created_folders.h: the folders of the game folder that the engine's writes create, kept in
// mod_folders so that a change taken back (by replay, rollback, removal or full restore) leaves the
// folder tree as it was before, not only the files. A folder is recorded before the write that
// makes it, so a run stopped at any point leaves its folders known; it is removed only while it is
// empty, so nothing the player put there since is ever lost.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/game_folder/client_paths.h"
#include "core/mods/layer_store.h"
#include "core/store/store.h"

// Records every folder that writing the plan's files would create now (the missing folders above
// each file that gets a blob), spelled as the writer will make them; the paths are resolved
// through `listings`. Errors: resolve_client_path's, journal_update_error.
Result<void> record_created_folders(Connection& db, FolderListings& listings,
                                    const std::filesystem::path& game_root, const FilePlan& plan);

// Removes the recorded folders that are empty now, the deepest first, and forgets them, and
// forgets those that are gone. Looked at are the folders above a path of `removed_paths` (the
// paths the caller may have just removed, letter case aside) and those that hold no tracked path;
// a folder holding a tracked path holds that file, so only a change of one of its paths can empty
// it. A folder that holds anything stays recorded; one reached through a link is never touched.
// Error: journal_update_error.
Result<void> remove_empty_created_folders(Connection& db, const std::filesystem::path& game_root,
                                          const std::vector<std::string>& removed_paths);
