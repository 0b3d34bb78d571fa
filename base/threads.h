// threads.h: one piece of work run on several threads at once, the caller's among them; the work
// itself takes its items one by one from what it shares, so a thread that cannot be started only
// leaves more of them to the others.
#pragma once

#include <cstddef>
#include <functional>

// Runs `work` on the calling thread and on up to `count - 1` more, and returns once every one of
// them has ended.
void run_on_threads(std::size_t count, const std::function<void()>& work);
