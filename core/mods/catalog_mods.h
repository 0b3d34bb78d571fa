// catalog_mods.h: a catalog mod over the game folder: a downloaded, verified archive installed as
// a further layer of its owner (the catalog's public file id), with the mod's own config.cfg and
// userconfig.cfg renamed so that they never replace the player's and run from userconfig.cfg
// instead; and every layer of an owner removed again with those lines. Downloading the archive
// and the HD-model value are the catalog commands'; the run itself is engine_run.h's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/game_folder/game_folder.h"
#include "core/mods/mod_archive.h"
#include "core/store/store.h"
#include "platform/clock.h"

// Whether only the menu background of the archive goes in (a style archive).
enum class ArchivePart { Whole, MenuBackground };

struct CatalogArchive {
  std::string owner;
  std::filesystem::path file;
  std::string sha256;  // as the catalog gave it
  std::uint64_t size = 0;
  ArchivePart part = ArchivePart::Whole;
};

// A file of a style archive's menu background: "resource/background" or "gfx/vgui/background"
// anywhere in the path, "\" read as "/" and letter case aside.
bool is_background_archive_entry(std::string_view path);

// A game path of the menu background: below cstrike/resource/background/, or beginning
// cstrike/gfx/vgui/background (background.tga in cstrike/gfx/vgui counts), letter case aside.
bool is_menu_background_path(std::string_view path);

// An archive's files as the install lays them, the mod's own config files renamed, with the
// names userconfig.cfg is to run.
struct CheckedCatalogArchive {
  std::vector<ArchiveEntry> entries;
  std::vector<std::string> exec_names;
};

// The checks of the archive itself, nothing unpacked: its announced size, its contents, a style
// archive's menu background, the client's own configuration. Not its digest, a pass over every
// byte: the download that wrote the file has just taken it, and install_mod takes it again beside
// the unpacking. Errors: open_announced_archive's, validate_mod_archive's, "В архиве стиля нет
// фона меню. Игра не изменена.", reject_protected_configs'.
Result<CheckedCatalogArchive> check_catalog_archive(const CatalogArchive& archive);

// The number of the archive's files installed. `game` is what game_state said of
// cstrike.exe: unless it said NotRunning nothing else is looked at. A menu background that
// brings no menu video of its own takes cstrike/media/gamestartup.bik out with the layer. The
// exec lines go into userconfig.cfg after the run, which refuses a userconfig.cfg that they could
// not be written to before any file changes; when a write fails anyway the layer stays. Errors:
// "Игра запущена. Закройте CS 1.6 перед установкой мода.", "Некорректный идентификатор файла",
// check_catalog_archive's, verify_archive_file's, extract_archive_to_staging's,
// ensure_not_preset_mod's, check_mod_config_exec's, remove_menu_video's, run_mod_transaction's,
// add_mod_config_exec's.
Result<std::uint64_t> install_mod(Connection& db, const AppClock& clock,
                                  const std::filesystem::path& game_root,
                                  const std::filesystem::path& backup_dir,
                                  const CatalogArchive& archive, ProcessState game);

// Every layer of `owner` taken off in one run, then its exec lines out of userconfig.cfg (when
// that fails, the mod stays removed). Errors: "Игра запущена. Закройте CS 1.6 перед удалением
// мода.", "Некорректный идентификатор файла", ensure_not_preset_mod's, run_mod_transaction's,
// remove_mod_config_execs'.
Result<void> delete_mod(Connection& db, const AppClock& clock,
                        const std::filesystem::path& game_root,
                        const std::filesystem::path& backup_dir, std::string_view owner,
                        ProcessState game);
