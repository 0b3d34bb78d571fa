/*
 * Hands out the registered state, or an error naming the command while none is registered.
 */
#include "command_call.h"

Result<AppState*> read_state(const CommandCall& call) {
  if (call.app.state == nullptr) {
    return CoreError{state_not_registered_text(call.request.command)};
  }
  return call.app.state;
}
