#include "platform/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/files.h"

namespace fs = std::filesystem;

// Shared by a child's handle and the thread that collects its end.
struct ChildExit {
  std::mutex mutex;
  std::condition_variable changed;
  // 0 until the start is decided; -1 when it failed.
  pid_t pid = 0;
  std::optional<int> code;
};

namespace {

bool begins_as_windows_program(int file) {
  char magic[2] = {};
  return ::pread(file, magic, sizeof magic, 0) == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

bool is_windows_program(const fs::path& program) {
  // O_NONBLOCK keeps a FIFO put in the program's place from hanging the open.
  const FileDescriptor file(::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  return file && begins_as_windows_program(file.get());
}

// Only absolute PATH entries count: an empty or relative one names a folder relative to wherever
// the launcher happens to stand, such as a game folder, and a file named wine there would run.
std::optional<fs::path> find_wine() {
  const char* search_path = std::getenv("PATH");
  if (search_path == nullptr) return std::nullopt;
  const std::string_view entries(search_path);
  for (std::size_t begin = 0; begin <= entries.size();) {
    std::size_t end = entries.find(':', begin);
    if (end == std::string_view::npos) end = entries.size();
    const fs::path folder(entries.substr(begin, end - begin));
    const fs::path wine = folder / "wine";
    if (folder.is_absolute() && is_regular_file_following_links(wine) &&
        ::access(wine.c_str(), X_OK) == 0) {
      return wine;
    }
    begin = end + 1;
  }
  return std::nullopt;
}

// The descriptor a child started from an open file finds its program at.
constexpr int kProgramDescriptor = STDERR_FILENO + 1;

// -1 when the child could not be started. `keep`, when not -1, becomes the child's
// kProgramDescriptor.
pid_t spawn(const fs::path& executable, const fs::path& working_folder,
            const std::vector<std::string>& argument_list, int keep) {
  std::vector<char*> argv;
  // posix_spawn takes non-const strings for historical reasons; it does not change them.
  for (const std::string& argument : argument_list) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  // The child keeps nothing of the launcher's signal handling (what its threads block or
  // ignore), and of its descriptors only standard output and error, as a Windows child keeps
  // only its standard handles: an inherited socket would hold the launcher's port open.
  sigset_t no_signals;
  sigset_t all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  const bool prepared =
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
      (keep < 0 ||
       posix_spawn_file_actions_adddup2(&actions, keep, kProgramDescriptor) == 0) &&
      posix_spawn_file_actions_addclosefrom_np(
          &actions, keep < 0 ? kProgramDescriptor : kProgramDescriptor + 1) == 0 &&
      (working_folder.empty() ||
       posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str()) == 0) &&
      posix_spawnattr_setsigmask(&attributes, &no_signals) == 0 &&
      posix_spawnattr_setsigdefault(&attributes, &all_signals) == 0 &&
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  pid_t pid = -1;
  if (prepared &&
      posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ) != 0) {
    pid = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void collect_exit(const std::shared_ptr<ChildExit>& exit) {
  pid_t pid = 0;
  {
    std::unique_lock lock(exit->mutex);
    exit->changed.wait(lock, [&] { return exit->pid != 0; });
    pid = exit->pid;
  }
  if (pid < 0) return;
  int status = 0;
  pid_t collected = -1;
  do {
    collected = ::waitpid(pid, &status, 0);
  } while (collected < 0 && errno == EINTR);
  // No status at all means someone else collected it (or SIGCHLD is ignored): not a success.
  const int code = collected < 0        ? -1
                   : WIFEXITED(status) ? WEXITSTATUS(status)
                                       : 128 + WTERMSIG(status);
  {
    const std::lock_guard lock(exit->mutex);
    exit->code = code;
  }
  exit->changed.notify_all();
}

bool holds_nul(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument.find('\0') != std::string::npos) return true;
  }
  return false;
}

struct StartedChild {
  pid_t pid = -1;
  std::shared_ptr<ChildExit> exit;
};

std::optional<StartedChild> start_child(const fs::path& executable, const fs::path& working_folder,
                                        const std::vector<std::string>& argument_list, int keep) {
  // The collecting thread exists before the child does, so no started child goes uncollected
  // for want of a thread.
  auto exit = std::make_shared<ChildExit>();
  try {
    std::thread(collect_exit, exit).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  const pid_t pid = spawn(executable, working_folder, argument_list, keep);
  {
    const std::lock_guard lock(exit->mutex);
    exit->pid = pid;
  }
  exit->changed.notify_all();
  if (pid < 0) return std::nullopt;
  return StartedChild{pid, std::move(exit)};
}

}  // namespace

std::variant<ChildProcess, StartError> start_program(const fs::path& program,
                                                     const fs::path& working_folder,
                                                     const std::vector<std::string>& arguments) {
  // The system call would cut an argument short at a NUL.
  if (holds_nul(arguments)) return StartError::NotStarted;
  // The child changes folder before it runs the program, so a relative path would be looked up
  // from the wrong place.
  std::error_code error;
  const fs::path absolute_program = fs::absolute(program, error);
  if (error) return StartError::NotStarted;
  fs::path executable = absolute_program;
  std::vector<std::string> argument_list;
  if (is_windows_program(absolute_program)) {
    const auto wine = find_wine();
    if (!wine) return StartError::WineMissing;
    executable = *wine;
    argument_list.push_back(wine->string());
  }
  argument_list.push_back(absolute_program.string());
  argument_list.insert(argument_list.end(), arguments.begin(), arguments.end());
  auto started = start_child(executable, working_folder, argument_list, -1);
  if (!started) return StartError::NotStarted;
  return ChildProcess(started->pid, std::move(started->exit));
}

std::variant<ChildProcess, StartError> start_program_from(
    const FileDescriptor& program, const fs::path& path, const fs::path& working_folder,
    const std::vector<std::string>& arguments) {
  struct stat info {};
  if (holds_nul(arguments) || !program || ::fstat(program.get(), &info) != 0 ||
      !S_ISREG(info.st_mode)) {
    return StartError::NotStarted;
  }
  if (begins_as_windows_program(program.get())) return start_program(path, working_folder, arguments);
  // A copy above the child's own numbers, so that the copy onto kProgramDescriptor is a real
  // one, which the child keeps across exec.
  const FileDescriptor copy(::fcntl(program.get(), F_DUPFD_CLOEXEC, kProgramDescriptor + 1));
  if (!copy) return StartError::NotStarted;
  std::vector<std::string> argument_list{path.string()};
  argument_list.insert(argument_list.end(), arguments.begin(), arguments.end());
  auto started = start_child("/proc/self/fd/" + std::to_string(kProgramDescriptor),
                             working_folder, argument_list, copy.get());
  if (!started) return StartError::NotStarted;
  return ChildProcess(started->pid, std::move(started->exit));
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(exit_->mutex);
  exit_->changed.wait_for(lock, timeout, [&] { return exit_->code.has_value(); });
  return exit_->code;
}
