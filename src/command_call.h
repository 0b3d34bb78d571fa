// command_call.h: what a command's arm is handed (the application handle and the request) and
// what it gives back. Each area's arms live beside their area; the dispatcher only lists them.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "bridge.h"
#include "store.h"
#include "task_pool.h"

// The application handle a command may use: the registered state, the task pool and the events.
struct AppContext {
  AppState* state = nullptr;  // null until start-up registers it
  TaskPool* tasks = nullptr;
  std::function<void(std::string_view event, const Json& payload)> emit_event;
};

struct CommandCall {
  AppContext& app;
  const Request& request;
};

// The command's value, or the text it answers instead.
using Reply = Result<Json>;

template <class T>
Reply to_reply(Result<T> result) {
  if (!result) return result.error();
  return Json(std::move(*result));
}

// The registered state, or the shell's refusal naming the key "state" and the command.
Result<AppState*> read_state(const CommandCall& call);
