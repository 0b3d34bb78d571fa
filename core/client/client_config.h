// client_config.h: turns the player's ClientOptions into the client's own files and registry
// values: cstrike/launcher.cfg (the launcher's whole), the launcher's lines in
// cstrike/userconfig.cfg and cstrike/config.cfg (every other line stays where it is), the language
// line of user_game_config.ini, Steam's language and the screen values of the registry, the menu
// scheme's colours, the menu music and background, and the VDF settings. Silencing the settings
// watch while these files change is the calling command's business, and so is the marker block
// of userconfig.cfg that runs launcher.cfg. Every function takes the canonical game folder and
// writes nothing outside it, not even through a link on the way; the registry functions take the
// registry file (AppEnvironment's registry_file for the player).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/client/client_options.h"
#include "core/store/store.h"

// The cvars the options set, as (name, value) in the order config.cfg and launcher.cfg carry
// them; a running game is sent the same values.
using CvarList = std::vector<std::pair<std::string, std::string>>;
CvarList build_client_cvars(const ClientOptions& options);

// What an apply left undone without failing: the menu media step's sentence, empty when the
// menu's look was applied. A menu picture never keeps the player from the game.
struct AppliedClientOptions {
  std::string menu_media_failure;
};

// Normalises a copy of `options` and writes it out, in this order: launcher.cfg (created for its
// owner alone), userconfig.cfg, config.cfg, user_game_config.ini and Steam's language, the scheme
// colours, the VDF settings, the screen values, then the menu music and background, whose failure
// (any of apply_menu_media's) is answered in the record. Any other error ends it and puts the
// game-folder files written before it back as they were (registry values written stay). Errors:
// those of normalize_client_options, read_text_file_capped, write_game_file_within,
// set_client_language, patch_client_scheme and write_client_vdf_for_launch; "Файл launcher.cfg
// получился некорректным"; "config.cfg не подключает userconfig.cfg. Файл не изменён."
// (config.cfg is then left as it is); "Не удалось записать настройки экрана".
Result<AppliedClientOptions> apply_client_options(const std::filesystem::path& game_folder,
                                                  const ClientOptions& options,
                                                  const std::filesystem::path& registry_file);

// Writes the menu media step's failure of `applied`, if any, to the activity journal as a
// warning. The journal's own failure is not reported: the files are written either way.
void journal_menu_media_failure(Connection& db, const AppClock& clock,
                                const AppliedClientOptions& applied);

// Puts the client language of `code` (an option code or a client language name; anything else
// is Russian) as the last line of user_game_config.ini and into Steam's registry value Language,
// whose failure is not reported. Errors: those of read_text_file_capped, for an ini that cannot
// be read (it is then left as it is); write_game_file's refusals; "Не удалось записать язык
// клиента".
Result<void> set_client_language(const std::filesystem::path& game_folder, std::string_view code,
                                 const std::filesystem::path& registry_file);

// Refuses, before a mod is installed, a userconfig.cfg that add_mod_config_exec could not write:
// a link ("Символическая ссылка игры не изменена") or anything else but a regular file ("Не удалось
// заменить " and the path); none at all is fine. Errors also resolve_game_path's.
Result<void> check_mod_config_exec(const std::filesystem::path& game_folder);

// Makes userconfig.cfg run a mod's cfg file (`config_name` relative to cstrike), once.
// Errors: "Некорректный файл конфигурации"; those of read_text_file_capped and
// write_game_file_within.
Result<void> add_mod_config_exec(const std::filesystem::path& game_folder,
                                 std::string_view config_name);

// Takes the lines that run `owner`'s mod cfg files (add_mod_config_exec's marked lines naming
// customconfig_ and the owner) out of userconfig.cfg; every other line stays byte for byte, each
// ended by "\n". A userconfig.cfg that is missing, or anything but a regular file, is left alone.
// Errors: those of read_text_file_capped and write_game_file_within.
Result<void> remove_mod_config_execs(const std::filesystem::path& game_folder,
                                     std::string_view owner);
