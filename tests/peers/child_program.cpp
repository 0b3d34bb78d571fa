/*
 * Starts a program with its standard output on a pipe, gathers what it writes and then reaps it.
 * One deadline bounds the reading, and its passing leads to a kill. A result with started false
 * means that the pipe could not be made or the program could not be started.
 */
#include "tests/peers/child_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

extern char** environ;

namespace {

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Rounded up: 0.4 ms left gives 1, where a cut to 0 would make poll return at once and look like
  // a timeout before the deadline.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
  ProgramRun run;
  std::array<int, 2> pipe_ends{};
  if (::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) return run;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // The parent must also give up its own write end, or read would never report the end of the
  // output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (spawned != 0) {
    ::close(pipe_ends[0]);
    return run;
  }
  run.started = true;

  // The output ends when the program does; the limit ends the wait for either.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::array<char, 4096> buffer;
  bool at_end = false;
  while (!at_end) {
    pollfd waiting{pipe_ends[0], POLLIN, 0};
    const int ready = ::poll(&waiting, 1, milliseconds_until(deadline));
    if (ready == 0) break;
    if (ready < 0) continue;
    const ssize_t length = ::read(pipe_ends[0], buffer.data(), buffer.size());
    if (length > 0) run.output.append(buffer.data(), static_cast<std::size_t>(length));
    at_end = length == 0;
  }
  ::close(pipe_ends[0]);
  if (!at_end) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal also counts as not finished and leaves exit_code at -1.
  run.finished = at_end && WIFEXITED(status);
  if (run.finished) run.exit_code = WEXITSTATUS(status);
  return run;
}
