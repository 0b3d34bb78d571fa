// switch_to_classic.h: the body of switch_preset_to_classic: the switch to the standard client
// on a connection of its own, then the game's HD-models value and the former preset's desktop
// shortcut icons put back. It lives beside the shortcuts because it uses them; the switch itself
// is classic_switch.h's.
#pragma once

#include "base/result.h"
#include "core/presets/classic_switch.h"
#include "core/store/app_state.h"

// "Дождитесь окончания установки клиента" while a preset bootstrap runs, before anything else.
// The settings watch stays quiet after every call that got as far as the preset state, a refused
// one too. A shortcut icon that cannot be put back is only a "warn" journal line beginning
// "Иконка ярлыка не восстановлена: ". Errors besides: open_database's, read_preset_state's,
// restore_classic_configuration's. Blocks on file work, so never on the command thread.
Result<void> run_switch_to_classic(AppState& state, SwitchConfirmation confirmation);
