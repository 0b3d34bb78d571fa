#include "platform/folders.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The kernel keeps a command line to a quarter of the stack limit; 4 MiB covers the default
// 8 MiB stack with room to spare.
constexpr std::size_t kCommandLineLimit = 4 * 1024 * 1024;

// An environment variable that names an absolute folder; empty otherwise.
fs::path absolute_folder_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return {};
  fs::path folder(value);
  return folder.is_absolute() ? folder : fs::path();
}

fs::path folder_or_home_subfolder(const char* variable, const char* home_subfolder) {
  fs::path folder = absolute_folder_variable(variable);
  if (!folder.empty()) return folder;
  const fs::path home = absolute_folder_variable("HOME");
  return home.empty() ? home : home / home_subfolder;
}

}  // namespace

fs::path user_data_dir() { return folder_or_home_subfolder("XDG_DATA_HOME", ".local/share"); }

fs::path desktop_dir() { return folder_or_home_subfolder("XDG_DESKTOP_DIR", "Desktop"); }

Result<fs::path> program_dir() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return CoreError{"Не удалось определить папку программы"};
  return program.parent_path();
}

Result<std::vector<std::string>> process_arguments() {
  const CoreError unreadable{"Не удалось прочитать аргументы программы"};
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return unreadable;
  std::string text;
  char chunk[4096];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kCommandLineLimit) return unreadable;
  }
  if (in.bad()) return unreadable;
  // Each argument ends with a NUL; a last one without it is still an argument.
  std::vector<std::string> arguments;
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\0', begin);
    if (end == std::string::npos) end = text.size();
    arguments.emplace_back(text, begin, end - begin);
    begin = end + 1;
  }
  return arguments;
}

fs::path user_config_dir() { return folder_or_home_subfolder("XDG_CONFIG_HOME", ".config"); }
