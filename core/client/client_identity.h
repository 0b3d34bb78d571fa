// client_identity.h: the nick and privilege password the game client uses, as its own cfg files
// (cstrike/launcher.cfg, then cstrike/config.cfg) give them. Writing them is the configuration
// writer's job.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

struct ClientIdentity {
  std::string nick;
  std::string password;
};

void to_json(nlohmann::ordered_json& json, const ClientIdentity& identity);

// Both files are read before anything is looked up; a missing file or a folder reads as empty,
// and a line that is not UTF-8 is passed over.
// Errors: "Конфиг клиента слишком большой" (over 256 KiB), "Не удалось прочитать конфиг клиента".
Result<ClientIdentity> read_client_identity(const std::filesystem::path& game_folder);
