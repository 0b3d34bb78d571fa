// client_guard.h: keeps the client's engine library, velmora_engine_mini.dll in the game folder's
// root, the one the launcher expects (the setting engine_mini_sha256). An accepted library is
// copied into the backup store's folder `client` under its digest, and a library changed later
// is put back from that copy. Storing the digest of an updated library is the client update's job.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "core/store/store.h"

// `game_folder` is canonical (resolve_game_folder); the caller holds the store lock. Without an
// expected digest the present library is adopted; with one, a library that differs is restored
// from its copy. Afterwards the setting holds the accepted digest in lower case.
// Errors: "velmora_engine_mini.dll не найден в папке игры", "Некорректная контрольная сумма DLL",
// "DLL изменён, а резервная копия с нужной суммой отсутствует", "Резервная копия DLL повреждена",
// "Не удалось восстановить velmora_engine_mini.dll", "Не удалось создать резерв DLL",
// "Не удалось сохранить резерв DLL", "Не удалось подготовить DLL", "Не удалось заменить DLL";
// those of the settings, of sha256_file and of resolve_game_path.
Result<void> check_engine_dll(const std::filesystem::path& game_folder, Connection& db,
                              const std::filesystem::path& backup_dir);
