/*
 * Shows folders and web pages on the desktop by passing the page's text to the core commands
 * together with kDesktopOpener, the opener they all share. These arms don't judge the text beyond
 * its being a string.
 */
#include "app/commands/desktop_open.h"

#include "core/launcher/desktop_open.h"
#include "platform/opener.h"

namespace commands {

Reply reveal_folder(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto kind = read_text_arg(call.request, "kind");
  if (!kind) return kind.error();
  return to_reply(reveal_folder_command(**state, *kind, kDesktopOpener));
}

// Needs no state, so it also works before start-up has registered one.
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
