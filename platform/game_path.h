// game_path.h: finds paths in the game folder the way the game does, which grew up on a file
// system that ignores letter case. It only resolves; creating and writing is for the writers.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

// `relative` is a game-relative path; "\" counts as "/". Per component, the one entry that matches
// ignoring ASCII letter case is taken as it is spelled on disk; a missing component (and all after
// it) is kept as spelled. "Некорректный путь" for an empty, absolute, "." or ".." component, and
// for two entries that differ only by letter case, since the game could mean either.
Result<std::filesystem::path> resolve_game_path(const std::filesystem::path& game_root,
                                                std::string_view relative);
