// app_environment.h: what start-up read of the process and its environment, handed down to every
// module that needs a folder, an origin or the clock; none of them needs the database for it.
#pragma once

#include <filesystem>
#include <string>

#include "platform/clock.h"

// What start-up read from the process and its environment, once, and the clock everything runs
// by. Nothing below start-up reads HOME, XDG_*, /proc/self, ORVANIX_* or the system clock itself.
struct AppEnvironment {
  // The one folder a sandbox run may open ("--game=" or ORVANIX_GAME); empty outside a sandbox.
  std::filesystem::path sandbox_game_dir;
  // The player's registry file; empty when the session names no config folder.
  std::filesystem::path registry_file;
  // The key that protects the player's stored secrets; empty as the registry file is.
  std::filesystem::path protection_key_file;
  // Where the process list is read.
  std::filesystem::path proc_root;
  // The running program's folder; empty when it cannot be told.
  std::filesystem::path program_dir;
  // The site origin of this build, with a test build's ORVANIX_ORIGIN applied.
  std::string site_origin;
  // The site origin as built, with a test build's ORVANIX_BUILTIN_ORIGIN applied: what asks the
  // built-in site whatever origin the store names.
  std::string builtin_site_origin;
  // The official update server's origin, with a test build's ORVANIX_UPDATE_ORIGIN applied.
  std::string update_origin;
  AppClock clock;
  // The player's home folder, where a Linux Steam keeps its files; empty when it cannot be told.
  std::filesystem::path home_dir;
  // The desktop shell's own data folder, named after the application identifier; empty when the
  // session names no data folder.
  std::filesystem::path shell_data_dir;
  // The player's desktop, where an edition's setup leaves its shortcut; empty when unknown.
  std::filesystem::path desktop_dir{};
  // The running program itself, as a shortcut's Exec names it; empty when it cannot be told.
  std::filesystem::path program_file{};
};
