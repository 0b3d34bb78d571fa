/*
 * Starts up to count - 1 helper threads, works on the caller's too, and joins them on return.
 */
#include "base/threads.h"

#include <system_error>
#include <thread>
#include <vector>

void run_on_threads(std::size_t count, const std::function<void()>& work) {
  std::vector<std::jthread> helpers;
  for (std::size_t i = 1; i < count; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
}
