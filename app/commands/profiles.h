// profiles.h: the arms of the avatar and client-appearance commands: avatar_png, store_avatar and
// client_face.
#pragma once

#include "app/command_call.h"

namespace commands {

Reply avatar_png(const CommandCall& call);
Reply store_avatar(const CommandCall& call);
Reply client_face(const CommandCall& call);

}  // namespace commands
