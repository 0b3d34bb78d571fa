/*
 * Prepares the folder, checks what stands at the lock path, and only then locks, handing the open
 * file to the returned object.
 */
#include "core/game_folder/game_operation_lock.h"

#include <system_error>

namespace fs = std::filesystem;

Result<GameOperationLock> acquire_game_operation_lock(const fs::path& backup_dir) {
  const CoreError unavailable{"Папка резервных копий недоступна"};
  if (!create_folders(backup_dir)) return unavailable;
  const fs::path lock_path = backup_dir / ".game-operation.lock";
  std::error_code error;
  const fs::file_status status = fs::symlink_status(lock_path, error);
  // The link itself is examined, not its target; a missing file or failed lookup passes on to the
  // locking call.
  if (!error && (fs::is_directory(status) || fs::is_symlink(status))) {
    return CoreError{"Некорректный файл блокировки игры"};
  }
  FileLock lock = lock_file_exclusively(lock_path);
  switch (lock.status) {
    case FileLockStatus::Locked: return GameOperationLock(std::move(lock.file));
    case FileLockStatus::Busy: return CoreError{"Операция с файлами игры уже выполняется"};
    // Shares the final return with a folder that cannot be made.
    case FileLockStatus::Unavailable: break;
  }
  return unavailable;
}
