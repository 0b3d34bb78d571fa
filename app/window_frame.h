// window_frame.h: the frameless-window fix apart from the toolkit: the request counter and the
// corner flag (process-wide, shared by every window) and the re-applications that follow a
// suppress_window_border request. The commands themselves are commands/window.h's.
// What one application does to a window is the host's; it reads rounded_corners() each time.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>


// The corner style every application of the fix gives its window, read at that moment. Starts
// true; set_window_corners changes it for every window.
bool rounded_corners();

// Runs `work` once, `delay` from now, on a thread other than the caller's.
using RunAfter = std::function<void(std::chrono::milliseconds delay, std::function<void()> work)>;

// suppress_window_border apart from the bridge: applies the fix to `window` now, counts the
// request, and has `after` apply it again 40 ms later and then 180 ms after that, each only
// while no newer request (from any window) has been counted.
void request_window_frame(const std::string& window,
                          const std::function<void(std::string_view window)>& apply,
                          const RunAfter& after);

// Sets the corner style for every later application of the fix.
void set_rounded_corners(bool rounded);

// Runs `work` once, `delay` from now, on a thread of its own.
void run_after_on_own_thread(std::chrono::milliseconds delay, std::function<void()> work);
