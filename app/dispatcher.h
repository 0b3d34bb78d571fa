// dispatcher.h: the table of the page's commands: the name matched, the arguments read in
// order, the body run on the command thread or started on the task pool, one answer sent.
// It knows no toolkit: the shell hands it requests and delivers the answers.
#pragma once

#include "app/command_call.h"

// Exact, byte for byte: no trimming, no case folding.
bool is_command_name(std::string_view name);

// True when the name is a command: the request is answered, now or by its task. False leaves it
// unanswered; the shell then answers command_not_found_text.
bool dispatch_command(AppContext& app, Request request);

// The shell's entry for every request it accepted.
bool invoke_handler(AppContext& app, Request request);
