// client_overlay.h: the second half of a client update: a checked release, staged in the backup
// object store, laid over the game folder file by file as one change of the mod engine, with a
// new official baseline committed beside it. What is not official content stays: the player's
// configuration and downloads, files a mod or preset replaced (their recorded originals move to
// the new release instead), and files the player changed (a changed program or library stops the
// update). Checking and staging the archive come before, in archive_check.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "base/result.h"
#include "core/releases/archive_check.h"
#include "core/releases/release_manifests.h"
#include "core/store/store.h"
#include "platform/clock.h"

struct ClientOverlayCounts {
  std::uint64_t changed_files = 0;    // installed, replaced or deleted
  std::uint64_t preserved_files = 0;  // left alone: preserved, covered by a mod, changed locally
};

// `old_files` are the old baseline's, `release_files` the staged release's (client path key ->
// SHA-256; every digest that differs from `old_files` is an object in `backup_dir`, stored and
// hashed just before, so the run does not read it again before the copy that checks it). Runs
// the mod engine with no owner replaced and no layer added; its commit also writes the new baseline
// (the release's version and code, `clock`'s time), the moved originals and, when the release
// holds velmora_engine_mini.dll, engine_mini_sha256. Errors: the engine run's, resolve_client_path's,
// sha256_file's, verify_backup_object's, write_setting's, "Не удалось прочитать резервную копию
// модов", "Не удалось проверить существующий файл клиента", "Исполняемый файл клиента изменён
// локально; обновление не применено", "Не удалось обновить резервную копию модов", "Не удалось
// сохранить базовую версию клиента". When it fails, nothing of the release is recorded.
Result<ClientOverlayCounts> apply_client_overlay(
    Connection& db, const AppClock& clock, const std::filesystem::path& game_root,
    const std::filesystem::path& backup_dir, const ClientRelease& release,
    const std::map<std::string, std::string>& old_files,
    const std::map<std::string, std::string>& release_files);

// The whole client update over `game_root`: check_client_update_archive on `archive` (staged in
// `backup_dir`), then apply_client_overlay from the folder's baseline to the staged release.
// Errors: the two operations'.
Result<ClientOverlayCounts> apply_client_archive(Connection& db, const AppClock& clock,
                                                 const std::filesystem::path& game_root,
                                                 const std::filesystem::path& backup_dir,
                                                 const ClientRelease& release,
                                                 const std::filesystem::path& archive,
                                                 GameRunning game_running);
