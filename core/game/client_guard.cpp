#include "core/game/client_guard.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/text.h"
#include "core/game_folder/game_folder.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/game_path.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLibraryName = "velmora_engine_mini.dll";
constexpr std::string_view kDigestSetting = "engine_mini_sha256";
// Copies pass through memory, since a file replacement writes bytes. The cap lies far above any
// engine library, so that a huge foreign file in the library's place cannot exhaust the memory.
constexpr std::size_t kLibraryReadCap = 64u * 1024 * 1024;

// The whole file; nothing when it cannot be read or is too large to be an engine library.
std::optional<std::string> read_library_bytes(const fs::path& path) {
  FileRead read = read_file_capped(path, kLibraryReadCap);
  if (read.status != FileReadStatus::Read) return std::nullopt;
  return std::move(read.bytes);
}

// The library as it is spelled on disk; a game that grew up ignoring letter case may ship it as
// Velmora_Engine_Mini.dll.
Result<fs::path> find_engine_dll(const fs::path& game_folder) {
  auto library = resolve_game_path(game_folder, kLibraryName);
  if (!library) return library.error();
  if (!is_regular_file_following_links(*library)) {
    return CoreError{"velmora_engine_mini.dll не найден в папке игры"};
  }
  return library;
}

// The copy of a library with that digest. The digest may come from the setting in upper case,
// while copies are named in lower case: the lookup ignores letter case as the game's own file
// system does.
Result<fs::path> engine_dll_backup_path(const fs::path& backup_dir, std::string_view digest) {
  return resolve_game_path(backup_dir, "client/" + std::string(digest) + ".dll");
}

bool holds_digest(const fs::path& path, std::string_view digest) {
  const auto actual = sha256_file(path);
  return actual && equals_ignoring_ascii_case(*actual, digest);
}

// Gives the library's digest. An existing copy is trusted only when it still holds what its name
// says, and a new one appears whole or not at all: a copy cut short by a crash would otherwise
// stand in the way of every later restore.
Result<std::string> backup_engine_dll(const fs::path& game_folder, const fs::path& backup_dir) {
  auto library = find_engine_dll(game_folder);
  if (!library) return library.error();
  auto digest = sha256_file(*library);
  if (!digest) return digest.error();
  auto copy = engine_dll_backup_path(backup_dir, *digest);
  if (!copy) return copy.error();
  if (holds_digest(*copy, *digest)) return digest;
  std::error_code error;
  fs::create_directories(copy->parent_path(), error);
  if (error) return CoreError{"Не удалось создать резерв DLL"};
  const auto bytes = read_library_bytes(*library);
  if (!bytes || !replace_file_atomically(*copy, *bytes)) {
    return CoreError{"Не удалось сохранить резерв DLL"};
  }
  return digest;
}

// The library is replaced in one step, so it is at every moment the old or the restored one.
Result<void> restore_engine_dll(const fs::path& copy, const fs::path& library) {
  const auto bytes = read_library_bytes(copy);
  if (!bytes) return CoreError{"Не удалось подготовить DLL"};
  const GameWrite written = write_game_file(library, *bytes);
  if (written.failed_step == GameWriteStep::Replace) return CoreError{"Не удалось заменить DLL"};
  return written;
}

// Puts the copy with the expected digest back over a changed library; the changed one is not kept.
// Gives the digest of the library now in place.
Result<std::string> restore_expected_dll(const fs::path& library, const fs::path& backup_dir,
                                         std::string_view expected) {
  auto copy = engine_dll_backup_path(backup_dir, expected);
  if (!copy) return copy.error();
  if (!is_regular_file_following_links(*copy)) {
    return CoreError{"DLL изменён, а резервная копия с нужной суммой отсутствует"};
  }
  auto copy_digest = sha256_file(*copy);
  if (!copy_digest) return copy_digest.error();
  if (!equals_ignoring_ascii_case(*copy_digest, expected)) {
    return CoreError{"Резервная копия DLL повреждена"};
  }
  if (auto restored = restore_engine_dll(*copy, library); !restored) return restored.error();
  auto digest = sha256_file(library);
  if (!digest) return digest.error();
  if (!equals_ignoring_ascii_case(*digest, expected)) {
    return CoreError{"Не удалось восстановить velmora_engine_mini.dll"};
  }
  return digest;
}

// The digest of the library accepted as it is, or of the one put back in its place.
Result<std::string> accept_engine_dll(const fs::path& game_folder, const fs::path& backup_dir,
                                      const fs::path& library, std::string_view expected) {
  auto current = sha256_file(library);
  if (!current) return current.error();
  if (!expected.empty() && !is_sha256_text(expected)) {
    return CoreError{"Некорректная контрольная сумма DLL"};
  }
  if (expected.empty() || equals_ignoring_ascii_case(*current, expected)) {
    return backup_engine_dll(game_folder, backup_dir);
  }
  return restore_expected_dll(library, backup_dir, expected);
}

}  // namespace

Result<void> check_engine_dll(const fs::path& game_folder, Connection& db,
                              const fs::path& backup_dir) {
  const auto stored = read_setting(db, kDigestSetting);
  if (!stored) return stored.error();
  const auto library = find_engine_dll(game_folder);
  if (!library) return library.error();
  const std::string_view expected = *stored ? trim(**stored) : std::string_view();
  auto accepted = accept_engine_dll(game_folder, backup_dir, *library, expected);
  if (!accepted) return accepted.error();
  // An expected digest written in upper case or with blanks is put in its plain form.
  if (*stored != *accepted) return write_setting(db, kDigestSetting, *accepted);
  return {};
}
