// game_folder.h: the game folder a command names and the small services every game command stands on:
// the sandbox rule that confines a test run to one game folder, the start-up check of sandbox
// paths, the comparison form of paths, whether a program runs, bounded reads, and writes and
// deletions kept strictly inside the game folder. The client's files themselves belong to their
// own modules.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/files.h"

// What names a sandbox folder at start-up: the command line's arguments and the value of the
// environment variable that stands in when no argument does (nothing when unset or not valid
// UTF-8).
struct SandboxInputs {
  std::vector<std::string> arguments;
  std::optional<std::string> variable_value;
};

// The entry of every command that takes a game folder: the sandbox rule, then the canonical
// folder, which must hold cstrike.exe and cstrike/config.cfg. `sandbox_game_dir` is the folder a
// sandbox run is confined to, empty outside a sandbox (AppEnvironment's). Errors: those of
// check_sandbox_game_folder and check_game_folder_layout; "Папка игры не найдена".
Result<std::filesystem::path> resolve_game_folder(std::string_view path,
                                                  const std::filesystem::path& sandbox_game_dir);

// With a sandbox folder, only that folder and what lies below it may be opened, judged by where
// the path really leads, compared exactly (letter case counts): a ".." component, or a link on
// the way that leads out, is refused even where the rest does not exist yet:
// "Песочница не открывает рабочую папку игры".
Result<void> check_sandbox_game_folder(std::string_view requested,
                                       const std::filesystem::path& sandbox_game_dir);

// "В папке нет cstrike.exe и cstrike/config.cfg" unless both are regular files (links followed).
Result<void> check_game_folder_layout(const std::filesystem::path& folder);

// The start-up's check of a sandbox folder named by the first argument that begins with `prefix`,
// else by the variable: nothing when none is named, else the trimmed path, which must be absolute
// and free of "..": "Путь песочницы должен быть абсолютным и без ..".
Result<std::optional<std::filesystem::path>> check_sandbox_path(const SandboxInputs& inputs,
                                                                std::string_view prefix);

// The form in which two spellings of one folder compare equal: "\" taken as "/", trailing
// separators removed, ASCII letters lower-cased, invalid UTF-8 replaced.
// Whether `path` is `folder` or lies below it, compared by components of their lexical forms, so
// that /games/cs16 is not taken to hold /games/cs16-old.
bool is_inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

std::string normalize_path_for_compare(const std::filesystem::path& path);

enum class ProcessState { Running, NotRunning, Undetermined };

// Whether a process of that executable file name runs, ignoring ASCII letter case. A name of
// anything but ASCII letters, digits and "." is never running. Undetermined when the process
// list under `proc_root` (AppEnvironment's) cannot be taken; each caller decides what that means.
ProcessState is_process_running(std::string_view executable_name,
                                const std::filesystem::path& proc_root);

// Whether cstrike.exe runs, by the process list under `proc_root`.
ProcessState game_state(const std::filesystem::path& proc_root);

// The two readings of an undetermined game state, said where the state is read. A process list
// that cannot be read may hide a running game: nothing is written under it, and a command meant
// for a running game is still sent.
bool may_game_run(ProcessState game);
// Only a game seen in the process list counts, for what is measured while it runs.
bool is_game_seen_running(ProcessState game);

// The bytes of a file of at most 1 MiB, unchecked. Errors: "Не удалось прочитать " and the path;
// "Файл слишком большой: " and the path.
Result<std::string> read_text_file_capped(const std::filesystem::path& path);

// Which step of a game-folder write failed: a refusal of the path (its sentence is the player's
// answer), creating a folder on the way, or putting the new file in the old one's place.
enum class GameWriteStep { None, Refused, Folder, Replace };
// A Result that also tells the failed step, so that a caller answers its own sentence for its own
// step only and passes a refusal on unchanged.
struct [[nodiscard]] GameWrite : Result<void> {
  GameWriteStep failed_step = GameWriteStep::None;
};

// Writes a file inside the game folder (the nearest ancestor holding cstrike.exe), creating its
// missing folders, atomically. Nothing is created or written outside the game folder, and a
// symbolic link is never replaced. Errors: "Некорректный путь"; "Папка игры недоступна";
// "Запись за пределы папки игры запрещена"; "Символическая ссылка игры не изменена" (all
// Refused); "Не удалось создать " and the target's folder (Folder); "Не удалось заменить " and the
// target (Replace).
GameWrite write_game_file(const std::filesystem::path& target, std::string_view bytes);
// The same, bounded by `game_folder` itself rather than the nearest folder holding cstrike.exe:
// for a command that named its game folder, where a link on the way could lead into another
// game's folder.
GameWrite write_game_file_within(const std::filesystem::path& game_folder,
                                 const std::filesystem::path& target, std::string_view bytes,
                                 NewFileAccess access = NewFileAccess::Shared);
// write_game_file_within with the content of the open `source`, read from where it stands to its
// end in pieces, so that a large file is copied without being held in memory.
GameWrite write_game_file_within_from(const std::filesystem::path& game_folder,
                                      const std::filesystem::path& target, int source);

// Missing: nothing there, nor a folder to hold it; Left: a folder there, or outside `folder`.
enum class FileRemoval { Removed, Missing, Left, Failed };

// Removes `file` (a link itself, never what it leads to) only when its folder, canonical, lies
// inside `folder`: a deletion is bounded like a write, so a folder on the way that is a link out
// of the game or data folder leads to files that stay.
FileRemoval remove_file_within(const std::filesystem::path& folder,
                               const std::filesystem::path& file);

// What a deletion asks for: the file is gone, or was never there.
bool is_file_gone(FileRemoval removal);

// Creates a folder inside the game folder (the nearest ancestor holding cstrike.exe) with its
// missing ancestors, never through a link that leads out of the game folder. Errors:
// "Некорректный путь"; "Папка игры недоступна"; "Запись за пределы папки игры запрещена";
// "Не удалось создать " and the folder.
Result<void> create_game_folder(const std::filesystem::path& folder);
// The same, bounded by `game_folder` itself: a link on the way into another game's folder makes
// nothing there.
Result<void> create_game_folder_within(const std::filesystem::path& game_folder,
                                       const std::filesystem::path& folder);
