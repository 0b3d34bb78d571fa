/*
 * Connects the page's catalog commands to the core's archive and mod functions. Installing and
 * removing hand over the whole AppState, while the two mod lists lock the store themselves and
 * read through the guard's connection. The cached-archive lookup needs only the downloads folder
 * and takes no lock in its arm.
 */
#include "app/commands/mods.h"

#include "core/mods/catalog_commands.h"
#include "core/mods/mod_files.h"
#include "core/store/app_state.h"

namespace commands {

Reply install_catalog_file_arm(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  CatalogInstallRequest request;
  for (auto [key, field] : {std::pair{"path", &request.path}, {"owner", &request.owner},
                            {"fileUrl", &request.file_url}, {"sha256", &request.sha256}}) {
    auto text = read_text_arg(call.request, key);
    if (!text) return text.error();
    *field = std::move(*text);
  }
  auto size = read_unsigned_arg(call.request, "size");
  if (!size) return size.error();
  request.size = *size;
  auto background_only = read_flag_arg(call.request, "backgroundOnly");
  if (!background_only) return background_only.error();
  // The page's flag chooses how much of the archive is meant: true gives MenuBackground, false
  // gives Whole.
  request.part = *background_only ? ArchivePart::MenuBackground : ArchivePart::Whole;
  // Holds the application context by reference, so it must not be called after that context is
  // gone. A page that can't be told doesn't stop the install, as emit_to_page swallows what the
  // send throws.
  const auto report = [&app = call.app](const InstallProgress& progress) {
    emit_to_page(app, "install-progress", Json(progress));
  };
  return to_reply(install_catalog_file(**state, request, report));
}

Reply uninstall_catalog_file_arm(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto owner = read_text_arg(call.request, "owner");
  if (!owner) return owner.error();
  auto archive_sha = read_optional_text_arg(call.request, "archiveSha");
  if (!archive_sha) return archive_sha.error();
  return to_reply(uninstall_catalog_file(**state, *path, *owner, *archive_sha));
}

Reply installed_mods(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto guard = lock_database(**state);
  if (!guard) return guard.error();
  // The guard lives until the reply has been built, so the store stays locked for the whole read;
  // mod_files does the same.
  return to_reply(read_installed_mods(guard->db()));
}

Reply mod_files(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto guard = lock_database(**state);
  if (!guard) return guard.error();
  return to_reply(list_mod_files(guard->db()));
}

Reply cached_archives_arm(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto hashes = read_text_list_arg(call.request, "hashes");
  if (!hashes) return hashes.error();
  return Json(cached_archives((*state)->downloads_dir, *hashes));
}

}  // namespace commands
