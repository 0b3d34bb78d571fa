// game_path.h: finds paths in the game folder the way the game does, which grew up on a file
// system that ignores letter case. It only resolves; creating and writing is for the writers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/files.h"

// `relative` is a game-relative path; "\" counts as "/". Per component, the one entry that matches
// ignoring ASCII letter case is taken as it is spelled on disk; a missing component (and all after
// it) is kept as spelled. "Некорректный путь" for an empty, absolute, "." or ".." component, and
// for two entries that differ only by letter case, since the game could mean either.
Result<std::filesystem::path> resolve_game_path(const std::filesystem::path& game_root,
                                                std::string_view relative);

// An entry of a folder with its own type (a link is a symlink, never what it leads to); none
// when the entry's type could not be learnt.
struct FolderEntry {
  std::string name;
  std::filesystem::file_type type = std::filesystem::file_type::none;
};

// The entries of `folder` but "." and "..", in no particular order; nothing when it cannot be
// opened or read to its end. With FinalLink::Refuse a link in the folder's place is not opened.
std::optional<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder,
                                                    FinalLink final_link);
