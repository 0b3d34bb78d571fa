// The launcher's entry point: the desktop host on a display, or with --headless the HTTP host
// that serves the same pages and bridge on 127.0.0.1 (--port=N, default any free port).
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_host.h"
#include "headless_host.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  bool headless = false;
  unsigned port = 0;
  for (const std::string& argument : arguments) {
    const std::string_view text = argument;
    if (text == "--headless") headless = true;
    if (text.starts_with("--port=")) {
      const std::string_view digits = text.substr(std::string_view("--port=").size());
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
      if (error != std::errc() || end != digits.data() + digits.size() || port > 65535) {
        std::fprintf(stderr, "orvanix: --port= takes a port number from 0 to 65535\n");
        return 2;
      }
    }
  }
  // Start-up sees every argument; it passes over those it does not know.
  if (headless) return run_headless_host(arguments, static_cast<std::uint16_t>(port));
  return run_desktop_host(arguments);
}
