// The launcher's entry point: with --headless the HTTP host that serves the pages and bridge on
// 127.0.0.1 (--port=N, default any free port); otherwise the desktop host. Each host is a module
// beside the program that brings our code and its own libraries, loaded only when it runs: a
// headless run never maps the toolkit and web engine, and the engine's symbol lookups, which
// search this program's libraries before the module's, pass only the few it links. The program
// holds the embedded pages, which the module takes from it.
#include <dlfcn.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "shell/desktop/desktop_host.h"
#include "shell/headless/headless_host.h"

namespace {

// The entry of the module beside the program, or null once the reason is printed. Bound lazily:
// the toolkit and web engine bind their own symbols at load anyway, and the rest of the module's
// libraries then bind only what the run calls.
void* module_entry(const char* module_name, const char* entry_name) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    std::fprintf(stderr, "orvanix: the program's own path cannot be read\n");
    return nullptr;
  }
  const std::filesystem::path module = program.parent_path() / module_name;
  void* handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "orvanix: %s\n", ::dlerror());
    return nullptr;
  }
  void* entry = ::dlsym(handle, entry_name);
  if (entry == nullptr) std::fprintf(stderr, "orvanix: %s has no %s\n", module.c_str(), entry_name);
  return entry;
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
  // Start-up sees every argument; it passes over those it does not know.
  if (headless) {
    const auto run = reinterpret_cast<HeadlessHostEntry>(
        module_entry("orvanix-headless.so", kHeadlessHostEntry));
    return run == nullptr ? 1 : run(arguments, static_cast<std::uint16_t>(port));
  }
  const auto run =
      reinterpret_cast<DesktopHostEntry>(module_entry("orvanix-desktop.so", kDesktopHostEntry));
  return run == nullptr ? 1 : run(arguments);
}
