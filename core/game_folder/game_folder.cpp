#include "core/game_folder/game_folder.h"

#include <algorithm>
#include <functional>
#include <system_error>

#include "base/text.h"
#include "core/game_folder/game_file_names.h"
#include "platform/files.h"
#include "platform/game_path.h"
#include "platform/processes.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadCap = 1048576;

std::string display(const fs::path& path) { return to_display_text(path.native()); }

// The first argument that begins with `prefix` decides, even when nothing follows the prefix; the
// variable counts only when no argument begins so. Empty when nothing names a folder.
std::string_view named_sandbox_folder(const SandboxInputs& inputs, std::string_view prefix) {
  for (const std::string& argument : inputs.arguments) {
    if (argument.starts_with(prefix)) return trim(std::string_view(argument).substr(prefix.size()));
  }
  return inputs.variable_value ? trim(*inputs.variable_value) : std::string_view();
}

bool has_parent_component(std::string_view path) {
  for (std::size_t begin = 0;;) {
    const std::size_t end = path.find_first_of("/\\", begin);
    if (path.substr(begin, end - begin) == "..") return true;
    if (end == std::string_view::npos) return false;
    begin = end + 1;
  }
}

// A path holding a NUL byte names nothing: the system call would see only the part before it.
std::optional<fs::path> canonical_path(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::nullopt;
  return canonical;
}

// Where a path leads on disk: its canonical form, or, while its end does not exist yet, the
// canonical form of its deepest existing folder with the rest appended, so that a link on the way
// counts where it leads. Unchanged when no part of it can be canonicalised.
fs::path real_location(const fs::path& path) {
  fs::path rest;
  for (fs::path candidate = path;; candidate = candidate.parent_path()) {
    if (const auto canonical = canonical_path(candidate)) {
      return rest.empty() ? *canonical : *canonical / rest;
    }
    if (!candidate.has_relative_path() || candidate == candidate.parent_path()) return path;
    rest = rest.empty() ? candidate.filename() : candidate.filename() / rest;
  }
}


bool holds_regular_game_file(const fs::path& folder, std::string_view relative) {
  const auto file = resolve_game_path(folder, relative);
  return file && is_regular_file_following_links(*file);
}

// The canonical form of the target or its nearest ancestor holding cstrike.exe.
std::optional<fs::path> find_game_folder(const fs::path& target) {
  for (fs::path candidate = target;; candidate = candidate.parent_path()) {
    if (holds_regular_game_file(candidate, kGameProgram)) return canonical_path(candidate);
    if (candidate == candidate.parent_path()) return std::nullopt;
  }
}

// An absolute path with no "." or ".." to take the lexical walk up its folders somewhere other
// than where the system's lookup goes.
bool is_plain_path(const fs::path& path) {
  if (!path.is_absolute() || path.native().find('\0') != std::string::npos) return false;
  return std::none_of(path.begin(), path.end(),
                      [](const fs::path& part) { return part == "." || part == ".."; });
}

bool is_plain_file_path(const fs::path& path) {
  return is_plain_path(path) && !path.filename().empty();
}

// Where the existing part of the folder chain really leads is settled before anything is created,
// so a link on the way can never make a folder appear outside the game folder.
GameWrite refused(std::string sentence) {
  return {{CoreError{std::move(sentence)}}, GameWriteStep::Refused};
}

GameWrite create_folder_inside(const fs::path& folder, const fs::path& game) {
  std::vector<fs::path> missing;  // deepest first
  fs::path existing = folder;
  for (std::error_code error;
       fs::symlink_status(existing, error).type() == fs::file_type::not_found;) {
    missing.push_back(existing);
    existing = existing.parent_path();
  }
  const auto existing_canonical = canonical_path(existing);
  if (!existing_canonical) return refused("Папка игры недоступна");
  if (!is_inside_folder(*existing_canonical, game)) {
    return refused("Запись за пределы папки игры запрещена");
  }
  if (missing.empty()) return {};
  // Made from the game folder down, never through a link: a folder on the way swapped for a link
  // since it was judged gets nothing made where it leads.
  fs::path relative = existing_canonical->lexically_relative(game);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) relative /= it->filename();
  if (!create_folder_below(game, relative)) {
    return {{CoreError{"Не удалось создать " + display(folder)}}, GameWriteStep::Folder};
  }
  return {};
}

// Puts the new content in the entry `name` of the folder `relative` below the game folder.
using ReplaceBelow = std::function<bool(const fs::path& game, const fs::path& relative,
                                        std::string_view name)>;

// The write itself, bounded by `game`, a canonical folder.
GameWrite write_file_inside(const fs::path& target, const fs::path& game,
                            const ReplaceBelow& replace_below) {
  const fs::path folder = target.parent_path();
  if (GameWrite created = create_folder_inside(folder, game); !created) return created;

  const auto folder_canonical = canonical_path(folder);
  if (!folder_canonical) return refused("Папка игры недоступна");
  if (!is_inside_folder(*folder_canonical, game)) {
    return refused("Запись за пределы папки игры запрещена");
  }
  const fs::path file = *folder_canonical / target.filename();
  std::error_code error;
  if (fs::symlink_status(file, error).type() == fs::file_type::symlink) {
    return refused("Символическая ссылка игры не изменена");
  }
  // The way is walked again from the game folder without following links: a folder swapped for
  // a link since it was judged must not take the write out.
  if (!replace_below(game, folder_canonical->lexically_relative(game),
                     target.filename().native())) {
    return {{CoreError{"Не удалось заменить " + display(target)}}, GameWriteStep::Replace};
  }
  return {};
}

ReplaceBelow replace_with_bytes(std::string_view bytes,
                                NewFileAccess access = NewFileAccess::Shared) {
  return [bytes, access](const fs::path& game, const fs::path& relative, std::string_view name) {
    return replace_file_below(game, relative, name, bytes, access);
  };
}

GameWrite write_file_inside_folder(const fs::path& game_folder, const fs::path& target,
                                   const ReplaceBelow& replace_below) {
  if (!is_plain_file_path(target)) return refused("Некорректный путь");
  const auto game = canonical_path(game_folder);
  if (!game) return refused("Папка игры недоступна");
  return write_file_inside(target, *game, replace_below);
}

}  // namespace

FileRemoval remove_file_within(const fs::path& folder, const fs::path& file) {
  if (!is_plain_file_path(file)) return FileRemoval::Left;
  const auto bound = canonical_path(folder);
  if (!bound) return FileRemoval::Left;
  const auto parent = canonical_path(file.parent_path());
  if (!parent) {
    std::error_code error;
    const bool absent =
        fs::symlink_status(file.parent_path(), error).type() == fs::file_type::not_found;
    return absent ? FileRemoval::Missing : FileRemoval::Left;
  }
  if (!is_inside_folder(*parent, *bound)) return FileRemoval::Left;
  // The way is walked again from the bound without following links: a folder swapped for a link
  // since it was judged must not take the removal out.
  switch (remove_file_below(*bound, parent->lexically_relative(*bound), file.filename().native())) {
    case FileRemovalStatus::Removed: return FileRemoval::Removed;
    case FileRemovalStatus::Failed: return FileRemoval::Failed;
    case FileRemovalStatus::Missing: return FileRemoval::Missing;
    case FileRemovalStatus::Refused: return FileRemoval::Left;
  }
  return FileRemoval::Left;
}

bool is_file_gone(FileRemoval removal) {
  return removal == FileRemoval::Removed || removal == FileRemoval::Missing;
}

Result<void> create_game_folder(const fs::path& folder) {
  if (!is_plain_path(folder)) return CoreError{"Некорректный путь"};
  const auto game = find_game_folder(folder);
  if (!game) return CoreError{"Папка игры недоступна"};
  return create_folder_inside(folder, *game);
}

Result<void> create_game_folder_within(const fs::path& game_folder, const fs::path& folder) {
  if (!is_plain_path(folder)) return CoreError{"Некорректный путь"};
  const auto game = canonical_path(game_folder);
  if (!game) return CoreError{"Папка игры недоступна"};
  return create_folder_inside(folder, *game);
}

Result<fs::path> resolve_game_folder(std::string_view path, const fs::path& sandbox_game_dir) {
  if (auto allowed = check_sandbox_game_folder(path, sandbox_game_dir); !allowed) {
    return allowed.error();
  }
  const auto folder = canonical_path(fs::path(path));
  if (!folder) return CoreError{"Папка игры не найдена"};
  if (auto layout = check_game_folder_layout(*folder); !layout) return layout.error();
  return *folder;
}

Result<void> check_sandbox_game_folder(std::string_view requested,
                                       const fs::path& sandbox_game_dir) {
  if (requested.empty() || sandbox_game_dir.empty()) return {};
  // The start-up has refused a relative sandbox already (check_sandbox_path).
  if (!sandbox_game_dir.is_absolute()) return {};
  const CoreError refused{"Песочница не открывает рабочую папку игры"};
  // A folder that does not exist yet is stored and created later: ".." or a link on its way
  // would then take it out of the sandbox although its spelling starts inside.
  if (has_parent_component(requested)) return refused;
  // Compared as the system names them: on Linux "Game" and "game" are two folders.
  const fs::path sandbox = canonical_path(sandbox_game_dir).value_or(sandbox_game_dir);
  if (is_inside_folder(real_location(fs::path(requested)), sandbox)) return {};
  return refused;
}

Result<void> check_game_folder_layout(const fs::path& folder) {
  if (holds_regular_game_file(folder, kGameProgram) &&
      holds_regular_game_file(folder, kConfigCfgPath)) {
    return {};
  }
  return CoreError{"В папке нет cstrike.exe и cstrike/config.cfg"};
}

Result<std::optional<fs::path>> check_sandbox_path(const SandboxInputs& inputs,
                                                   std::string_view prefix) {
  const std::string_view value = named_sandbox_folder(inputs, prefix);
  if (value.empty()) return std::optional<fs::path>();
  const fs::path folder(value);
  if (!folder.is_absolute() || has_parent_component(value)) {
    return CoreError{"Путь песочницы должен быть абсолютным и без .."};
  }
  return std::optional<fs::path>(folder);
}

bool is_inside_folder(const fs::path& path, const fs::path& folder) {
  const fs::path normal_path = path.lexically_normal();
  fs::path normal_folder = folder.lexically_normal();
  if (!normal_folder.has_filename()) normal_folder = normal_folder.parent_path();
  return std::mismatch(normal_folder.begin(), normal_folder.end(), normal_path.begin(),
                       normal_path.end())
             .first == normal_folder.end();
}

std::string normalize_path_for_compare(const fs::path& path) {
  std::string form = to_display_text(path.native());
  std::replace(form.begin(), form.end(), '\\', '/');
  while (!form.empty() && form.back() == '/') form.pop_back();
  return ascii_lower(form);
}

ProcessState is_process_running(std::string_view executable_name, const fs::path& proc_root) {
  // Only a plain file name is looked for: no pattern, blank or path can match by accident.
  const bool plain_name =
      !executable_name.empty() &&
      std::all_of(executable_name.begin(), executable_name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.';
      });
  if (!plain_name) return ProcessState::NotRunning;
  const auto processes = list_processes(proc_root);
  if (!processes) return ProcessState::Undetermined;
  const bool found = std::any_of(processes->begin(), processes->end(), [&](const ProcessNames& p) {
    return equals_ignoring_ascii_case(p.command_name, executable_name) ||
           equals_ignoring_ascii_case(p.executable_name, executable_name);
  });
  return found ? ProcessState::Running : ProcessState::NotRunning;
}

ProcessState game_state(const fs::path& proc_root) {
  return is_process_running(kGameProgram, proc_root);
}

bool may_game_run(ProcessState game) { return game != ProcessState::NotRunning; }

bool is_game_seen_running(ProcessState game) { return game == ProcessState::Running; }

Result<std::string> read_text_file_capped(const fs::path& path) {
  FileRead read = read_file_capped(path, kReadCap);
  if (read.status == FileReadStatus::TooLarge) {
    return CoreError{"Файл слишком большой: " + display(path)};
  }
  if (read.status != FileReadStatus::Read) {
    return CoreError{"Не удалось прочитать " + display(path)};
  }
  return std::move(read.bytes);
}

GameWrite write_game_file(const fs::path& target, std::string_view bytes) {
  if (!is_plain_file_path(target)) return refused("Некорректный путь");
  const auto game = find_game_folder(target);
  if (!game) return refused("Папка игры недоступна");
  return write_file_inside(target, *game, replace_with_bytes(bytes));
}

GameWrite write_game_file_within(const fs::path& game_folder, const fs::path& target,
                                 std::string_view bytes, NewFileAccess access) {
  return write_file_inside_folder(game_folder, target, replace_with_bytes(bytes, access));
}

GameWrite write_game_file_within_from(const fs::path& game_folder, const fs::path& target,
                                      int source) {
  return write_file_inside_folder(
      game_folder, target,
      [source](const fs::path& game, const fs::path& relative, std::string_view name) {
        return replace_file_below_from(game, relative, name, source);
      });
}
