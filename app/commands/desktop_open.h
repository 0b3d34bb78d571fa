// desktop_open.h: the arms of the commands that show a folder or a web page on the desktop.
#pragma once

#include "app/command_call.h"

namespace commands {

Reply reveal_folder(const CommandCall& call);
Reply open_external_url(const CommandCall& call);
Reply open_site(const CommandCall& call);

}  // namespace commands
