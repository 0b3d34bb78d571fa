// client_readback.h: reads the client's options back from its own files (the cvars of
// cstrike/config.cfg, VelmoraClient.vdf, the client identity), merged with what only the launcher
// keeps, and the two read-only listings of the settings page: the key binds of config.cfg and
// the cfg files a player may choose to run. Writing the client's files is the configuration
// writer's job.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/client/client_options.h"
#include "core/store/app_state.h"
#include "core/store/store.h"

// The options as the client's files hold them; a field whose cvar, row or identity line is
// missing, or whose file cannot be read, keeps the stored value, the player's own choice. The
// merged record is stored as the options. `game_folder` is canonical; the caller holds the store
// lock; `key_file` as for load_client_options. Errors: those of load_client_options and
// save_client_options.
Result<ClientOptions> read_client_options_from_game(Connection& db,
                                                    const std::filesystem::path& game_folder,
                                                    const std::filesystem::path& key_file);

// read_client: the stored options for a blank path, else those read back from that game folder.
// Errors: the busy store's, resolve_game_folder's and read_client_options_from_game's.
Result<ClientOptions> read_client(AppState& state, std::string_view path,
                                  const std::filesystem::path& key_file);

// The first 80 bind lines of config.cfg that pass validate_key_bind, in file order.
// Errors: resolve_game_folder's and read_text_file_capped's.
Result<std::vector<KeyBind>> read_binds(const std::filesystem::path& sandbox_game_dir,
                                        std::string_view path);

// The cfg files of cstrike/configs ("configs/" in front) and of cstrike, at most 80, sorted and
// without repeats; the client's own config.cfg, launcher.cfg and userconfig.cfg are never listed.
// Errors: resolve_game_folder's; "Не удалось прочитать папку cstrike".
Result<std::vector<std::string>> list_configs(const std::filesystem::path& sandbox_game_dir,
                                              std::string_view path);
