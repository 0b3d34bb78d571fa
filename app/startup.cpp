#include "app/startup.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "core/backup/process_marks.h"
#include "core/formats/client_languages.h"
#include "core/game_folder/folder_settings.h"
#include "core/game_folder/game_folder.h"
#include "core/launcher/background_worker.h"
#include "core/launcher/desktop_shortcuts.h"
#include "core/presets/preset_runtime.h"
#include "core/releases/release_manifests.h"
#include "core/releases/releases.h"
#include "core/site/installation_id.h"
#include "core/site/site_origin.h"
#include "core/store/app_state.h"
#include "core/store/telemetry.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDataDirPrefix = "--data-dir=";
constexpr std::string_view kGamePrefix = "--game=";
constexpr std::string_view kPresetPrefix = "--preset=";
constexpr const char* kWorkingFolderRefused =
    "Песочница не может использовать рабочую папку лаунчера";

// A value the system cannot hand over as Unicode text counts as unset.
std::optional<std::string> unicode_variable(const StartupInputs& inputs, const char* name) {
  auto value = inputs.environment ? inputs.environment(name) : std::nullopt;
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// An argument that is not Unicode text could name nothing the launcher understands.
std::vector<std::string> collect_arguments(const std::vector<std::string>& raw_arguments) {
  std::vector<std::string> arguments;
  std::copy_if(raw_arguments.begin(), raw_arguments.end(), std::back_inserter(arguments),
               [](const std::string& argument) { return is_valid_utf8(argument); });
  return arguments;
}

bool any_argument_starts_with(const std::vector<std::string>& arguments, std::string_view prefix) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [&](const std::string& argument) { return argument.starts_with(prefix); });
}

// ORVANIX_PRESET goes first, trimmed, unless an argument names a preset already.
void put_environment_preset_first(std::vector<std::string>& arguments,
                                  const std::optional<std::string>& preset) {
  if (!preset) return;
  const std::string_view code = trim(*preset);
  if (code.empty() || any_argument_starts_with(arguments, kPresetPrefix)) return;
  arguments.insert(arguments.begin(), std::string(kPresetPrefix) + std::string(code));
}

// "--data-dir=" even with nothing after it, or a non-blank ORVANIX_DATA: the user asked for a
// data folder of their own, so the older layout's backup store is not borrowed.
bool data_dir_requested(const std::vector<std::string>& arguments, const StartupInputs& inputs) {
  if (any_argument_starts_with(arguments, kDataDirPrefix)) return true;
  const auto variable = unicode_variable(inputs, "ORVANIX_DATA");
  return variable && !trim(*variable).empty();
}

// The first "--install-locale=" with a language the launcher speaks; others are passed over.
std::optional<std::string> install_locale_argument(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--install-locale=ru") return "ru";
    if (argument == "--install-locale=en") return "en";
  }
  return std::nullopt;
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// The same folder on disk when both exist; else the same spelling, ignoring case and separators.
bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code a_error;
  std::error_code b_error;
  const fs::path a_canonical = fs::canonical(a, a_error);
  const fs::path b_canonical = fs::canonical(b, b_error);
  if (!a_error && !b_error) return a_canonical == b_canonical;
  return normalize_path_for_compare(a) == normalize_path_for_compare(b);
}


// A development checkout of the launcher holds SITE_PATCHES.md, launcher and gamefiles; a
// sandbox there could overwrite the developer's own files.
bool in_launcher_working_tree(const fs::path& folder) {
  for (fs::path candidate = folder;; candidate = candidate.parent_path()) {
    if (is_regular_file_following_links(candidate / "SITE_PATCHES.md") &&
        is_folder(candidate / "launcher") && is_folder(candidate / "gamefiles")) {
      return true;
    }
    if (candidate == candidate.parent_path()) return false;
  }
}

// The client language an installer left in the program folder, read once: the file is removed
// whenever it could be read, so a bad value is not met again.
std::optional<std::string> read_install_language(const fs::path& program_dir) {
  const fs::path file = program_dir / "install-language.txt";
  const auto bytes = read_text_file_capped(file);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  std::error_code ignored;
  fs::remove(file, ignored);
  std::string language = ascii_lower(trim(*bytes));
  if (!is_installer_language_name(language)) return std::nullopt;
  return language;
}

// The system's own error is kept: it is read only by whoever diagnoses a start that failed.
Result<void> create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return CoreError{error.message()};
  return {};
}

// The data folder holds the store and the player's downloads: other users have no business there.
Result<void> create_data_folder(const fs::path& folder) {
  if (const std::error_code error = create_private_folder(folder)) {
    return CoreError{error.message()};
  }
  return {};
}

// A sandbox is both folders or none.
struct Sandbox {
  fs::path data_dir;
  fs::path game_dir;
};

Result<std::optional<Sandbox>> read_sandbox(const std::vector<std::string>& arguments,
                                            const StartupInputs& inputs) {
  auto data = check_sandbox_path(SandboxInputs{arguments, unicode_variable(inputs, "ORVANIX_DATA")},
                                 kDataDirPrefix);
  if (!data) return data.error();
  auto game = check_sandbox_path(SandboxInputs{arguments, unicode_variable(inputs, "ORVANIX_GAME")},
                                 kGamePrefix);
  if (!game) return game.error();
  if (data->has_value() != game->has_value()) {
    return CoreError{"Песочница задаёт сразу папку данных и папку игры"};
  }
  if (!*data) return std::optional<Sandbox>();
  return std::optional<Sandbox>(Sandbox{std::move(**data), std::move(**game)});
}

// The sandbox game folder may be anything but the launcher's own data or a development checkout;
// a folder not there yet gets its parent, and the presets decide what to keep.
Result<void> settle_sandbox_game_folder(Connection& db, const fs::path& game_dir,
                                        const fs::path& data_dir) {
  if (same_folder(game_dir, data_dir) || is_inside_folder(game_dir, data_dir) ||
      in_launcher_working_tree(game_dir)) {
    return CoreError{kWorkingFolderRefused};
  }
  std::error_code error;
  const fs::file_status status = fs::status(game_dir, error);
  if (error || !fs::exists(status)) {
    if (auto created = create_folder(game_dir.parent_path()); !created) return created;
  }
  return apply_sandbox_game_folder(db, game_dir);
}

// The client goes to gamefiles beside the program. A game folder in a development checkout is
// given up when the program itself runs from elsewhere. Neither step may stop the start.
void settle_managed_game_target(Connection& db, const fs::path& program_dir) {
  const auto stored = read_game_path(db);
  const std::string game_path(stored ? trim(*stored) : std::string_view());
  const bool reset = !game_path.empty() && !in_launcher_working_tree(program_dir) &&
                     in_launcher_working_tree(game_path);
  (void)set_managed_game_target(db, program_dir / "gamefiles", reset);
  if (const auto language = read_install_language(program_dir)) {
    (void)write_setting(db, "preset_client_language", *language);
  }
}

}  // namespace

Result<std::unique_ptr<AppState>> setup_app(const StartupInputs& inputs) {
  if (inputs.legacy_dir.empty()) return CoreError{"Не удалось определить папку данных оболочки"};
  if (inputs.roaming_dir.empty()) {
    return CoreError{"Не удалось определить папку данных пользователя"};
  }
  const fs::path data_dir = inputs.roaming_dir / "Orvanix";
  const fs::path legacy_db = inputs.legacy_dir / "launcher.db";

  std::vector<std::string> arguments = collect_arguments(inputs.arguments);
  put_environment_preset_first(arguments, unicode_variable(inputs, "ORVANIX_PRESET"));
  auto sandbox = read_sandbox(arguments, inputs);
  if (!sandbox) return sandbox.error();

  fs::path base_dir = data_dir;
  fs::path db_path;
  const bool legacy_db_present = is_regular_file_following_links(legacy_db);
  if (*sandbox) {
    base_dir = (*sandbox)->data_dir;
    if (same_folder(base_dir, data_dir) || same_folder(base_dir, inputs.legacy_dir) ||
        in_launcher_working_tree(base_dir)) {
      return CoreError{kWorkingFolderRefused};
    }
    if (auto created = create_data_folder(base_dir); !created) return created.error();
    db_path = base_dir / "launcher.db";
  } else {
    if (auto created = create_data_folder(data_dir); !created) return created.error();
    db_path = legacy_db_present ? legacy_db : data_dir / "launcher.db";
  }

  auto db = open_database(db_path);
  if (!db) return db.error();
  if (auto marked = mark_interrupted_jobs(*db, inputs.clock); !marked) return marked.error();

  const fs::path downloads_dir = base_dir / "downloads";
  const fs::path legacy_cas = inputs.legacy_dir / "cas";
  const bool use_legacy_cas =
      !data_dir_requested(arguments, inputs) && legacy_db_present && is_folder(legacy_cas);
  const fs::path backup_dir = use_legacy_cas ? legacy_cas : base_dir / "backup";
  if (auto created = create_folder(downloads_dir); !created) return created.error();
  if (auto created = create_folder(backup_dir); !created) return created.error();
  // Before any command runs, so only another live launcher's entries can be in use.
  sweep_stale_backup_entries(backup_dir, inputs.proc_root);

  const std::string language = install_locale_argument(arguments).value_or(inputs.system_ui_locale);
  if (auto observed = observe_launcher_release(*db, inputs.clock, language); !observed) {
    return observed.error();
  }

  std::optional<std::string> executable_name;
  std::optional<fs::path> program_dir;
  if (inputs.executable) {
    const fs::path& executable = *inputs.executable;
    // A Linux program has no extension: the edition rule reads "orvanix-CODE" as the Windows
    // name "orvanix-CODE.exe" it stands for.
    if (executable.has_filename() && is_valid_utf8(executable.filename().native())) {
      executable_name = executable.filename().native() + ".exe";
    }
    if (executable.has_parent_path()) program_dir = executable.parent_path();
  }

  if (*sandbox) {
    if (auto settled = settle_sandbox_game_folder(*db, (*sandbox)->game_dir, data_dir); !settled) {
      return settled.error();
    }
  } else if (program_dir) {
    settle_managed_game_target(*db, *program_dir);
  }

  // The system locale, never the installer's language: the presets weigh the two apart.
  if (auto applied =
          apply_preset_arguments(*db, arguments, executable_name, inputs.system_ui_locale);
      !applied) {
    (void)write_log(*db, inputs.clock, "warn", applied.error().message);
  }
  // Shortcuts and the switch back to the standard client name the icon by its theme name.
  if (!inputs.launcher_icon.empty()) {
    if (auto installed = install_launcher_icon(inputs.roaming_dir, inputs.launcher_icon);
        !installed) {
      (void)write_log(*db, inputs.clock, "warn", "Не удалось установить значок лаунчера");
    }
  }
  (void)record_telemetry_event(*db, inputs.clock, "launcher_started", std::nullopt);
  sync_installation_uid_file(*db);

  AppEnvironment environment{
      *sandbox ? (*sandbox)->game_dir : fs::path(),
      user_registry_file(inputs.config_dir),
      user_protection_key_file(inputs.config_dir),
      inputs.proc_root,
      program_dir.value_or(fs::path()),
      build_site_origin(inputs.environment ? inputs.environment("ORVANIX_ORIGIN") : std::nullopt),
      build_site_origin(inputs.environment ? inputs.environment("ORVANIX_BUILTIN_ORIGIN")
                                           : std::nullopt),
      build_update_origin(inputs.environment ? inputs.environment("ORVANIX_UPDATE_ORIGIN")
                                             : std::nullopt),
      inputs.clock,
      inputs.home_dir,
      inputs.legacy_dir,
      inputs.desktop_dir,
      inputs.executable.value_or(fs::path()),
  };
  return std::unique_ptr<AppState>(new AppState{db_path, downloads_dir, backup_dir, base_dir,
                                                std::move(environment), std::move(*db), {}, {},
                                                {}});
}

Result<void> start_background_worker(AppState& state) {
  try {
    std::thread(run_background_worker, std::ref(state)).detach();
  } catch (const std::system_error&) {
    return CoreError{"Не удалось запустить фоновый поток"};
  }
  return {};
}
