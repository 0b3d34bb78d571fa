// game_file_names.h: the paths of the game's own files, relative to the game folder, as the game
// spells them; the game-path resolver finds each whatever its letter case on disk.
#pragma once

#include <string_view>

inline constexpr std::string_view kGameProgram = "cstrike.exe";
inline constexpr std::string_view kConfigCfgPath = "cstrike/config.cfg";
inline constexpr std::string_view kUserconfigCfgPath = "cstrike/userconfig.cfg";
// The launcher's own cfg, which userconfig.cfg runs.
inline constexpr std::string_view kLauncherCfgPath = "cstrike/launcher.cfg";

// The start-up video the game plays behind its main menu.
inline constexpr std::string_view kMenuVideoPath = "cstrike/media/gamestartup.bik";
