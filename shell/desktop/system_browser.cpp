#include "shell/desktop/system_browser.h"

#include <algorithm>

#include "platform/opener.h"

namespace {

constexpr std::size_t kMaxUrlSize = 8192;

bool is_web_address(std::string_view url) {
  const bool web_scheme = url.starts_with("https://") || url.starts_with("http://");
  return web_scheme && url.size() <= kMaxUrlSize &&
         std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

}  // namespace

void open_in_system_browser(std::string_view url) {
  // Not waited for: this runs on the toolkit's thread. A failure is passed over, as a click on a
  // dead link would be.
  if (is_web_address(url)) {
    open_with_desktop(url, kDesktopOpener, std::chrono::milliseconds::zero());
  }
}
