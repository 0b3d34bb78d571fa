#include "app/commands/watch.h"

#include "core/game_folder/settings_watch.h"

namespace commands {

Reply watch_game_files_arm(const CommandCall& call) {
  auto path = read_text_arg(call.request, "path");
  if (!path) return path.error();
  auto state = read_state(call);
  if (!state) return state.error();
  // The event reaches the page later, from the watch's own thread; an application that has no
  // sender (yet) loses it, as any failed send is lost.
  watch_game_files(
      *path,
      [send = call.app.emit_event](std::string_view event) {
        if (send) send(event, Json(nullptr));
      },
      (*state)->environment.clock);
  return Json(nullptr);
}

}  // namespace commands
