// presets.h: the preset commands: the preset view and the applied preset's wallpapers for the
// page, the appearance preparation (a task), and install_preset up to its check that the
// launcher's file name names a preset.
#pragma once

#include "app/command_call.h"

namespace commands {

Reply preset_state(const CommandCall& call);
Reply preset_wallpaper(const CommandCall& call);
// Runs on the task pool: it waits on the network.
Reply prepare_preset_appearance(const CommandCall& call);
Reply install_preset(const CommandCall& call);

}  // namespace commands
