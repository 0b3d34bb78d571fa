// catalog_commands.h: the bodies of the page's catalog commands: a catalog archive downloaded
// into the archive cache and installed with its progress reported, a mod removed with its cached
// archive, the installed mods listed and the cached archives found. The site origin is read under
// lock_database; the engine runs on a connection of its own (open_database), so neither the
// download nor the file work holds the shared one. Installing and removing the layers is
// catalog_mods.h's, the HD-model value hd_models.h's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/mods/catalog_mods.h"
#include "core/store/app_state.h"
#include "core/store/store.h"

struct CatalogInstallRequest {
  std::string path;  // the game folder as the page names it
  std::string owner;
  std::string file_url;
  std::string sha256;
  std::uint64_t size = 0;
  ArchivePart part = ArchivePart::Whole;
};

struct CatalogInstallResult {
  std::uint64_t files = 0;
  bool player_models = false;
};
void to_json(nlohmann::ordered_json& json, const CatalogInstallResult& result);

// The payload of the event "install-progress".
struct InstallProgress {
  unsigned percent = 0;
  std::string label;
};
void to_json(nlohmann::ordered_json& json, const InstallProgress& progress);
using InstallProgressSink = std::function<void(const InstallProgress&)>;

// The download's address: an absolute "http://" or "https://" URL as it is (letter case
// counting), a path beginning "/" on the site origin, anything else "Некорректный адрес файла".
Result<std::string> catalog_download_url(std::string_view file_url, std::string_view site_origin);

// The download's share of the install's progress, 3 to 80: the percents only rise, and only a
// rise is reported. The total is the answer's length when it states one, else the catalog's size.
struct DownloadPercent {
  std::uint64_t catalog_size = 0;
  unsigned last_sent = 2;
};
// The new percent, or nothing when it would not rise.
std::optional<unsigned> advance_download_percent(DownloadPercent& state, std::uint64_t received,
                                                 std::optional<std::uint64_t> total);

// Waits on the network: never on the command thread. Progress 2 before the download, 3 to 80
// during it, 86 before the install and 100 once it is done; a failure stops the sequence. Player
// models switch HD models off (hd_models.h). A digest that is no 64 hexadecimal digits is refused
// before anything is fetched; an archive that check_catalog_archive refuses is deleted from the
// cache with its refusal. Errors: resolve_game_folder's, lock_database's, resolve_site_origin's,
// catalog_download_url's, "Размер ZIP-архива недопустим." (the digest), download_file's,
// check_catalog_archive's, open_database's, install_mod's, installs_player_models'.
Result<CatalogInstallResult> install_catalog_file(AppState& state,
                                                  const CatalogInstallRequest& request,
                                                  const InstallProgressSink& progress);

// delete_mod, then the HD-model value back when no player model is left, then the cached archive
// of `archive_sha` (64 hexadecimal digits, either case) deleted when one is named. Errors:
// "Некорректная контрольная сумма архива" (checked first), resolve_game_folder's,
// open_database's, delete_mod's, "Мод снят, но архив не удалён: " and the system's reason.
Result<void> uninstall_catalog_file(AppState& state, std::string_view path, std::string_view owner,
                                    const std::optional<std::string>& archive_sha);

// The owners of the applied layers but "@preset-settings", in byte order. Error:
// "Не удалось прочитать установленные моды".
Result<std::vector<std::string>> read_installed_mods(Connection& db);

// The texts of `hashes`, in their order and repeats kept, that are 64 hexadecimal digits naming
// a regular file (links followed) in the archive cache.
std::vector<std::string> cached_archives(const std::filesystem::path& downloads_dir,
                                         const std::vector<std::string>& hashes);
