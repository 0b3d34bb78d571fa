// watch_arms.h: the arm of the command that watches the client's settings files for the page.
#pragma once

#include "command_call.h"

Reply watch_game_files(const CommandCall& call);
