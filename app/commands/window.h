// window.h: the commands that reach the host's windows: the frameless-window fix, the corner
// style, and the folder picker. A host without windows leaves the callbacks empty and they
// answer null.
#pragma once

#include "app/command_call.h"

namespace commands {

Reply suppress_window_border(const CommandCall& call);
Reply set_window_corners(const CommandCall& call);
Reply pick_game_folder(const CommandCall& call);

}  // namespace commands
