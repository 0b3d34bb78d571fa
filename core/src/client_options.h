// client_options.h: the game client's options, and the rules for the values the launcher writes
// into the client's cfg files. Writing those files is the configuration writer's job.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

// Trims white space first; answers the trimmed nickname.
Result<std::string> validate_nickname(std::string_view nickname);
// Not trimmed: the value goes into a cfg line as it is.
Result<std::string> validate_cfg_value(std::string_view value);
