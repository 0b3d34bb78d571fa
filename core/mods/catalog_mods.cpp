/*
 * Installs a catalog archive into the game folder as a layer of its owner, and takes an owner's
 * layers off again. Both ways check the game's state and the owner first, then hand a ModRun to
 * run_mod_transaction, which takes the operation lock and calls the check step before any game
 * file changes. An install validates and unpacks the archive into staging before that run. In
 * both, the exec lines change only after the run has succeeded. check_catalog_archive shares the
 * entry checks with the install, so the two judge an archive's contents by the same rules.
 */
#include "core/mods/catalog_mods.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "core/client/client_config.h"
#include "core/mods/archive_checks.h"
#include "core/mods/engine_run.h"
#include "core/mods/mod_archive.h"
#include "core/mods/run_steps.h"
#include "core/mods/staging.h"

namespace fs = std::filesystem;

namespace {

CoreError invalid_owner_error() { return CoreError{"Некорректный идентификатор файла"}; }

// The run calls a commit step in any case; neither installing nor removing has anything to add
// there, so this one just succeeds.
Result<void> no_commit_step(Connection&) { return {}; }

bool is_mod_config_name(std::string_view path) {
  std::string name(path);
  std::replace(name.begin(), name.end(), '\\', '/');
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is taken.
  // "cstrike\Config.CFG" ends as "config.cfg".
  name = ascii_lower(name.substr(name.rfind('/') + 1));
  return name == "config.cfg" || name == "userconfig.cfg";
}

// A mod's own config.cfg and userconfig.cfg, in any folder, go to cstrike/configs under the
// owner's name (the second "_2", the third "_3"…) so that they never replace the player's; the
// names that userconfig.cfg is to run, in archive order.
std::vector<std::string> redirect_mod_configs(std::vector<ArchiveEntry>& entries,
                                              std::string_view owner) {
  std::vector<std::string> exec_names;
  for (ArchiveEntry& entry : entries) {
    if (!is_mod_config_name(entry.path)) continue;
    // Both file names share one count: a config.cfg followed by a userconfig.cfg gives
    // customconfig_<owner>.cfg and customconfig_<owner>_2.cfg, so neither overwrites the other.
    const std::string suffix =
        exec_names.empty() ? std::string() : "_" + std::to_string(exec_names.size() + 1);
    exec_names.push_back("configs/customconfig_" + std::string(owner) + suffix + ".cfg");
    // The exec name is relative to cstrike, while the entry needs the path from the game folder.
    entry.path = "cstrike/" + exec_names.back();
  }
  return exec_names;
}

// A menu background without a video of its own must not play the old video behind it.
bool takes_menu_video_out(const std::vector<ArchiveEntry>& entries) {
  const auto brings = [&](auto test) { return std::any_of(entries.begin(), entries.end(), test); };
  return brings([](const ArchiveEntry& e) { return is_menu_background_path(e.path); }) &&
         !brings([](const ArchiveEntry& e) {
           return equals_ignoring_ascii_case(e.path, kMenuVideoPath);
         });
}

// The catalog's own checks of a validated archive: a style archive's menu background, the mod's
// config files renamed, the client's own configuration refused.
Result<CheckedCatalogArchive> check_catalog_entries(ValidatedArchive validated,
                                                    const CatalogArchive& archive) {
  CheckedCatalogArchive checked{std::move(validated.entries), {}};
  if (archive.part == ArchivePart::MenuBackground) {
    // Filtered before the renaming below, so a config file outside the background folders is
    // dropped and leaves no exec line behind.
    std::erase_if(checked.entries,
                  [](const ArchiveEntry& e) { return !is_background_archive_entry(e.path); });
    if (checked.entries.empty()) {
      return CoreError{"В архиве стиля нет фона меню. Игра не изменена."};
    }
  }
  checked.exec_names = redirect_mod_configs(checked.entries, archive.owner);
  // Runs after the renaming, on the paths as they will be installed: the mod's own config.cfg
  // already has its new name here.
  if (auto refused = reject_protected_configs(checked.entries); !refused) return refused.error();
  return checked;
}

}  // namespace

bool is_background_archive_entry(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  text = ascii_lower(text);
  return text.find("resource/background") != std::string::npos ||
         text.find("gfx/vgui/background") != std::string::npos;
}

bool is_menu_background_path(std::string_view path) {
  const std::string text = ascii_lower(path);
  // The first prefix ends in a slash, the second does not: "cstrike/gfx/vgui/background.tga"
  // counts, "cstrike/resource/background.txt" does not, though is_background_archive_entry takes
  // both. "\" is not translated here.
  return text.starts_with("cstrike/resource/background/") ||
         text.starts_with("cstrike/gfx/vgui/background");
}

Result<CheckedCatalogArchive> check_catalog_archive(const CatalogArchive& archive) {
  auto file = open_announced_archive(archive.file, archive.sha256, archive.size);
  if (!file) return file.error();
  const auto zip_archive = open_mod_archive(std::move(*file));
  if (!zip_archive) return zip_archive.error();
  auto validated = validate_mod_archive(zip_archive->get());
  if (!validated) return validated.error();
  return check_catalog_entries(std::move(*validated), archive);
}

Result<std::uint64_t> install_mod(Connection& db, const AppClock& clock, const fs::path& game_root,
                                  const fs::path& backup_dir, const CatalogArchive& archive,
                                  ProcessState game) {
  if (may_game_run(game)) {
    return CoreError{"Игра запущена. Закройте CS 1.6 перед установкой мода."};
  }
  // The owner becomes part of a config file's name, so it is checked before the archive is opened.
  if (!is_catalog_file_id(archive.owner)) return invalid_owner_error();
  auto file = open_announced_archive(archive.file, archive.sha256, archive.size);
  if (!file) return file.error();
  CheckedCatalogArchive checked;
  std::vector<StagedFile> files;
  const StagingFolder staging(backup_dir);
  // One open file from the digest to the last staged entry, opened again only through its
  // descriptor: the file at the path cannot be swapped between the checks and the unpacking.
  if (auto staged = check_archive_beside(
          std::move(*file), archive.sha256,
          [&](FileDescriptor opened, const ArchiveVerdict& verdict) -> Result<void> {
            // Must come before the next line, which moves the descriptor away.
            const FileDescriptor readers = reopen_for_reading(opened);
            const auto zip_archive = open_mod_archive(std::move(opened));
            if (!zip_archive) return zip_archive.error();
            auto validated = validate_mod_archive(zip_archive->get());
            if (!validated) return validated.error();
            auto entries = check_catalog_entries(std::move(*validated), archive);
            if (!entries) return entries.error();
            // Kept outside the callback because the exec names and the menu video decision are
            // needed after it; the unpacking below already gets the renamed paths.
            checked = std::move(*entries);
            auto extracted =
                extract_archive_to_staging(zip_archive->get(), readers, checked.entries,
                                           staging.path(), backup_dir, verdict);
            if (!extracted) return extracted.error();
            files = std::move(*extracted);
            return {};
          });
      !staged) {
    return staged.error();
  }
  const std::vector<std::string>& exec_names = checked.exec_names;
  // Counted before the files are moved into the run. The run's own result counts recomputed paths,
  // not installed files, so it is not returned.
  const std::uint64_t installed = files.size();
  const bool menu_video_out = takes_menu_video_out(checked.entries);

  ModRun run;
  // No replaced owners are named: earlier layers of the same owner stay, and this one goes on top
  // of them.
  run.new_layers = {StagedArchive{archive.owner, std::move(files)}};
  const auto check_step = [&](OriginalsMap& originals, FilePlan& plan,
                              std::vector<StagedArchive>& layers) -> Result<void> {
    if (auto allowed = ensure_not_preset_mod(db, archive.owner); !allowed) return allowed.error();
    // Checked under the run's lock, before any file changes: an install that stands must not
    // answer an error for its exec lines.
    if (!exec_names.empty()) {
      if (auto writable = check_mod_config_exec(game_root); !writable) return writable.error();
    }
    if (!menu_video_out) return {};
    // The plan is still open at this point, so what changes in it here is checked, snapshotted and
    // committed together with the layer.
    return remove_menu_video(db, game_root, backup_dir, originals, plan, layers, archive.owner);
  };
  if (auto ran = run_mod_transaction(db, clock, game_root, backup_dir, std::move(run), check_step,
                                     no_commit_step);
      !ran) {
    return ran.error();
  }
  // The lines wait for the run because they name files it puts in place. The first failure ends
  // the loop, with the earlier lines already written.
  for (const std::string& name : exec_names) {
    if (auto added = add_mod_config_exec(game_root, name); !added) return added.error();
  }
  return installed;
}

Result<void> delete_mod(Connection& db, const AppClock& clock, const fs::path& game_root,
                        const fs::path& backup_dir, std::string_view owner, ProcessState game) {
  if (may_game_run(game)) {
    return CoreError{"Игра запущена. Закройте CS 1.6 перед удалением мода."};
  }
  if (!is_catalog_file_id(owner)) return invalid_owner_error();
  ModRun run;
  // With no new layers, each path falls back to what lies beneath. If this owner's layer covers
  // another's, the other's file returns; if it was the only one, the original does; if another's
  // lies on top, the file stays as it is.
  run.replaced_owners = {std::string(owner)};
  const auto check_step = [&](OriginalsMap&, FilePlan&, std::vector<StagedArchive>&) {
    return ensure_not_preset_mod(db, owner);
  };
  if (auto ran = run_mod_transaction(db, clock, game_root, backup_dir, std::move(run), check_step,
                                     no_commit_step);
      !ran) {
    return ran.error();
  }
  // Last, so that a run that fails leaves the exec lines of a mod that is still installed.
  return remove_mod_config_execs(game_root, owner);
}
