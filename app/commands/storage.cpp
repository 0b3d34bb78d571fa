#include "app/commands/storage.h"

#include "core/launcher/storage.h"
#include "platform/opener.h"

namespace commands {

Reply measure_storage(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  return to_reply(measure_storage_command(**state, *path));
}

Reply clear_cache_folder(const CommandCall& call) {
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto name = read_text_arg(call.request, "name");
  if (!name) return name.error();
  return to_reply(clear_cache_folder_command(*path, *name));
}

Reply wipe_downloads(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  return to_reply(wipe_downloads_command(**state));
}

Reply wipe_screenshots(const CommandCall& call) {
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  return to_reply(wipe_screenshots_command(*path));
}

Reply reveal_folder(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto kind = read_text_arg(call.request, "kind");
  if (!kind) return kind.error();
  return to_reply(reveal_folder_command(**state, *kind, kDesktopOpener));
}

Reply open_external_url(const CommandCall& call) {
  auto url = read_text_arg(call.request, "url");
  if (!url) return url.error();
  return to_reply(open_external_url_command(*url, kDesktopOpener));
}

Reply open_site(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  return to_reply(open_site_command(**state, *path, kDesktopOpener));
}

}  // namespace commands
