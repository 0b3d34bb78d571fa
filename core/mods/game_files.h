// game_files.h: the engine's changes of game files: a blob put at a game path atomically, a file
// plan applied, a game path snapshotted into the object store, and the rules a game path from
// the archive or the journal must keep. Every path goes through the client path resolver
// (letter case as on disk, no link on the way) and every write or deletion is bounded by the
// game folder. What a plan should hold is the engine run's business.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/backup/object_store.h"
#include "core/game_folder/client_paths.h"
#include "core/mods/layer_store.h"

// The normalised game path ("\" read as "/", empty and "." parts dropped, each part in its own
// letter case), or nothing when the text is no acceptable game path: NUL or ":", empty, leading
// "/" or "\", a ".." part, a part ending in "." or a space, a device name (con, nul, com1, lpt¹…),
// a control character or one of " * < > ? |, invalid UTF-8, or more than 240 bytes.
std::optional<std::string> is_reserved_game_path(std::string_view text);

// The full path of a journal path inside `game_root` (letter case resolved as on disk). Errors:
// "Запись за пределы папки игры запрещена" (a "\", or a path that is_reserved_game_path would
// change or refuse), "Ссылки и нестандартные пути в папке игры не изменяются" (a link, a file
// where a folder belongs, a folder at the end, an entry that cannot be examined, or two entries
// that differ only by letter case).
Result<std::filesystem::path> check_journal_path(const std::filesystem::path& game_root,
                                                 std::string_view path);

// Puts the verified blob `blob_id` at `target`, a full path inside `game_root`: its missing
// folders made, then a temporary file beside it filled from the blob, flushed and renamed over
// it (keeping its permission bits), never through a link; the blob's digest is checked as it is
// copied. A failure never leaves a half-written target. Errors: open_backup_object's,
// backup_object_mismatch_error, "Некорректный путь", "Не удалось создать папку игры", "Не удалось
// заменить файл игры".
Result<void> restore_game_file(const std::filesystem::path& game_root,
                               const std::filesystem::path& backup_dir, std::string_view blob_id,
                               const std::filesystem::path& target);

// Each entry in key order: a blob is put at its path, nothing deletes the file (one already
// missing is fine). The written files reach the disk together, as a FileReplacementBatch makes
// them, so a deletion may stand before the writes of entries ahead of it. Entries already applied
// stay applied when a later one fails: the undo journal puts them back. Errors:
// resolve_client_path's, restore_game_file's but "Некорректный путь" and "Не удалось создать
// папку игры", "Не удалось удалить файл мода".
Result<void> apply_file_plan(const std::filesystem::path& game_root,
                             const std::filesystem::path& backup_dir, const FilePlan& plan);

// The same through `listings`, for a run whose listings the game folder still matches: each
// folder is then not listed again. The listings follow what the plan removes.
Result<void> apply_file_plan(FolderListings& listings, const std::filesystem::path& game_root,
                             const std::filesystem::path& backup_dir, const FilePlan& plan);

// The blob id of the file now at `game_path`, stored in the object store, or nothing when no file
// is there. Errors: resolve_client_path's, "Путь мода не является обычным файлом" (a folder, a
// link or anything but a regular file), store_backup_object's.
Result<std::optional<std::string>> capture_game_file(const std::filesystem::path& game_root,
                                                     const std::filesystem::path& backup_dir,
                                                     std::string_view game_path);

// The same through `listings`, for a run that captures many paths while nothing changes the
// game folder, the copy made a blob with the others of `objects` (backup_dir's), which the run
// flushes before a row names one: a flush per file would wait on the disk each time. Errors:
// resolve_client_path's, "Путь мода не является обычным файлом", add_backup_object's.
Result<std::optional<std::string>> capture_game_file(FolderListings& listings,
                                                     const std::filesystem::path& game_root,
                                                     const std::filesystem::path& backup_dir,
                                                     ObjectBatch& objects,
                                                     std::string_view game_path);
