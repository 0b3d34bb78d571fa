// mod_files.h: which game files the applied layers hold, as the page lists them. Changing layers
// is the engine run's business; the HD-model setting's own questions are hd_models.h's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/store/store.h"

struct ModFile {
  std::string owner;
  std::string path;  // '/'-separated, in the spelling the path was first tracked under
};

void to_json(nlohmann::ordered_json& json, const ModFile& file);

// The distinct (owner, path) pairs of every owner but "@preset-settings" (the layer of a preset's
// generated settings files), the first 400 in byte order of the path. Error: "Не удалось
// прочитать файлы модов".
Result<std::vector<ModFile>> list_mod_files(Connection& db);
