// game_operation_lock.h: the lock that makes changes of managed game files one at a time, across
// threads and launcher processes: an exclusive lock on `.game-operation.lock` in the backup store
// folder, taken without waiting. Its content is never read or written. What runs under it is
// the callers' business.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "platform/files.h"

// Holding it is holding the lock; dropping it releases the lock.
class GameOperationLock {
 public:
  explicit GameOperationLock(FileDescriptor file) : file_(std::move(file)) {}

 private:
  FileDescriptor file_;
};

// Makes the backup store folder when missing. Errors: "Папка резервных копий недоступна" (the
// folder or the lock file cannot be made or opened), "Некорректный файл блокировки игры" (a
// folder or a link in the lock file's place), "Операция с файлами игры уже выполняется" (held by
// another operation of this process or another).
Result<GameOperationLock> acquire_game_operation_lock(const std::filesystem::path& backup_dir);
