// presets.h: the preset commands: the preset view and the applied preset's wallpapers for the
// page, the appearance preparation, the first-start bootstrap, install_preset and apply_style_preset
// (tasks), and the switch back to the standard client (a task).
#pragma once

#include "app/command_call.h"

namespace commands {

Reply preset_state(const CommandCall& call);
Reply preset_wallpaper(const CommandCall& call);
// Runs on the task pool: it waits on the network.
Reply prepare_preset_appearance(const CommandCall& call);
// Runs on the task pool: it downloads the preset and the client.
Reply bootstrap_preset(const CommandCall& call);
// Tasks: they download a package.
Reply install_preset_arm(const CommandCall& call);
Reply apply_style_preset_arm(const CommandCall& call);
// A task: it takes layers off the game folder.
Reply switch_preset_to_classic(const CommandCall& call);

}  // namespace commands
