// client_bootstrap.h: a game client for a launcher that has none: the chosen game folder when it
// holds one, a managed folder that holds one, or the official release of the wanted branch
// downloaded, unpacked beside the target, moved into place and recorded as officially installed.
// A receipt stored before the move lets a later run finish an interrupted install without
// downloading again. Downloading and checking the archive are the release modules'.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/net/downloader.h"
#include "core/releases/archive_check.h"
#include "core/releases/client_archive.h"
#include "core/store/store.h"

// What was unpacked, kept in preset_bootstrap_receipt from the unpacking to the recording.
struct ClientBootstrapReceipt {
  std::string branch;
  std::string version;
  ClientFileMap files;
};

struct BootstrappedClient {
  std::filesystem::path game_folder;  // canonical
  std::optional<std::string> installed_branch;
};

// Where a bootstrap reads and writes, as start-up found them.
struct ClientBootstrapPlaces {
  std::filesystem::path data_dir;
  std::filesystem::path downloads_dir;
  std::filesystem::path sandbox_game_dir;  // resolve_game_folder's
  std::string update_origin;
};

// Blocks for the download: never on the command thread. Errors: "Папка gamefiles уже существует.
// Выберите установленный клиент в настройках.", "Манифест содержит некорректные настройки
// пресета" (a stored receipt that does not read), missing_client_files_error, preset_save_error,
// client_branches_unavailable_error, and the texts of the store, the game folder checks, the
// manifest fetch, the download, the archive check and record_bootstrapped_client.
Result<BootstrappedClient> bootstrap_client(Connection& db, const ClientBootstrapPlaces& places,
                                            std::string_view wanted_branch,
                                            const ArchiveProgress& progress,
                                            const DownloadPause& pause = pause_this_thread);

// In one store transaction: every file of the receipt checked against `target` ("Установленный
// клиент не совпадает с официальным архивом"), then the first official baseline, game_path (as
// `target` is written) and the emptied receipt. Errors besides: resolve_game_folder's,
// resolve_client_path's, sha256_file's, "Не удалось сохранить базовую версию клиента",
// write_setting's, preset_save_error.
Result<BootstrappedClient> record_bootstrapped_client(Connection& db,
                                                      const std::filesystem::path& target,
                                                      const ClientBootstrapReceipt& receipt,
                                                      const std::filesystem::path& sandbox_game_dir);

// Removes the folders ".client-…" (8 to 80 bytes of name) that an earlier run left in `folder`;
// links and files of such names stay. A missing folder is no error. Error: preset_save_error.
Result<void> remove_stale_client_temps(const std::filesystem::path& folder);

// Compact JSON: branch, version, files (in key order).
std::string serialize_bootstrap_receipt(const ClientBootstrapReceipt& receipt);
// The object in any member order (others ignored, none of the three missing or twice) or the
// array of the three values. Error: "Манифест содержит некорректные настройки пресета".
Result<ClientBootstrapReceipt> parse_bootstrap_receipt(std::string_view text);

// "Папка игры есть, но в ней нет cstrike.exe и cstrike/config.cfg".
CoreError missing_client_files_error();
