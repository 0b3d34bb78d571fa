// folders.h: the folders the launcher lives in and the process's own command line, as the
// desktop session names them. Read once at start-up and passed down.
#pragma once

#include <filesystem>
#include "base/result.h"

// $HOME when it names an absolute folder; empty otherwise.
std::filesystem::path user_home_dir();

// $XDG_DATA_HOME, else $HOME/.local/share; relative values are ignored, as the XDG rules say.
// Empty when neither names a folder.
std::filesystem::path user_data_dir();

// $XDG_DESKTOP_DIR, else $HOME/Desktop; empty when neither names a folder.
std::filesystem::path desktop_dir();

// The running program's file. Error: "Не удалось определить папку программы".
Result<std::filesystem::path> program_path();

// $XDG_CONFIG_HOME, else $HOME/.config; relative values are ignored, as the XDG rules say.
// Empty when neither names a folder.
std::filesystem::path user_config_dir();
