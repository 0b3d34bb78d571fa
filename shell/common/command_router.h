// command_router.h: what both hosts do with a page's call once it has arrived: the per-run key,
// the shell's own commands and their permissions, and the command thread on which the page's
// program commands run, one at a time in arrival order. How a call arrives and how its answer
// and the events travel back (web view messages, loopback HTTP) is each host's own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/bridge.h"
#include "app/command_call.h"
#include "app/task_pool.h"

// What only a host can do: reach its windows and its web views.
struct ShellHost {
  // To the web views of the window labelled `window`, or to every web view when it is empty.
  // Called from any thread.
  std::function<void(std::string_view window, std::string_view event, std::string payload_json)>
      send_event;
  // A "plugin:window|…" or "plugin:webview|…" call that the permissions allowed; the host
  // answers it through the request.
  std::function<void(Request request)> run_window_command;
};

// The largest argument body the command takes; a larger one is refused before it is parsed,
// and a host reads no more of it than one read buffer past this. Most commands take a few fields; a record
// or list a little more; store_avatar a picture of up to 8 MiB as a JSON list of numbers.
std::size_t argument_size_limit(std::string_view command);
// The refusal of a body over the command's limit.
std::string arguments_too_large_text(std::string_view command);
// Commands whose arguments may run to megabytes (store_avatar's picture as a list of numbers)
// and cost many times that once parsed: one such call is taken in at a time, from its arrival
// (for the headless host, its head) to its answer; another meanwhile gets kLargeCallBusyText.
bool takes_large_arguments(std::string_view command);
inline constexpr std::string_view kLargeCallBusyText =
    "another large IPC call is still being answered";

// Builds configured for tests can name every answered call on standard error (never the
// answer), so a test of the desktop host, which cannot look inside the web view, sees the
// page's calls get through.
enum class AnswerTrace { Off, ToStandardError };
// ORVANIX_TRACE_ANSWERS=1 in a build with the test hooks; Off in any other. Read once, at
// start-up, and handed to the router.
AnswerTrace answer_trace_of_environment();

// Builds configured for tests can run a script of the test's in the main window's page once it
// has loaded, and print what it answers: the desktop host's web view is out of a test's reach
// otherwise. The text of the file ORVANIX_PAGE_SCRIPT names, read at start-up (an async
// function's body); nothing in any other build.
std::optional<std::string> test_page_script_of_environment();

// What a call gets once the host has begun to close.
inline constexpr std::string_view kClosingText = "the launcher is closing";

class CommandRouter {
 public:
  CommandRouter(ShellHost host, AnswerTrace trace);
  CommandRouter(const CommandRouter&) = delete;
  CommandRouter& operator=(const CommandRouter&) = delete;

  // The application handle the commands get; its emit_event reaches every web view. The host
  // registers the state here once start-up has built it, before any call reaches a command.
  AppContext& app() { return app_; }

  // Runs `work` on the command thread ahead of every command routed after this call, so a host
  // may build the state there while its loop already serves the pages.
  void run_before_commands(std::function<void()> work) { command_thread_.post(std::move(work)); }

  // 32 random bytes as 64 lower-case hexadecimal digits, fresh for each run.
  const std::string& invoke_key() const { return invoke_key_; }
  // Compared in constant time, so answer times tell nothing about how much of a guess was right.
  bool accepts_key(std::string_view key) const;

  // A call that carried the key. `body` is the arguments' JSON text (empty: no arguments), or
  // nothing for a raw byte body. `deliver` gets the one answer, on whichever thread gives it.
  void route(std::string command, std::optional<std::string_view> body, std::string window,
             std::function<void(Answer)> deliver);

  // For an orderly end: from now on every call is answered kClosingText, and the calls already
  // routed get up to `limit` to be answered. Whether they all were.
  bool finish_calls(std::chrono::milliseconds limit);

 private:
  Reply run_own_command(const Request& request);
  void count_answered();

  ShellHost host_;
  std::string invoke_key_;
  std::atomic<unsigned long long> next_listener_id_ = 1;
  AnswerTrace trace_;
  std::mutex calls_mutex_;
  std::condition_variable calls_answered_;
  std::size_t unanswered_calls_ = 0;
  bool closing_ = false;
  std::atomic<bool> large_call_open_ = false;
  AppContext app_;
  // The pools stop after running what was queued, so they come last: they go first, while the
  // context they use still lives, and the command thread before the tasks it may start.
  TaskPool tasks_{4};
  TaskPool command_thread_{1};
};

// The answer to an allowed shell command that this shell does not carry out.
std::string shell_command_not_available_text(std::string_view key);

