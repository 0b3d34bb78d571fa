/*
 * Installs and removes catalog mods, and reports which are installed and which archives are
 * cached. An install resolves the game folder, site origin and download address, downloads into
 * the cache, checks the archive, and then lets install_mod change the game. The shared connection
 * is locked just long enough to read the origin; the engine's work runs on a connection opened for
 * it. Removal goes the other way: the mod first, then the hd models setting, and the cached
 * archive last.
 */
#include "core/mods/catalog_commands.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "base/text.h"
#include "core/game_folder/game_folder.h"
#include "core/mods/archive_checks.h"
#include "core/mods/hd_models.h"
#include "core/mods/layer_store.h"
#include "core/net/downloader.h"
#include "core/site/site_origin.h"
#include "core/store/app_state.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kCatalogDownloadLimit = 200 * 1024 * 1024;

// The guard ends with this function, so the store is not locked during the download that follows.
Result<std::string> site_origin(AppState& state) {
  auto guard = lock_database(state);
  if (!guard) return guard.error();
  return resolve_site_origin(guard->db(), state.environment.site_origin);
}

// A missing cache folder, or one that leads out of the downloads folder, holds nothing to delete.
Result<void> delete_cached_archive(const fs::path& downloads_dir, std::string_view sha256) {
  const fs::path cached = cached_archive_path(sha256);
  std::error_code error;
  const fs::path downloads = fs::canonical(downloads_dir, error);
  if (error) return {};
  const fs::path resolved = fs::canonical(downloads_dir / cached.parent_path(), error);
  if (error || !is_inside_folder(resolved, downloads)) return {};
  const fs::path archive = resolved / cached.filename();
  if (remove_file_within(downloads, archive) != FileRemoval::Failed) return {};
  // Read at once, before building the message can overwrite errno.
  const int reason = errno;
  return CoreError{"Мод снят, но архив не удалён: " +
                   std::generic_category().message(reason)};
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const CatalogInstallResult& result) {
  json = nlohmann::ordered_json{{"files", result.files}, {"playerModels", result.player_models}};
}

void to_json(nlohmann::ordered_json& json, const InstallProgress& progress) {
  json = nlohmann::ordered_json{{"percent", progress.percent}, {"label", progress.label}};
}

Result<std::string> catalog_download_url(std::string_view file_url, std::string_view site_origin) {
  if (file_url.starts_with("http://") || file_url.starts_with("https://")) {
    return std::string(file_url);
  }
  // The origin is put in front unchanged, so one ending in "/" would give a doubled slash. Any
  // other text, a relative path without a leading slash included, is refused.
  if (file_url.starts_with('/')) return std::string(site_origin) + std::string(file_url);
  return CoreError{"Некорректный адрес файла"};
}

std::optional<unsigned> advance_download_percent(DownloadPercent& state, std::uint64_t received,
                                                 std::optional<std::uint64_t> total) {
  constexpr std::uint64_t kShare = 78;
  // The size from the response wins over the catalog's, and at least 1 keeps the division valid
  // when both are zero.
  const std::uint64_t whole = std::max<std::uint64_t>(total.value_or(state.catalog_size), 1);
  // A product that would overflow is held at the maximum instead of wrapping round to a small
  // percentage.
  const std::uint64_t scaled = received > std::numeric_limits<std::uint64_t>::max() / kShare
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : received * kShare;
  // The download fills 2 to 80 of the bar: 50 of 200 bytes is 50 * 78 / 200 = 19, so 21. More
  // bytes than announced stay at 80.
  const unsigned percent = 2 + static_cast<unsigned>(std::min(scaled / whole, kShare));
  // Only a rise is reported, so many small chunks within one percent cause a single call and the
  // bar never runs backwards.
  if (percent <= state.last_sent) return std::nullopt;
  state.last_sent = percent;
  return percent;
}

Result<CatalogInstallResult> install_catalog_file(AppState& state,
                                                  const CatalogInstallRequest& request,
                                                  const InstallProgressSink& progress) {
  const AppEnvironment& environment = state.environment;
  const auto game_root = resolve_game_folder(request.path, environment.sandbox_game_dir);
  if (!game_root) return game_root.error();
  const auto origin = site_origin(state);
  if (!origin) return origin.error();
  const auto url = catalog_download_url(request.file_url, *origin);
  if (!url) return url.error();
  // The digest names the cache file: checked before it becomes part of a path. The sentence is
  // the one the archive check gives a malformed digest after a download.
  if (!is_sha256_text(request.sha256)) return CoreError{"Размер ZIP-архива недопустим."};

  progress({2, "Подготовка загрузки"});
  DownloadPercent download_percent{request.size};
  const std::string relative_path = cached_archive_path(request.sha256);
  const auto archive = download_file(
      state.downloads_dir, DownloadRequest{*url, relative_path, request.sha256},
      kCatalogDownloadLimit, [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        if (const auto percent = advance_download_percent(download_percent, received, total)) {
          progress({*percent, "Скачивание архива"});
        }
      });
  if (!archive) return archive.error();
  const CatalogArchive catalog_archive{request.owner, *archive, request.sha256, request.size,
                                       request.part};
  // An archive its own checks refuse would be refused again from the cache: it goes with the
  // refusal. One refused for the game's state or the preset stays for the next try.
  if (auto checked = check_catalog_archive(catalog_archive); !checked) {
    // The refusal is what the caller needs to hear; a failed deletion is dropped so that it cannot
    // replace that error.
    static_cast<void>(delete_cached_archive(state.downloads_dir, request.sha256));
    return checked.error();
  }
  progress({86, "Резервная копия и установка файлов"});

  // The engine run checks, extracts and commits thousands of files: on a connection of its own,
  // so the shared one stays free for the page meanwhile.
  auto own = open_database(state.db_path);
  if (!own) return own.error();
  Connection& db = *own;
  const auto files = install_mod(db, environment.clock, *game_root, state.backup_dir,
                                 catalog_archive,
                                 game_state(environment.proc_root));
  if (!files) return files.error();
  const auto player_models = installs_player_models(db, request.owner);
  if (!player_models) return player_models.error();
  if (*player_models) {
    // Remembered before it is switched off, so that the earlier value is the one kept;
    // uninstall_catalog_file calls the matching restore.
    remember_hdmodels_setting(db, environment.registry_file);
    disable_hd_models(environment.registry_file);
  }
  progress({100, "Готово"});
  return CatalogInstallResult{*files, *player_models};
}

Result<void> uninstall_catalog_file(AppState& state, std::string_view path, std::string_view owner,
                                    const std::optional<std::string>& archive_sha) {
  // Checked before the mod is touched: a malformed digest must not be reported after the removal
  // has already happened.
  if (archive_sha && !is_sha256_text(*archive_sha)) {
    return CoreError{"Некорректная контрольная сумма архива"};
  }
  const AppEnvironment& environment = state.environment;
  const auto game_root = resolve_game_folder(path, environment.sandbox_game_dir);
  if (!game_root) return game_root.error();
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  if (auto deleted = delete_mod(*db, environment.clock, *game_root, state.backup_dir, owner,
                                game_state(environment.proc_root));
      !deleted) {
    return deleted.error();
  }
  restore_hdmodels_after_mods(*db, environment.registry_file);
  if (!archive_sha) return {};
  // Comes last, since its error text says that the mod is already gone and only the archive is
  // left.
  return delete_cached_archive(state.downloads_dir, *archive_sha);
}

Result<std::vector<std::string>> read_installed_mods(Connection& db) {
  auto owners = read_mod_owners(db);
  if (!owners) return CoreError{"Не удалось прочитать установленные моды"};
  return std::move(*owners);
}

std::vector<std::string> cached_archives(const fs::path& downloads_dir,
                                         const std::vector<std::string>& hashes) {
  std::vector<std::string> cached;
  for (const std::string& sha256 : hashes) {
    std::error_code error;
    // The digest's form is tested before it becomes part of a path. The error_code overload turns
    // a missing file into false instead of an exception. Presence is all that is tested, not the
    // content; the answer keeps the caller's order, spelling and duplicates.
    if (is_sha256_text(sha256) &&
        fs::is_regular_file(downloads_dir / cached_archive_path(sha256), error)) {
      cached.push_back(sha256);
    }
  }
  return cached;
}
