// storage.h: the arms of the storage and shell commands.
#pragma once

#include "app/command_call.h"

namespace commands {

Reply measure_storage(const CommandCall& call);
Reply clear_cache_folder(const CommandCall& call);
Reply wipe_downloads(const CommandCall& call);
Reply wipe_screenshots(const CommandCall& call);
Reply reveal_folder(const CommandCall& call);
Reply open_external_url(const CommandCall& call);
Reply open_site(const CommandCall& call);

}  // namespace commands
