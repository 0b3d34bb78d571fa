// storage.h: the arms of the storage commands.
#pragma once

#include "app/command_call.h"

namespace commands {

Reply measure_storage(const CommandCall& call);
Reply clear_cache_folder(const CommandCall& call);
Reply wipe_downloads(const CommandCall& call);
Reply wipe_screenshots(const CommandCall& call);

}  // namespace commands
