// watch.h: the arm of the command that watches the client's settings files for the page.
#pragma once

#include "app/command_call.h"

namespace commands {

Reply watch_game_files_arm(const CommandCall& call);

}  // namespace commands
