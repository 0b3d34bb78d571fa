#include "app/window_frame.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;

std::atomic<std::uint64_t> frame_request_counter = 0;
std::atomic<bool> rounded_corners_flag = true;

void apply_if_host_has_windows(const std::function<void(std::string_view)>& apply,
                               std::string_view window) {
  if (apply) apply(window);
}

}  // namespace

bool rounded_corners() { return rounded_corners_flag.load(); }

void set_rounded_corners(bool rounded) { rounded_corners_flag.store(rounded); }

// A retry whose thread cannot be created ends the program.
void run_after_on_own_thread(std::chrono::milliseconds delay, std::function<void()> work) {
  try {
    std::thread([delay, work = std::move(work)] {
      std::this_thread::sleep_for(delay);
      work();
    }).detach();
  } catch (const std::system_error&) {
    std::abort();
  }
}

void request_window_frame(const std::string& window,
                          const std::function<void(std::string_view)>& apply,
                          const RunAfter& after) {
  apply_if_host_has_windows(apply, window);
  const std::uint64_t request = ++frame_request_counter;
  const auto again_if_newest = [request, window, apply] {
    if (frame_request_counter.load() != request) return false;
    apply_if_host_has_windows(apply, window);
    return true;
  };
  after(40ms, [again_if_newest, after] {
    if (again_if_newest()) after(180ms, again_if_newest);
  });
}
