/*
 * Answers the status, preference, language and activity commands, each by passing the registered
 * state to its core command and wrapping the result. Arguments are read after the state and before
 * the core call, so a refused record or language changes nothing.
 */
#include "app/commands/preferences.h"

#include "app/record_args.h"
#include "core/launcher/preferences.h"

namespace commands {

Reply core_status(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  return to_reply(core_status_command(**state));
}

Reply read_preferences(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  return to_reply(read_preferences_command(**state));
}

Reply write_preferences(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  // The whole record is read in one step; a refusal there is the reply, and no part of the
  // preferences reaches the write.
  auto preferences = read_preferences_record(call.request, "preferences");
  if (!preferences) return preferences.error();
  return to_reply(write_preferences_command(**state, *preferences));
}

Reply set_launcher_language(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  auto language = read_text_arg(call.request, "language");
  if (!language) return language.error();
  return to_reply(set_launcher_language_command(**state, *language));
}

Reply list_activity(const CommandCall& call) {
  auto state = read_state(call);
  if (!state) return state.error();
  return to_reply(list_activity_command(**state));
}

}  // namespace commands
