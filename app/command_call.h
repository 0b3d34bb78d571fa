// command_call.h: what a command's arm is handed (the application handle and the request) and
// what it gives back. The command bodies live in app/commands/, an area a file, in namespace
// commands; the dispatcher only lists them. An arm is named after its command, with "_arm"
// added where the core function it calls has that name already.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/bridge.h"
#include "app/task_pool.h"
#include "core/store/app_state.h"

// The application handle a command may use: the registered state, the task pool and the events.
struct AppContext {
  AppState* state = nullptr;  // null until start-up registers it
  TaskPool* tasks = nullptr;
  std::function<void(std::string_view event, const Json& payload)> emit_event;
  // What only a host with windows can do, each callable from any thread; a host without windows
  // leaves them empty. The frameless-window fix for the window labelled so, carried out later on
  // the toolkit's thread (a label without a window is ignored).
  std::function<void(std::string_view window)> apply_window_frame;
  // Asks the user for a folder and waits for the choice: nothing when the dialog is cancelled.
  std::function<std::optional<std::string>(std::string_view title)> pick_folder;
  // Ends the application with exit code 0 after the host's clean-up (the running calls answered),
  // as the tray's "Выход" does; it returns at once.
  std::function<void()> end_application;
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

// A command without a value answers null.
inline Reply to_reply(Result<void> result) {
  if (!result) return result.error();
  return Json(nullptr);
}

// Texts from outside (file names, server names) may hold bytes that are not UTF-8: they travel
// replaced rather than failing the whole answer or event.
std::string to_json_text(const Json& value);

// Tells the page of an event. Progress is advisory: a host without windows, or a send that
// throws, costs the work under way nothing.
void emit_to_page(const AppContext& app, std::string_view event, const Json& payload);

// Answers the request with the value's JSON text or the error's text, as every command answers.
void send_reply(const Request& request, Reply reply);

// The registered state, or the shell's refusal naming the key "state" and the command.
Result<AppState*> read_state(const CommandCall& call);
