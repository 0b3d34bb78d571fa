/*
 * Names a process's temporary backup entries and removes those whose process is gone.
 * own_process_mark writes the form that has_live_mark parses, so the two must change together. The
 * sweep gathers stale entries from both places first and only then deletes them.
 */
#include "core/backup/process_marks.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/processes.h"

namespace fs = std::filesystem;

namespace {

// Must match the start of the name add_backup_object gives its temporary copy.
constexpr std::string_view kIncomingPrefix = "incoming-";

// Takes the leading digits off `text`: "4120-88" gives 4120 and leaves "-88". With no digit in
// front, or a number beyond 64 bits, it fails and leaves `text` alone.
std::optional<std::uint64_t> read_number(std::string_view& text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// The name begins "<pid>-<start time>" followed by "-" or nothing, and that process lives.
bool has_live_mark(std::string_view name, const fs::path& proc_root) {
  const auto pid = read_number(name);
  // Without the upper limit the cast below would wrap, and 4294967297 would pass for process 1.
  if (!pid || *pid > UINT32_MAX || !name.starts_with('-')) return false;
  name.remove_prefix(1);
  const auto start = read_number(name);
  if (!start || !(name.empty() || name.starts_with('-'))) return false;
  // `start` holds a value here, so a process without a readable start time compares unequal and
  // counts as gone.
  return process_start_time(proc_root, static_cast<std::uint32_t>(*pid)) == start;
}

std::vector<fs::path> stale_entries(const fs::path& folder, std::string_view prefix,
                                    const fs::path& proc_root) {
  std::vector<fs::path> stale;
  std::error_code error;
  // A missing folder, or a link in its place, gives an empty list.
  if (fs::symlink_status(folder, error).type() != fs::file_type::directory) return stale;
  fs::directory_iterator it(folder, error);
  for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    if (!has_live_mark(std::string_view(name).substr(prefix.size()), proc_root)) {
      stale.push_back(it->path());
    }
  }
  return stale;
}

}  // namespace

std::string own_process_mark() {
  const std::uint32_t pid = current_process_id();
  return std::to_string(pid) + "-" + std::to_string(process_start_time("/proc", pid).value_or(0));
}

void sweep_stale_backup_entries(const fs::path& backup_dir, const fs::path& proc_root) {
  std::error_code error;
  if (!fs::is_directory(proc_root, error)) return;
  // Collected first: removing entries while the folder is walked may skip others.
  std::vector<fs::path> stale = stale_entries(backup_dir / "staging", "", proc_root);
  for (fs::path& file : stale_entries(backup_dir, kIncomingPrefix, proc_root)) {
    stale.push_back(std::move(file));
  }
  for (const fs::path& entry : stale) fs::remove_all(entry, error);
}
