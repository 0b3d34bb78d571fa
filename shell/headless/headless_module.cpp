// The headless module's entry, which the launcher executable looks up when it loads the module.
#include "shell/headless/headless_host.h"

extern "C" int orvanix_run_headless_host(const std::vector<std::string>& arguments,
                                         std::uint16_t port) {
  return run_headless_host(arguments, port, answer_trace_of_environment());
}
