/*
 * Works the folders out afresh from the environment on each call, without checking that they
 * exist, and takes the program's path from the kernel's link.
 */
#include "platform/folders.h"

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// An environment variable that names an absolute folder; empty otherwise.
fs::path absolute_folder_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return {};
  fs::path folder(value);
  // A variable set to an empty string gives an empty path, which is not absolute, so it counts as
  // unset.
  return folder.is_absolute() ? folder : fs::path();
}

fs::path folder_or_home_subfolder(const char* variable, const char* home_subfolder) {
  fs::path folder = absolute_folder_variable(variable);
  if (!folder.empty()) return folder;
  const fs::path home = absolute_folder_variable("HOME");
  // An empty home is returned as it is: joined to ".config" it would give a relative path,
  // resolved against the working directory.
  return home.empty() ? home : home / home_subfolder;
}

}  // namespace

fs::path user_home_dir() { return absolute_folder_variable("HOME"); }

fs::path user_data_dir() { return folder_or_home_subfolder("XDG_DATA_HOME", ".local/share"); }

fs::path desktop_dir() { return folder_or_home_subfolder("XDG_DESKTOP_DIR", "Desktop"); }

Result<fs::path> program_path() {
  std::error_code error;
  // If the program's file was deleted while running, Linux ends this link's text with "
  // (deleted)".
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return CoreError{"Не удалось определить папку программы"};
  return program;
}

fs::path user_config_dir() { return folder_or_home_subfolder("XDG_CONFIG_HOME", ".config"); }
