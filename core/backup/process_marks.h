// process_marks.h: the entries a run keeps in the backup folder while it works (its staging
// folders, the object store's incoming copies) are named with a mark of the process that made
// them, so that start-up takes away what a killed run left and never what a live run still uses.
// Staging runs before the game-operation lock, so that lock cannot tell the two apart.
#pragma once

#include <filesystem>
#include <string>

// "<pid>-<start time>" of the calling process: the start time tells a reused id apart.
std::string own_process_mark();

// Removes every entry of `backup_dir`/staging and every "incoming-" file of `backup_dir` whose
// name does not begin with the mark of a live process under `proc_root` (an unmarked one
// included). A link is removed itself, never what it leads to. Nothing is removed when
// `proc_root` cannot be read, as no process could then be told alive.
void sweep_stale_backup_entries(const std::filesystem::path& backup_dir,
                                const std::filesystem::path& proc_root);
