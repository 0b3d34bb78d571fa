#include "platform/processes.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// comm is a few dozen bytes at most, and stat's state field follows the command name, so the
// head of each file is enough.
constexpr std::size_t kReadLimit = 512;

bool is_process_id(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

// The first kReadLimit bytes; nothing when the file cannot be read (the process may have ended).
std::optional<std::string> read_head(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kReadLimit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// stat reads "pid (command) state ..."; the command may itself hold ") ", so the state follows
// the last ")".
bool is_zombie(std::string_view stat) {
  const std::size_t close = stat.rfind(')');
  return close != std::string_view::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace

std::optional<std::vector<ProcessNames>> list_processes(const fs::path& proc_root) {
  std::vector<ProcessNames> processes;
  std::error_code error;
  fs::directory_iterator it(proc_root, error);
  for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
    const fs::path& folder = it->path();
    if (!is_process_id(folder.filename().string())) continue;
    const auto comm = read_head(folder / "comm");
    const auto stat = read_head(folder / "stat");
    if (!comm || !stat || is_zombie(*stat)) continue;
    ProcessNames names;
    names.command_name = comm->substr(0, comm->find('\n'));
    std::error_code link_error;
    names.executable_name = fs::read_symlink(folder / "exe", link_error).filename().string();
    processes.push_back(std::move(names));
  }
  // A walk cut short is no list at all: a missing entry could be the very process asked about.
  if (error) return std::nullopt;
  return processes;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::uint64_t> process_start_time(const fs::path& proc_root, std::uint32_t pid) {
  const auto stat = read_head(proc_root / std::to_string(pid) / "stat");
  if (!stat || is_zombie(*stat)) return std::nullopt;
  // The start time is the 22nd field, the 20th after the command's closing ")".
  std::string_view rest = std::string_view(*stat).substr(stat->rfind(')') + 1);
  for (int field = 3; field < 22; ++field) {
    const std::size_t space = rest.find(' ', 1);
    if (space == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(space);
  }
  rest.remove_prefix(1);
  std::uint64_t ticks = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), ticks);
  if (error != std::errc() || end == rest.data()) return std::nullopt;
  return ticks;
}
