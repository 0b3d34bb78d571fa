// The launcher's entry point: with --headless the HTTP host that serves the pages and bridge on
// 127.0.0.1 (--port=N, default any free port); otherwise the desktop host, a module beside the
// program loaded only then, so that a headless run never maps the toolkit and web engine.
#include <dlfcn.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "shell/desktop/desktop_host.h"
#include "shell/headless/headless_host.h"

namespace {

int run_desktop_module(const std::vector<std::string>& arguments, AnswerTrace trace) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    std::fprintf(stderr, "orvanix: the program's own path cannot be read\n");
    return 1;
  }
  const std::filesystem::path module = program.parent_path() / "orvanix-desktop.so";
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "orvanix: %s\n", ::dlerror());
    return 1;
  }
  const auto run = reinterpret_cast<DesktopHostEntry>(::dlsym(handle, kDesktopHostEntry));
  if (run == nullptr) {
    std::fprintf(stderr, "orvanix: %s has no %s\n", module.c_str(), kDesktopHostEntry);
    return 1;
  }
  return run(arguments, trace);
}

}  // namespace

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
  const AnswerTrace trace = answer_trace_of_environment();
  // Start-up sees every argument; it passes over those it does not know.
  if (headless) return run_headless_host(arguments, static_cast<std::uint16_t>(port), trace);
  return run_desktop_module(arguments, trace);
}
