// server_lists.h: the player's saved servers in the store's table server_entries: the lists
// "favorite", "history" and "lan", at most 100 rows each, read newest first. The favourites and
// history files shared with the game client are favorites_sync.h's; the commands' arms are in
// app/commands/saved_servers.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/store/store.h"

// One saved server. From the store `id` is the row id; from a shared file it is the position in
// the file counted from 1, and 0 for a favourite just added there.
struct ServerEntry {
  std::int64_t id = 0;
  std::string list_name;
  std::string address;
  std::string label;
};

void to_json(nlohmann::ordered_json& json, const ServerEntry& entry);

// The form in which addresses are stored and compared: the host as typed, ":" and the port in
// decimal without sign or leading zeros. Errors are parse_server_address's.
Result<std::string> normalize_server_address(std::string_view text);

// Adds the address to the list, or gives an entry already there the new label (its id and
// creation time kept). The label is cleaned to 64 characters; an empty one becomes the address.
// A full list refuses relabelling too. Errors: "Неизвестный список серверов", the address's,
// "В списке уже 100 серверов", "Не удалось записать сервер". A new entry is dated by `clock`.
Result<ServerEntry> add_server_entry(Connection& db, const AppClock& clock,
                                     std::string_view list_name, std::string_view address,
                                     std::string_view label);
// add_server_entry on "history", for the game's connection to a server.
Result<void> add_history_entry(Connection& db, const AppClock& clock, std::string_view address,
                               std::string_view label);

// The newest 100 entries, newest first. Errors: "Неизвестный список серверов",
// "Не удалось прочитать список серверов".
Result<std::vector<ServerEntry>> list_server_entries(Connection& db, std::string_view list_name);

// An id that matches no row is no error. Error: "Не удалось удалить сервер".
Result<void> delete_server_entry(Connection& db, std::int64_t id);
// Removes the address from "history" only. Errors: the address's,
// "Не удалось удалить сервер из истории".
Result<void> delete_history_entry(Connection& db, std::string_view address);
