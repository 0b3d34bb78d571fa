#include "core/mods/plan_checks.h"

#include <unicode/ucasemap.h>

#include <memory>

#include "core/mods/game_operation_lock.h"
#include "core/mods/mod_recovery.h"

namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// The root locale's full lower-case mapping, context included (a final capital sigma becomes ς).
// A path the engine plans has passed is_reserved_game_path and is valid UTF-8; should ICU still
// refuse it, the text stays as it is, which can only make a check stricter, never skip one.
std::string unicode_lower(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
  if (U_FAILURE(status)) return text;
  // Full lower-casing grows a text by at most a factor of three (İ, 2 bytes, becomes 3).
  std::string lower(text.size() * 3 + 1, '\0');
  const int32_t length =
      ucasemap_utf8ToLower(map.get(), lower.data(), static_cast<int32_t>(lower.size()),
                           text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return text;
  lower.resize(static_cast<std::size_t>(length));
  return lower;
}

}  // namespace

std::set<std::string> collect_written_paths(const FilePlan& plan) {
  std::set<std::string> written;
  for (const auto& [path, blob_id] : plan) {
    if (blob_id) written.insert(unicode_lower(path));
  }
  return written;
}

std::size_t count_written_entries(const FilePlan& plan) {
  std::size_t count = 0;
  for (const auto& entry : plan) {
    if (entry.second) ++count;
  }
  return count;
}

bool has_file_ancestor(std::string_view path, const std::set<std::string>& written) {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    if (written.contains(std::string(path.substr(0, slash)))) return true;
  }
  return false;
}

Result<void> check_file_plan(const FilePlan& plan) {
  const std::set<std::string> written = collect_written_paths(plan);
  if (written.size() != count_written_entries(plan)) {
    return CoreError{"Файлы мода имеют совпадающие имена"};
  }
  for (const std::string& path : written) {
    if (has_file_ancestor(path, written)) return CoreError{"Файлы мода пересекаются с каталогами"};
  }
  return {};
}

Result<void> lock_and_recover_game_folder(Connection& db, const std::filesystem::path& game_root,
                                          const std::filesystem::path& backup_dir) {
  const auto lock = acquire_game_operation_lock(backup_dir);
  if (!lock) return lock.error();
  return recover_mod_transactions(db, game_root, backup_dir);
}
