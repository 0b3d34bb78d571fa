// profiles.h: the arms of the player-profile, client-identity, Steam, avatar and
// client-appearance commands.
#pragma once

#include "app/command_call.h"

namespace commands {

Reply player_profiles(const CommandCall& call);
Reply store_profile(const CommandCall& call);
Reply remove_profile(const CommandCall& call);
Reply client_identity(const CommandCall& call);
Reply rank_state(const CommandCall& call);
Reply steam_running(const CommandCall& call);
Reply steam_profile(const CommandCall& call);
Reply avatar_png(const CommandCall& call);
Reply store_avatar_arm(const CommandCall& call);
Reply client_face(const CommandCall& call);

}  // namespace commands
