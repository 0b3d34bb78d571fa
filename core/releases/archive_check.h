// archive_check.h: the one check of a downloaded client archive against its release, shared by
// the client update and the first-start bootstrap: its size and SHA-256, its ZIP structure, every
// entry against the release's file list, every file entry handed to a sink that writes it and
// answers the digest of what it wrote. The update's sink stages into the backup object store
// without touching the game folder; the bootstrap's writes into a fresh folder. Laying the staged
// update over the game folder is the update overlay's.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/backup/object_store.h"
#include "core/game_folder/client_baseline.h"
#include "core/game_folder/client_paths.h"
#include "core/releases/release_manifests.h"
#include "core/store/store.h"
#include "platform/digest.h"

// Client path key -> SHA-256 (64 lower-case hexadecimal digits), in byte order of the keys.
using ClientFileMap = std::map<std::string, std::string>;

// Writes the file entry `key` from `read` (held to the entry's declared size plus one byte; it
// must be read to its end) and answers the SHA-256 of the bytes written. `scratch` is its own
// thread's, kept from entry to entry.
using ClientEntrySink = std::function<Result<std::string>(
    const std::string& key, const StreamRead& read, std::vector<char>& scratch)>;

// The archive at `archive` checked against `release`: its size first; then, beside everything
// after it, its SHA-256, whose mismatch answers before any other error (the sink may have been
// called by then: what it wrote is the caller's to drop on failure); the ZIP directory of at most
// 48,000 entries, the release's file list (paths normalised and keyed, no forbidden type, no key
// twice, cstrike.exe and cstrike/config.cfg listed), every entry of the directory in its order
// (folder entries skipped; links, devices, FIFOs, sockets and names leaving their root refused;
// declared sizes at most 2 GiB in all; each matched with a listed file of its size) with no listed
// file left unmatched, all before any entry is read; then each file entry written by `sink`, its
// data exactly its size. With `sink_threads` above 1 the sink is called from that many threads at
// once; the first failure in directory order answers. Errors:
// "Размер архива клиента не совпал", "Контрольная сумма архива клиента не совпала", "Некорректный
// манифест обновлений", normalize_client_entry_path's, "Запрещённый тип файла в архиве клиента", "В
// архиве отсутствуют обязательные файлы клиента", "Недопустимый тип файла в архиве клиента",
// "Размер записи ZIP клиента не совпал", and the sink's.
Result<ClientFileMap> check_client_archive(const ClientRelease& release,
                                           const std::filesystem::path& archive,
                                           const ClientEntrySink& sink,
                                           std::size_t sink_threads);

// The update's sink, safe on several threads at once: `key`'s target in the game folder must be
// reachable without links and not be a folder (nothing is written there; its folders are looked
// up in `listings`, which the whole pass shares); an entry of up to 4 MiB that `old_files`
// already gives `key` with its digest is hashed in memory (in `held`, the thread's scratch) and
// written nowhere; any other is written once, to a new file in `staging_folder` (below
// `objects`' backup store), and handed to `objects` when `old_files` does not give `key` this
// digest: it is a blob once `objects` is flushed. `shared` guards `listings`.
// Errors: resolve_client_path's, "Не удалось распаковать обновление", ObjectBatch's.
Result<std::string> extract_client_entry(std::mutex& shared, FolderListings& listings,
                                         const std::filesystem::path& game_root,
                                         const std::filesystem::path& staging_folder,
                                         ObjectBatch& objects, const ClientFileMap& old_files,
                                         std::vector<char>& held, const std::string& key,
                                         const StreamRead& read);

// "Не удалось сохранить данные пресета": unpacked files could not be written (the preset runs
// answer the same sentence for their own data, as preset_save_error).
CoreError staging_write_error();

// The bootstrap's sink: a new file `root`/`relative` (it must not exist), its parent made once
// per extraction (remembered in `created_folders`), the data streamed in 128 KiB pieces, hashed
// on the way and flushed to disk. Error: staging_write_error.
Result<std::string> extract_zip_entry(const std::filesystem::path& root,
                                      std::set<std::filesystem::path>& created_folders,
                                      std::string_view relative, const StreamRead& read);

// check_client_archive with extract_zip_entry into `destination`, an empty folder the caller made
// and removes on failure; files are written under their keys.
Result<ClientFileMap> verify_and_extract_client_archive(
    const ClientRelease& release, const std::filesystem::path& archive,
    const std::filesystem::path& destination, std::set<std::filesystem::path>& created_folders);

enum class GameRunning { No, Yes };

struct CheckedClientUpdate {
  ClientBaseline old_baseline;
  ClientFileMap release_files;
};

// The update's first half: the game not running, a baseline for `game_root`, a release that is
// no downgrade (judged with is_newer_version) and an update (a newer version, or a switch of
// branch at the same version), then check_client_archive with extract_client_entry on four
// threads through a staging folder of the backup store, its blobs flushed together at the end.
// The game folder is not changed. Errors: "Закройте CS 1.6 перед обновлением клиента",
// read_client_baseline's, "Нет проверенной базовой версии этой папки клиента", "Откат клиента на
// более старую версию запрещён", "Обновление клиента больше недоступно", and
// check_client_archive's.
Result<CheckedClientUpdate> check_client_update_archive(Connection& db,
                                                        const std::filesystem::path& game_root,
                                                        const std::filesystem::path& backup_dir,
                                                        const ClientRelease& release,
                                                        const std::filesystem::path& archive,
                                                        GameRunning game_running);
