/*
 * Asks the layer store for owner and path pairs up to one fixed limit and moves them into rows
 * that serialise to JSON as owner, then path; a failed read becomes one fixed message.
 */
#include "core/mods/mod_files.h"

#include "core/mods/layer_store.h"

namespace {

// The page shows this many rows at most.
constexpr std::int64_t kListedFileLimit = 400;

CoreError mod_files_error() { return CoreError{"Не удалось прочитать файлы модов"}; }

}  // namespace

void to_json(nlohmann::ordered_json& json, const ModFile& file) {
  json = nlohmann::ordered_json{{"owner", file.owner}, {"path", file.path}};
}

Result<std::vector<ModFile>> list_mod_files(Connection& db) {
  auto pairs = read_owned_paths(db, kListedFileLimit);
  if (!pairs) return mod_files_error();
  std::vector<ModFile> files;
  for (OwnedPath& pair : *pairs) files.push_back({std::move(pair.owner), std::move(pair.path)});
  return files;
}
