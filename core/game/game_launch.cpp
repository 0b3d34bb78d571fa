/*
 * Writes the launcher's config files into a game folder and starts cstrike.exe from it.
 * prepare_game and launch_game each resolve the folder, take the database lock, hold it to their
 * end and pass its connection down. Preparation has to come first, since start_prepared_game takes
 * a regular launcher.cfg as the sign of it. A start builds the command, adds an optional server
 * address and the option arguments, and ends in spawn_game, which checks the program once more. A
 * failed Result before the start ends the sequence, and earlier writes are not undone.
 */
#include "core/game/game_launch.h"

#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include "base/text.h"
#include "core/client/client_config.h"
#include "core/client/client_readback.h"
#include "core/client/client_vdf.h"
#include "core/formats/client_languages.h"
#include "core/game/client_guard.h"
#include "core/game_folder/game_file_names.h"
#include "core/game_folder/settings_watch.h"
#include "core/game_folder/game_folder.h"
#include "core/launcher/preferences.h"
#include "core/mods/plan_checks.h"
#include "core/servers/server_address.h"
#include "core/servers/server_lists.h"
#include "core/site/site_origin.h"
#include "core/store/app_state.h"
#include "core/store/telemetry.h"
#include "platform/game_path.h"
#include "platform/process_start.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMasterServerVdf = "platform/config/MasterServer.vdf";
constexpr std::string_view kDefaultMasterServerVdf = "platform/defaults/MasterServer.vdf";
// The client's engine library has the master server built in; only its port is fixed here, the
// host is the launcher's built-in master server.
constexpr std::uint16_t kBuiltInMasterPort = 27010;
// The line feed belongs to each marker, so replacing a block takes its last line break along and
// the text after it still begins on a line of its own.
constexpr std::string_view kBlockBegin = "// orvanix:begin\n";
constexpr std::string_view kBlockEnd = "// orvanix:end\n";
constexpr std::string_view kNotConnected = "config.cfg не подключает userconfig.cfg. Файл не изменён.";

std::string display(const fs::path& path) { return to_display_text(path.native()); }

std::string userconfig_block_text() {
  return std::string(kBlockBegin) + "exec launcher.cfg\n" + std::string(kBlockEnd);
}

// Writes launcher.cfg as a whole, so whatever it held before is gone. config.cfg is inspected on
// each call, before the write: unless it runs userconfig.cfg, nothing would lead from there to
// launcher.cfg. A null or empty nickname leaves out the name line; a nickname that fails
// validation stops the write.
Result<void> write_minimal_launcher_cfg(const fs::path& game_folder,
                                        std::optional<std::string_view> nickname) {
  const auto inspection = inspect_game_folder(game_folder);
  if (!inspection) return inspection.error();
  if (!inspection->config_execs_userconfig) return CoreError{std::string(kNotConnected)};
  std::string text = "// Managed by Orvanix.\necho Orvanix_ready\n";
  if (nickname && !nickname->empty()) {
    const auto checked = validate_nickname(*nickname);
    if (!checked) return checked.error();
    text += "name \"" + *checked + "\"\n";
  }
  const auto target = resolve_game_path(game_folder, kLauncherCfgPath);
  if (!target) return target.error();
  return write_game_file_within(game_folder, *target, text);
}

// Replaces the launcher.cfg that prepare_game wrote earlier without a name; with no stored
// nickname the text comes out the same as before.
Result<void> apply_nickname_setting(Connection& db, const fs::path& game_folder) {
  const auto nickname = read_nonempty_setting(db, "nickname");
  if (!nickname) return nickname.error();
  return write_minimal_launcher_cfg(game_folder, *nickname);
}

// Only the first block is replaced, byte for byte in its place; a marker line ending in CR LF is
// no marker, so a file edited on Windows gets a block of its own rather than a damaged one.
Result<std::string> wire_userconfig_block(const fs::path& userconfig) {
  std::string text;
  std::error_code error;
  // A missing userconfig.cfg counts as empty text, so the result is then the block alone.
  if (fs::status(userconfig, error).type() != fs::file_type::not_found && !error) {
    auto bytes = read_text_file_capped(userconfig);
    if (!bytes) return bytes.error();
    text = std::move(*bytes);
  }
  const CoreError damaged{"userconfig.cfg содержит повреждённую метку лаунчера"};
  const std::size_t begin = text.find(kBlockBegin);
  if (begin != std::string::npos) {
    // The search for the end starts behind the begin marker, so an end marker standing earlier in
    // the file is not paired with it. With no end after it the extent of the block is unknown, and
    // the error keeps the player's own lines from being overwritten.
    const std::size_t end = text.find(kBlockEnd, begin + kBlockBegin.size());
    if (end == std::string::npos) return damaged;
    return text.replace(begin, end + kBlockEnd.size() - begin, userconfig_block_text());
  }
  if (text.find(kBlockEnd) != std::string::npos) return damaged;
  // Without this line break the begin marker would be glued to the player's last line:
  // "sensitivity 3" would become "sensitivity 3// orvanix:begin".
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  return text + userconfig_block_text();
}

// A folder or a link in the file's place is not the client's list and is left alone, and so is
// a list in a folder that leads out of the game folder.
Result<void> delete_master_server_vdf(const fs::path& game_folder, std::string_view relative) {
  const auto path = resolve_game_path(game_folder, relative);
  if (!path) return path.error();
  std::error_code error;
  // symlink_status looks at the link itself rather than its target. An absent file is also not
  // regular and counts as success, so preparing a folder a second time does not fail here.
  if (fs::symlink_status(*path, error).type() != fs::file_type::regular) return {};
  if (remove_file_within(game_folder, *path) == FileRemoval::Failed) {
    return CoreError{"Не удалось удалить MasterServer.vdf"};
  }
  return {};
}

// Compares the parsed host and port rather than the raw text. The port must be 27010 whatever port
// the built-in address carries; the right host with port 27015 is refused, and the message names
// the address that would pass.
Result<void> check_master_server(std::string_view master) {
  const auto requested = parse_server_address(master);
  if (!requested) return requested.error();
  const auto built_in = parse_server_address(default_master_server());
  const std::string host = built_in ? built_in->host : std::string();
  if (requested->host != host || requested->port != kBuiltInMasterPort) {
    return CoreError{"Мастер-сервер клиента задан в DLL: " + host + ":" +
                     std::to_string(kBuiltInMasterPort)};
  }
  return {};
}

Result<void> sync_client_vdf_with_site(Connection& db, const AppEnvironment& environment,
                                       const fs::path& game_folder) {
  const auto origin = resolve_site_origin(db, environment.site_origin);
  if (!origin) return origin.error();
  return sync_client_vdf(game_folder, *origin);
}

Result<std::string> game_file_text(const fs::path& game_folder, std::string_view relative) {
  const auto path = resolve_game_path(game_folder, relative);
  if (!path) return path.error();
  return display(*path);
}

}  // namespace

// The JSON library finds the to_json overloads by argument-dependent lookup, so they stay in the
// global namespace beside their types, outside the unnamed one. ordered_json keeps the keys in the
// order written here.
void to_json(nlohmann::ordered_json& json, const GameInspection& inspection) {
  json = nlohmann::ordered_json{{"executable", inspection.executable},
                                {"configExecsUserconfig", inspection.config_execs_userconfig}};
}

void to_json(nlohmann::ordered_json& json, const PreparedGameFiles& files) {
  json = nlohmann::ordered_json{{"launcherCfg", files.launcher_cfg},
                                {"userconfig", files.userconfig},
                                {"masterServer", files.master_server}};
}

void to_json(nlohmann::ordered_json& json, const LaunchedGame& game) {
  json = nlohmann::ordered_json{{"pid", game.pid}};
}

Result<GameInspection> inspect_game_folder(const fs::path& game_folder) {
  const auto config = resolve_game_path(game_folder, kConfigCfgPath);
  if (!config) return config.error();
  const auto bytes = read_text_file_capped(*config);
  if (!bytes) return bytes.error();
  // The search is for the exact bytes: two blanks between the words, quotes around the file name
  // or capital letters do not match.
  return GameInspection{display(build_game_command(game_folder).program),
                        bytes->find("exec userconfig.cfg") != std::string::npos};
}

GameLaunchCommand build_game_command(const fs::path& game_folder) {
  // The folder passed resolve_game_folder, so its cstrike.exe resolves; should it not, the plain
  // name is kept and the start refuses it.
  const auto program = resolve_game_path(game_folder, kGameProgram);
  return GameLaunchCommand{program ? *program : game_folder / kGameProgram, game_folder,
                           {"+exec", "launcher.cfg"}};
}

// Works on the normalised copy, not on the caller's options. A heap size, refresh rate or screen
// size outside the accepted values is no error; its switch is left out. The language is always
// passed.
Result<std::vector<std::string>> build_launch_arguments(const ClientOptions& options) {
  const auto normalized = normalize_client_options(options);
  if (!normalized) return normalized.error();
  const ClientOptions& o = *normalized;
  std::vector<std::string> arguments;
  if (o.stretch_aspect) arguments.push_back("-stretchaspect");
  if (o.windowed) arguments.push_back("-window");
  if (o.heap_mb == 512 || o.heap_mb == 1024 || o.heap_mb == 2048) {
    // The option is in megabytes and the switch takes kilobytes: 512 becomes "524288".
    arguments.insert(arguments.end(), {"-heapsize", std::to_string(o.heap_mb * 1024)});
  }
  if (o.freq == 60 || o.freq == 144 || o.freq == 240 || o.freq == 360) {
    arguments.insert(arguments.end(), {"-freq", std::to_string(o.freq)});
  }
  // Width and height go together or not at all: 640 by 479 adds neither switch.
  if (o.width >= 640 && o.height >= 480) {
    arguments.insert(arguments.end(),
                     {"-w", std::to_string(o.width), "-h", std::to_string(o.height)});
  }
  if (o.software_renderer) arguments.push_back("-soft");
  arguments.insert(arguments.end(), {"-lang", std::string(launch_language_name(o.language))});
  return arguments;
}

// Both the command's program and the folder's own cstrike.exe are made canonical before they are
// compared, so two spellings of one file, through a link or "..", count as equal. canonical fails
// for a path that does not exist, which is how a missing program is noticed. The canonical path is
// the one started.
Result<std::uint32_t> spawn_game(const GameLaunchCommand& command) {
  const CoreError not_found{"cstrike.exe не найден"};
  std::error_code error;
  const fs::path program = fs::canonical(command.program, error);
  if (error) return not_found;
  const auto expected = resolve_game_path(command.working_folder, kGameProgram);
  if (!expected) return not_found;
  const fs::path expected_program = fs::canonical(*expected, error);
  if (error) return not_found;
  if (program != expected_program) {
    return CoreError{"Запуск разрешён только для cstrike.exe в папке игры"};
  }
  auto started = start_program(program, command.working_folder, command.arguments);
  if (!std::holds_alternative<ChildProcess>(started)) {
    return CoreError{"Не удалось запустить cstrike.exe"};
  }
  return static_cast<std::uint32_t>(std::get<ChildProcess>(started).pid());
}

// Takes the command by value, so the arguments are appended to a copy and a caller that keeps its
// command can use it again.
Result<std::uint32_t> spawn_game_with_options(GameLaunchCommand command,
                                              const ClientOptions& options) {
  const auto arguments = build_launch_arguments(options);
  if (!arguments) return arguments.error();
  command.arguments.insert(command.arguments.end(), arguments->begin(), arguments->end());
  return spawn_game(command);
}

Result<PreparedGameFiles> prepare_game(AppState& state, std::string_view path,
                                       std::string_view master) {
  const AppEnvironment& environment = state.environment;
  const auto folder = resolve_game_folder(path, environment.sandbox_game_dir);
  if (!folder) return folder.error();
  auto guard = lock_database(state);
  if (!guard) return guard.error();
  Connection& db = guard->db();

  // The inspection and the master server check come before the first write, so a refusal by either
  // leaves the game folder as it was.
  const auto inspection = inspect_game_folder(*folder);
  if (!inspection) return inspection.error();
  if (!inspection->config_execs_userconfig) return CoreError{std::string(kNotConnected)};
  if (auto checked = check_master_server(master); !checked) return checked.error();
  // Written without a name for now; apply_nickname_setting writes it again once the engine library
  // has been accepted. A failure in between leaves the nameless file in place.
  if (auto written = write_minimal_launcher_cfg(*folder, std::nullopt); !written) {
    return written.error();
  }
  const auto userconfig = resolve_game_path(*folder, kUserconfigCfgPath);
  if (!userconfig) return userconfig.error();
  // The new text is complete before the file is written, so a damaged marker ends the preparation
  // with userconfig.cfg unchanged.
  const auto wired = wire_userconfig_block(*userconfig);
  if (!wired) return wired.error();
  if (auto written = write_game_file_within(*folder, *userconfig, *wired); !written) {
    return written.error();
  }
  for (const std::string_view vdf : {kMasterServerVdf, kDefaultMasterServerVdf}) {
    if (auto deleted = delete_master_server_vdf(*folder, vdf); !deleted) return deleted.error();
  }
  if (auto guarded = check_engine_dll(*folder, db, state.backup_dir); !guarded) {
    return guarded.error();
  }
  if (auto named = apply_nickname_setting(db, *folder); !named) return named.error();

  quiet_game_settings_watch(environment.clock);
  auto options = read_client_options_from_game(db, *folder, environment.protection_key_file);
  if (!options) return options.error();
  // Has to happen before the options are applied, so that a game without a nickname receives the
  // one from the launcher's preferences.
  if (options->nickname.empty()) {
    const auto preferences = load_preferences(db);
    if (!preferences) return preferences.error();
    options->nickname = preferences->nickname;
  }
  const auto applied = apply_client_options(*folder, *options, environment.registry_file);
  if (!applied) return applied.error();
  // A menu media failure is handed to the journal and does not stop the preparation.
  journal_menu_media_failure(db, environment.clock, *applied);
  if (auto synced = sync_client_vdf_with_site(db, environment, *folder); !synced) {
    return synced.error();
  }
  if (auto logged = write_log(db, environment.clock, "info", "Игра подготовлена"); !logged) {
    return logged.error();
  }
  if (auto recorded = record_telemetry_event(db, environment.clock, "game_prepared", std::nullopt);
      !recorded) {
    return recorded.error();
  }

  PreparedGameFiles files;
  // Pairs each path with the field it fills. The answer holds display paths, not contents, and
  // masterServer names the list deleted above, so a path here does not mean that the file exists.
  for (auto [relative, field] : {std::pair{kLauncherCfgPath, &files.launcher_cfg},
                                 std::pair{kUserconfigCfgPath, &files.userconfig},
                                 std::pair{kMasterServerVdf, &files.master_server}}) {
    auto text = game_file_text(*folder, relative);
    if (!text) return text.error();
    *field = std::move(*text);
  }
  return files;
}

Result<std::uint32_t> start_prepared_game(AppState& state, Connection& db, const fs::path& folder,
                                          const GameStart& start) {
  const AppEnvironment& environment = state.environment;
  const auto launcher_cfg = resolve_game_path(folder, kLauncherCfgPath);
  if (!launcher_cfg) return launcher_cfg.error();
  std::error_code error;
  // prepare_game writes launcher.cfg, so its absence means the folder was not prepared. The test
  // comes before recovery and any option writes.
  if (fs::symlink_status(*launcher_cfg, error).type() != fs::file_type::regular) {
    return CoreError{"Сначала подготовьте игру"};
  }

  // A running game reads its files itself; none is written under it.
  const auto is_game_stopped = [&] { return !may_game_run(game_state(environment.proc_root)); };
  bool stopped = is_game_stopped();
  if (stopped) {
    // A mod change that a crash stopped halfway is finished before the game reads its files.
    if (auto recovered =
            lock_and_recover_game_folder(db, environment.clock, folder, state.backup_dir);
        !recovered) {
      return recovered.error();
    }
  }
  // Arguments gather in a fixed order: "+exec launcher.cfg", then "+connect" with the address if
  // there is one, then the option switches added in spawn_game_with_options.
  GameLaunchCommand command = build_game_command(folder);
  if (start.server) {
    const auto normalized = normalize_server_address(*start.server);
    if (!normalized) return normalized.error();
    command.arguments.insert(command.arguments.end(), {"+connect", *normalized});
  }
  // Loaded whether or not the game runs, because the launch arguments below are built from these
  // options in both cases.
  const auto stored = load_client_options(db, environment.protection_key_file);
  if (!stored) return stored.error();

  // Asked again: the game may have been started while the replay ran.
  stopped = stopped && is_game_stopped();
  // The flag can only go from true to false. If the game ran at the first question and has quit
  // since, recovery was skipped, so the options are not written in this start either.
  if (stopped) {
    const bool read_back = start.options == StartOptions::ReadBackFromGame;
    if (read_back) {
      if (auto guarded = check_engine_dll(folder, db, state.backup_dir); !guarded) {
        return guarded.error();
      }
    }
    quiet_game_settings_watch(environment.clock);
    // With read-back, the options found in the game's files are the ones applied, while the
    // command line still uses those loaded from the store above.
    const auto options =
        read_back ? read_client_options_from_game(db, folder, environment.protection_key_file)
                  : stored;
    if (!options) return options.error();
    const auto applied = apply_client_options(folder, *options, environment.registry_file);
    if (!applied) return applied.error();
    journal_menu_media_failure(db, environment.clock, *applied);
  }
  if (start.site == SiteSync::Synced) {
    if (auto synced = sync_client_vdf_with_site(db, environment, folder); !synced) {
      return synced.error();
    }
  }
  return spawn_game_with_options(std::move(command), *stored);
}

// The lock is taken before start_prepared_game, which relies on its caller for it, and is held
// until the journal and telemetry entries are written.
Result<LaunchedGame> launch_game(AppState& state, std::string_view path) {
  const AppEnvironment& environment = state.environment;
  const auto folder = resolve_game_folder(path, environment.sandbox_game_dir);
  if (!folder) return folder.error();
  auto guard = lock_database(state);
  if (!guard) return guard.error();
  Connection& db = guard->db();
  // An error up to this point means no process was started, so it goes back to the caller as it
  // is.
  const auto pid = start_prepared_game(state, db, *folder,
                                       GameStart{.server = std::nullopt,
                                                 .options = StartOptions::ReadBackFromGame,
                                                 .site = SiteSync::Synced});
  if (!pid) return pid.error();

  // The game runs now: answering an error would have the player start it a second time.
  const AppClock& clock = environment.clock;
  if (auto logged = write_log(db, clock, "info", "Клиент запущен"); !logged) {
    (void)write_log(db, clock, "warn", logged.error().message);
  }
  if (auto recorded = record_telemetry_event(db, clock, "game_launched", std::nullopt);
      !recorded) {
    (void)write_log(db, clock, "warn", recorded.error().message);
  }
  return LaunchedGame{*pid};
}
