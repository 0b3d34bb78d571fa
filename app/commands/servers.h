// servers.h: the arms of the server-discovery commands: the master server's list, the probe
// of many game servers and the search of the local network.
#pragma once

#include "app/command_call.h"

namespace commands {

Reply master_servers(const CommandCall& call);
Reply probe_server_info(const CommandCall& call);
Reply lan_servers(const CommandCall& call);

}  // namespace commands
