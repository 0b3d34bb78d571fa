// game_launch.h: gets a game folder ready for the launcher and starts the game: the bodies of
// prepare_game, launch_game and inspect_game, and the game-process services that connecting to a
// server shares (the command, its option arguments, the start). The client's option files are
// the configuration writer's; the engine library is the guard's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/client/client_options.h"
#include "core/store/app_state.h"

struct GameLaunchCommand {
  std::filesystem::path program;
  std::filesystem::path working_folder;
  std::vector<std::string> arguments;
};

struct GameInspection {
  std::string executable;
  bool config_execs_userconfig = false;
};

struct PreparedGameFiles {
  std::string launcher_cfg;
  std::string userconfig;
  std::string master_server;
};

struct LaunchedGame {
  std::uint32_t pid = 0;
};

void to_json(nlohmann::ordered_json& json, const GameInspection& inspection);
void to_json(nlohmann::ordered_json& json, const PreparedGameFiles& files);
void to_json(nlohmann::ordered_json& json, const LaunchedGame& game);

// Whether config.cfg of the canonical folder mentions "exec userconfig.cfg" anywhere.
// Errors: read_text_file_capped's.
Result<GameInspection> inspect_game_folder(const std::filesystem::path& game_folder);

// cstrike.exe of the canonical folder, started there with "+exec" "launcher.cfg".
GameLaunchCommand build_game_command(const std::filesystem::path& game_folder);

// The arguments of the normalised options: screen, heap, refresh rate, renderer, language.
// Errors: normalize_client_options's.
Result<std::vector<std::string>> build_launch_arguments(const ClientOptions& options);

// Starts the command's program, which must be the working folder's cstrike.exe; the process is
// not waited for. Errors: "cstrike.exe не найден", "Запуск разрешён только для cstrike.exe в
// папке игры", "Не удалось запустить cstrike.exe".
Result<std::uint32_t> spawn_game(const GameLaunchCommand& command);

// spawn_game with the options' arguments after the command's own. Errors:
// build_launch_arguments', spawn_game's.
Result<std::uint32_t> spawn_game_with_options(GameLaunchCommand command,
                                              const ClientOptions& options);

// prepare_game: makes userconfig.cfg run launcher.cfg, writes a first launcher.cfg, deletes the
// client's MasterServer.vdf files, checks the engine library, reads the options back and applies
// them, points the VDF settings at the site. `master` must be the built-in master server. What
// was done before a failure stays done. The sandbox, registry and key files and the clock are the state's.
Result<PreparedGameFiles> prepare_game(AppState& state, std::string_view path,
                                       std::string_view master);

// What one start of a prepared game does beyond the steps every start shares.
enum class StartOptions {
  // The engine library is checked and the options read back from the game's files applied.
  ReadBackFromGame,
  // The stored options are applied as they are.
  Stored,
};
enum class SiteSync { Skipped, Synced };
struct GameStart {
  // Joined at start: "+connect" and the normalised address come before the option arguments.
  std::optional<std::string_view> server;
  StartOptions options = StartOptions::Stored;
  // Whether VelmoraClient.vdf is pointed at the site before the start, also under a running game.
  SiteSync site = SiteSync::Skipped;
};

// start_prepared_game: the start under launch_game and connect_server, for a resolved folder
// whose store lock the caller holds. launcher.cfg must be a regular file, a link refused
// ("Сначала подготовьте игру"). Unless cstrike.exe runs (or whether it runs cannot be told), an
// interrupted mod change is finished; asked again after that, the options are applied. The game
// then starts with the stored options' arguments; its pid is the answer. Errors: each step's own.
Result<std::uint32_t> start_prepared_game(AppState& state, Connection& db,
                                          const std::filesystem::path& folder,
                                          const GameStart& start);

// launch_game: for a prepared folder, finishes an interrupted mod change and applies the options
// (unless cstrike.exe already runs, or whether it runs cannot be told), points the VDF settings at the site and starts the game.
// Once the game has started its pid is the answer; a failed journal or telemetry write after
// that goes to the journal. The sandbox, registry and key files, process list and clock are the state's.
Result<LaunchedGame> launch_game(AppState& state, std::string_view path);
