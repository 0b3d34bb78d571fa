// steam_folder.h: the folder the Steam client keeps its files in for the current user, found as
// the desktop system's Steam tells it: the SteamPath value of the player's registry file, else
// the folders a Linux Steam installs into under the home folder. What is read inside it is the
// callers' business.
#pragma once

#include <filesystem>
#include <optional>

// SteamPath (REG_SZ under Software\Valve\Steam, white space trimmed) when it names an existing
// folder by an absolute path; otherwise the first of `home_dir`/.steam/steam and
// `home_dir`/.local/share/Steam that is a folder (links followed). A relative `home_dir` names
// none. Nothing when no folder is found.
std::optional<std::filesystem::path> find_steam_folder(const std::filesystem::path& registry_file,
                                                       const std::filesystem::path& home_dir);
