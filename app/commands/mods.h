// mods.h: the catalog commands: installing a catalog archive (a task: it downloads), removing a
// mod with its cached archive, and the lists of installed mods, their files and cached archives.
#pragma once

#include "app/command_call.h"

namespace commands {

// Runs on the task pool: it waits on the network. Sends "install-progress" as it goes.
Reply install_catalog_file_arm(const CommandCall& call);
Reply uninstall_catalog_file_arm(const CommandCall& call);
Reply installed_mods(const CommandCall& call);
Reply mod_files(const CommandCall& call);
Reply cached_archives_arm(const CommandCall& call);

}  // namespace commands
