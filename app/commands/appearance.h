// appearance.h: the arms of the appearance-library, background-import and launcher-wallpaper
// commands.
#pragma once

#include "app/command_call.h"

namespace commands {

Reply client_library(const CommandCall& call);
Reply import_background(const CommandCall& call);
Reply launcher_wallpaper(const CommandCall& call);

}  // namespace commands
