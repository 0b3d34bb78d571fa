
/*
 * Turns a command's outcome into the text its answer channel carries, and gives the arms their
 * guarded access to the state and the page's events.
 */
#include "core/store/app_state.h"
#include "app/command_call.h"

std::string to_json_text(const Json& value) {
  // Compact output; the replace handler matters because dump's default throws on invalid UTF-8.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void emit_to_page(const AppContext& app, std::string_view event, const Json& payload) {
  if (!app.emit_event) return;
  try {
    app.emit_event(event, payload);
  } catch (...) {
  }
}

void send_reply(const Request& request, Reply reply) {
  if (!reply) {
    request.answer->send(Answer{Answer::Kind::Error, reply.error().message});
    return;
  }
  request.answer->send(Answer{Answer::Kind::Value, to_json_text(*reply)});
}

Result<AppState*> read_state(const CommandCall& call) {
  if (call.app.state == nullptr) {
    return CoreError{state_not_registered_text(call.request.command)};
  }
  return call.app.state;
}
