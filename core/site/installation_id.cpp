/*
 * Mirrors the installation_uid setting into a file beside the database. The database's own path is
 * asked of the open connection, and the file is then replaced or removed to match the setting.
 */
#include "core/site/installation_id.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/text.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The hyphens sit between groups of 8, 4, 4, 4 and 12 digits: 8, then 8 + 1 + 4 = 13, then 18
    // and 23.
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex_digit(text[i])) return false;
  }
  return true;
}

std::optional<fs::path> main_database_file(Connection& db) {
  Statement query(db, "SELECT file FROM pragma_database_list WHERE name = 'main'");
  if (!query.is_prepared() || query.step() != Statement::Step::Row) return std::nullopt;
  auto file = query.column_text(0);
  if (!file) return std::nullopt;
  return fs::path(*file);
}

}  // namespace

void sync_installation_uid_file(Connection& db) {
  const auto database = main_database_file(db);
  // An in-memory or temporary database has no folder to keep the file in.
  if (!database || !database->has_parent_path()) return;
  const fs::path target = database->parent_path() / "installation.uid";
  const auto uid = read_setting(db, "installation_uid");
  if (uid && *uid && is_hyphenated_uuid(**uid)) {
    (void)replace_file_atomically(target, **uid + "\n");
    return;
  }
  // A setting that cannot be read, is absent or is malformed ends here too, so no outdated id
  // stays behind. The error_code overload keeps remove from throwing.
  std::error_code ignored;
  fs::remove(target, ignored);
}
