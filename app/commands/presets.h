// presets.h: the preset commands built so far: install_preset up to its check that the
// launcher's file name names a preset.
#pragma once

#include "app/command_call.h"

namespace commands {

Reply install_preset(const CommandCall& call);

}  // namespace commands
