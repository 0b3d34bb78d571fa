// mod_recovery.h: what runs right after the game-operation lock is taken, before any change of
// managed game files: a refusal to work on another game folder than the layer store's, the replay
// of an undo journal that a stopped change left pending, and the rollback of transactions left
// "applying". The caller holds the lock and the connection.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "core/store/store.h"
#include "platform/clock.h"

// The setting `mod_game_root` (when not empty) must name `game_root`, compared by components
// with "/" and "\" alike and letter case counting: "Откройте папку, где были установлены моды,
// и восстановите её перед сменой папки игры.". Then finish_interrupted_restore, then each
// "applying" transaction in id order: its paths get their current content back and it ends
// "failed" without layers; then the empty folders the engine created go. Errors:
// read_setting's, finish_interrupted_restore's, "Не удалось прочитать журнал установки",
// "Не удалось откатить установку", "Не удалось восстановить файл", check_journal_path's,
// restore_game_file's, "Не удалось убрать видеофон меню", "Не удалось удалить файл мода",
// "Резервная копия файла не найдена". A recovery that put files back says so in the activity
// journal ("warn").
Result<void> recover_mod_transactions(Connection& db, const AppClock& clock,
                                      const std::filesystem::path& game_root,
                                      const std::filesystem::path& backup_dir);

// Whether recover_mod_transactions has work: an undo journal pending or a transaction left
// "applying". Errors: journal_update_error, "Не удалось прочитать журнал установки".
Result<bool> is_recovery_pending(Connection& db);

// Replays a pending undo journal: each entry, in byte order of its path, is put back to its
// recorded content (skipped when already so) and the temporary files a stopped write left beside
// it are removed; then the journal is emptied and the folders the change created are removed
// when empty (remove_empty_created_folders). A replay that stops leaves the journal pending, and
// the next one skips what was already put back. Errors: journal_update_error, "Незавершённое
// восстановление относится к другой папке игры", check_journal_path's, apply_file_plan's.
Result<void> finish_interrupted_restore(Connection& db, const std::filesystem::path& game_root,
                                        const std::filesystem::path& backup_dir);

// "Не удалось откатить установку"; the database's own message is dropped.
CoreError rollback_failed_error();
