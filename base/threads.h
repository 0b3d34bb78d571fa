// threads.h: one piece of work run on several threads at once, the caller's among them; the work
// itself takes its items one by one from what it shares, so a thread that cannot be started only
// leaves more of them to the others.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>

// Runs `work` on the calling thread and on up to `count - 1` more, and returns once every one of
// them has ended.
void run_on_threads(std::size_t count, const std::function<void()>& work);

// The indexes 0 to `count` - 1, handed out one at a time, in order, to the threads that share
// it; once one of them stops it, no further index is handed out.
class ItemQueue {
 public:
  explicit ItemQueue(std::size_t count) : count_(count) {}

  std::optional<std::size_t> take() {
    if (stopped_) return std::nullopt;
    const std::size_t item = next_++;
    if (item >= count_) return std::nullopt;
    return item;
  }
  void stop() { stopped_ = true; }

 private:
  const std::size_t count_;
  std::atomic<std::size_t> next_ = 0;
  std::atomic<bool> stopped_ = false;
};
