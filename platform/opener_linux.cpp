#include "platform/opener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;

namespace {

// Attributes and file actions for one start; released when dropped.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// The browser may outlive the command by hours; it must start with a clean signal state, not the
// launcher's (a thread may block SIGTERM for its own handling, SIGPIPE may be ignored).
bool prepare(SpawnSetup& setup) {
  sigset_t none;
  sigset_t pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  return posix_spawnattr_setflags(&setup.attributes,
                                  POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
         posix_spawnattr_setsigmask(&setup.attributes, &none) == 0 &&
         posix_spawnattr_setsigdefault(&setup.attributes, &pipe_only) == 0 &&
         posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
         posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
         posix_spawn_file_actions_adddup2(&setup.actions, 1, 2) == 0 &&
         // Not every descriptor is close-on-exec (an accepted connection, a library's file): the
         // browser would keep them open, and a connection the launcher closed would stay open.
         posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3) == 0;
}

// The status of the ended opener, or nothing when it was not heard of within the limit; it is
// reaped in the background whenever it ends, so no zombie stays behind.
std::optional<int> wait_for_end(pid_t child, std::chrono::milliseconds wait_limit) {
  auto ended = std::make_shared<std::promise<int>>();
  std::future<int> status = ended->get_future();
  try {
    std::thread([child, ended] {
      int raw = 0;
      pid_t collected = -1;
      do {
        collected = ::waitpid(child, &raw, 0);
      } while (collected < 0 && errno == EINTR);
      // No status at all means it was collected elsewhere (SIGCHLD ignored): no success.
      ended->set_value(collected < 0 ? -1 : raw);
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread to wait on it the ended opener stays a zombie until the launcher exits,
    // and its outcome is not known; the address has been handed over all the same.
    return std::nullopt;
  }
  if (wait_limit <= std::chrono::milliseconds::zero() ||
      status.wait_for(wait_limit) != std::future_status::ready) {
    return std::nullopt;
  }
  return status.get();
}

}  // namespace

bool open_with_desktop(std::string_view target, const std::filesystem::path& opener,
                       std::chrono::milliseconds wait_limit) {
  if (target.find('\0') != std::string_view::npos) return false;
  SpawnSetup setup;
  if (!prepare(setup)) return false;
  std::string program = opener.string();
  std::string argument(target);
  char* arguments[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  // posix_spawnp reports a program that cannot be executed: the start is only done once it runs.
  if (::posix_spawnp(&child, program.c_str(), &setup.actions, &setup.attributes, arguments,
                     environ) != 0) {
    return false;
  }
  const auto status = wait_for_end(child, wait_limit);
  return !status || (*status >= 0 && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}
