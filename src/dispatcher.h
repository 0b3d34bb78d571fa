// dispatcher.h: the table of the page's commands: the name matched, the arguments read in
// order, the body run on the command thread or started on the task pool, one answer sent.
// It knows no toolkit: the shell hands it requests and delivers the answers.
#pragma once

#include <functional>
#include <string_view>

#include "bridge.h"
#include "store.h"
#include "task_pool.h"

// The application handle a command may use: the registered state, the task pool and the events.
struct AppContext {
  AppState* state = nullptr;  // null until start-up registers it
  TaskPool* tasks = nullptr;
  std::function<void(std::string_view event, const Json& payload)> emit_event;
};

// True when the name is a command: the request is answered, now or by its task. False leaves it
// unanswered; the shell then answers command_not_found_text.
bool dispatch_command(AppContext& app, Request request);

// The shell's entry for every request it accepted.
bool invoke_handler(AppContext& app, Request request);
