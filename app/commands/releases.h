// releases.h: the arms of the release commands, and the progress event that long release and
// preset tasks send.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/command_call.h"

namespace commands {

Reply get_release_status(const CommandCall& call);
Reply set_release_preferences(const CommandCall& call);
Reply check_releases(const CommandCall& call);
// Tasks. apply_client_release reports on "launcher-task".
Reply apply_client_release(const CommandCall& call);
// On success the host has been asked to end the application.
Reply apply_launcher_release(const CommandCall& call);

}  // namespace commands

// Sends "launcher-task" {label, percent} to every window, as emit_to_page.
void emit_launcher_task(AppContext& app, std::string_view label, std::uint8_t percent);
