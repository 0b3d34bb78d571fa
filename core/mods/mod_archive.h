// mod_archive.h: the check a mod or preset archive passes before anything of it is unpacked: its
// central directory read, anything unsafe or malformed refused, every file mapped to a game path
// below cstrike. Nothing is decompressed or written here; unpacking is staging.h's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/archive/zip_reader.h"
#include "platform/files.h"

struct ArchiveEntry {
  std::string name;  // as the ZIP reader gives it, to find the entry again when unpacking
  std::string path;  // game-relative target, always beginning "cstrike/"
  std::uint64_t size = 0;  // declared uncompressed size: the entry's budget when unpacked
};

struct ValidatedArchive {
  std::vector<ArchiveEntry> entries;  // central-directory order, folder entries left out
  std::string root;  // the common root in lower case ("mypack/cstrike"), empty for "maps/..."
};

// Errors, the first failing check deciding: "Архив не найден", "Не удалось открыть ZIP-архив.",
// "В архиве слишком много файлов.", "Повреждённая запись ZIP.", "Зашифрованные ZIP-архивы не
// принимаются.", "В архиве найден недопустимый путь." (also for a link, device, FIFO or socket),
// "Архив содержит запрещённый тип файла.", "Распакованный размер архива слишком велик.",
// "В архиве есть файлы с одинаковыми путями.", "Архив не содержит файлов модификации.",
// "Некорректная структура архива модификации. Файл пропущен.".
Result<ValidatedArchive> validate_mod_archive(const std::filesystem::path& archive);

// The same checks on an archive opened once for them and its unpacking: open_mod_archive takes
// the open file; its errors are "Не удалось открыть ZIP-архив." and "В архиве есть файлы с
// одинаковыми путями.".
Result<ZipArchive> open_mod_archive(FileDescriptor archive);
Result<ValidatedArchive> validate_mod_archive(zip* archive);

// "Мод не может заменить системную конфигурацию игры" when an entry would replace one of the
// client's own configuration files.
Result<void> reject_protected_configs(const std::vector<ArchiveEntry>& entries);

CoreError invalid_archive_path_error();
