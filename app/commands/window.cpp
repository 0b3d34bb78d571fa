/*
 * Connects the page to the host's window callbacks, which may be empty.
 */
#include "app/commands/window.h"

#include "app/window_frame.h"
#include "base/text.h"

namespace commands {

namespace {

constexpr std::string_view kFolderDialogTitle = "Папка Counter-Strike 1.6";

}  // namespace

Reply suppress_window_border(const CommandCall& call) {
  request_window_frame(call.request.window, call.app.apply_window_frame, run_after_on_own_thread);
  return Json(nullptr);
}

Reply set_window_corners(const CommandCall& call) {
  auto rounded = read_flag_arg(call.request, "rounded");
  if (!rounded) return rounded.error();
  // Stored before the frame is applied, because the callback receives the window but not the
  // corner style.
  set_rounded_corners(*rounded);
  if (call.app.apply_window_frame) call.app.apply_window_frame(call.request.window);
  return Json(nullptr);
}

Reply pick_game_folder(const CommandCall& call) {
  if (!call.app.pick_folder) return Json(nullptr);
  const auto chosen = call.app.pick_folder(kFolderDialogTitle);
  // A cancelled dialog and a blank answer both end as an empty view, hence null. The view points
  // into chosen, so the reply copies it.
  const std::string_view folder = chosen ? trim(*chosen) : std::string_view();
  if (folder.empty()) return Json(nullptr);
  return Json(std::string(folder));
}

}  // namespace commands
