/*
 * Applies the window frame, keeps the choice of rounded corners and asks the host for a game
 * folder. A frame request applies the frame at once and sets up two later tries, which a newer
 * request from any window ends. The counter and the corner flag are shared by the whole process
 * and atomic, since the tries run on threads of their own. A host may leave its functions empty;
 * the commands then skip that step and answer null.
 */
#include "window_frame.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "text.h"

namespace {

using namespace std::chrono_literals;

std::atomic<std::uint64_t> frame_request_counter = 0;
std::atomic<bool> rounded_corners_flag = true;

constexpr std::string_view kFolderDialogTitle = "Папка Counter-Strike 1.6";

void apply_if_host_has_windows(const std::function<void(std::string_view)>& apply,
                               std::string_view window) {
  if (apply) apply(window);
}

// A retry whose thread cannot be created ends the program.
void after_on_own_thread(std::chrono::milliseconds delay, std::function<void()> work) {
  try {
    // Nobody joins this thread, so the work must own what it uses; request_window_frame captures
    // copies for that reason.
    std::thread([delay, work = std::move(work)] {
      std::this_thread::sleep_for(delay);
      work();
    }).detach();
  } catch (const std::system_error&) {
    std::abort();
  }
}

}  // namespace

bool rounded_corners() { return rounded_corners_flag.load(); }

void request_window_frame(const std::string& window,
                          const std::function<void(std::string_view)>& apply,
                          const RunAfter& after) {
  apply_if_host_has_windows(apply, window);
  // If request 5 is followed by request 6 within 40 ms, the first retry of 5 reads 6, applies
  // nothing and does not start the second one.
  const std::uint64_t request = ++frame_request_counter;
  const auto again_if_newest = [request, window, apply] {
    if (frame_request_counter.load() != request) return false;
    apply_if_host_has_windows(apply, window);
    return true;
  };
  // The second try comes 180 ms after the first, about 220 ms after the request.
  after(40ms, [again_if_newest, after] {
    if (again_if_newest()) after(180ms, again_if_newest);
  });
}

Reply suppress_window_border(const CommandCall& call) {
  request_window_frame(call.request.window, call.app.apply_window_frame, after_on_own_thread);
  return Json(nullptr);
}

Reply set_window_corners(const CommandCall& call) {
  auto rounded = read_flag_arg(call.request, "rounded");
  if (!rounded) return rounded.error();
  // Stored before the frame is applied: the host's function gets just the window's name and has to
  // find the new value through rounded_corners().
  rounded_corners_flag.store(*rounded);
  apply_if_host_has_windows(call.app.apply_window_frame, call.request.window);
  return Json(nullptr);
}

Reply pick_game_folder(const CommandCall& call) {
  if (!call.app.pick_folder) return Json(nullptr);
  const auto chosen = call.app.pick_folder(kFolderDialogTitle);
  // `folder` is a view, so `chosen` must live until the text is copied into the answer.
  const std::string_view folder = chosen ? trim(*chosen) : std::string_view();
  if (folder.empty()) return Json(nullptr);
  return Json(std::string(folder));
}
