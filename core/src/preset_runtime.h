// preset_runtime.h: the presets' rules while the launcher runs: the guard that keeps the game
// folder in place while mods or a preset are applied to it, and the colour rule of the accent a
// preset or the player sets. Settings rows are store.h's; game folder checks are game.h's.
#pragma once

#include <string_view>

#include "result.h"
#include "store.h"

// The folder of mod_game_root, or of game_path while runtime_preset is set, may only be replaced
// by itself, however the new text spells it; without either the change is allowed.
Result<void> ensure_game_folder_change_allowed(Connection& db, std::string_view new_game_folder);

// "#" with 3, 4, 6 or 8 hexadecimal digits, or rgb(), rgba(), hsl(), hsla() or oklch() holding
// only digits, blanks and "%+,-./", at most 64 bytes in all. Taken as given: no trimming.
bool is_css_color(std::string_view text);
