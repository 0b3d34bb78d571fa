// client_baseline.h: the record of the official client installed in one game folder, kept in the
// setting official_client_baseline. Writing it in step with an update is the update's job.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/store/store.h"

struct ClientBaseline {
  std::filesystem::path root;
  std::optional<std::string> version;
  std::optional<std::string> branch;
  std::optional<std::string> updated_at;  // whole Unix seconds
  std::map<std::string, std::string> files;  // client path key -> SHA-256, in byte order
};

struct InstalledClient {
  std::optional<std::string> version;
  std::optional<std::string> branch;
  std::optional<std::string> updated_at;
};

// One line of compact JSON: root, version, branch, updatedAt (null when absent), files. Error:
// "Не удалось сохранить базовую версию клиента" when the root is not UTF-8.
Result<std::string> serialize_client_baseline(const ClientBaseline& baseline);

// The baseline stored for `game_root` (compared as paths, component by component); nothing when
// none is stored or it names another folder, which is left as it is. Errors: read_setting's,
// "Не удалось прочитать базовую версию клиента".
Result<std::optional<ClientBaseline>> read_client_baseline(Connection& db,
                                                           const std::filesystem::path& game_root);

// The error of a stored baseline that does not read, for a caller that reports such a folder as
// having none.
CoreError unreadable_baseline_error();

// The baseline's version, branch and time; all absent without one.
Result<InstalledClient> read_installed_client(Connection& db,
                                              const std::filesystem::path& game_root);
