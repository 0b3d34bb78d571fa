// launcher_start.h: start-up as both hosts run it, once, before they serve any call: the inputs
// taken from this process and its environment, setup_app, the state registered in the
// application handle, the background worker started.
#pragma once

#include <string>
#include <vector>

#include "app/command_call.h"
#include "base/result.h"

// `arguments` are the command line after the program's name. The state lives until the process
// ends. The errors are start-up's own; the caller ends the program on any of them.
Result<void> start_launcher(AppContext& app, const std::vector<std::string>& arguments);
