#include "core/mods/mod_files.h"

namespace {

CoreError mod_files_error() { return CoreError{"Не удалось прочитать файлы модов"}; }

}  // namespace

void to_json(nlohmann::ordered_json& json, const ModFile& file) {
  json = nlohmann::ordered_json{{"owner", file.owner}, {"path", file.path}};
}

Result<std::vector<ModFile>> list_mod_files(Connection& db) {
  Statement select(db,
                   "SELECT DISTINCT owner, path FROM mod_layers WHERE owner <> '@preset-settings' "
                   "ORDER BY path LIMIT 400");
  if (!select.is_prepared()) return mod_files_error();
  std::vector<ModFile> files;
  for (;;) {
    switch (select.step()) {
      case Statement::Step::Done: return files;
      case Statement::Step::Failed: return mod_files_error();
      case Statement::Step::Row: break;
    }
    auto owner = select.column_text(0);
    auto path = select.column_text(1);
    if (!owner || !path) return mod_files_error();
    files.push_back({std::move(*owner), std::move(*path)});
  }
}
