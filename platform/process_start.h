// process_start.h: starts a program as a process of its own: an argument list passed as it is
// (never a command line through a shell), a working folder, the launcher's environment and
// standard output and error, no input and no other descriptor of the launcher. A Windows program
// is started through the wine found on PATH. Every started child is collected by a thread of its
// own when it ends, so an ended child never lingers as a zombie that a process list would still
// show, whether or not anyone waits for it. Which sentence a failure becomes is the callers'.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/files.h"

enum class StartError {
  // The program is a Windows program (its file begins with "MZ") and no wine is on PATH.
  WineMissing,
  // The program or the working folder is missing or unusable, an argument holds a NUL byte, or
  // the system would not start another process.
  NotStarted,
};

struct ChildExit;
class ChildProcess;

// `arguments` follow the program, each one argument of the child. An empty `working_folder`
// keeps the launcher's own. A relative `program` is taken from the launcher's working folder.
std::variant<ChildProcess, StartError> start_program(const std::filesystem::path& program,
                                                     const std::filesystem::path& working_folder,
                                                     const std::vector<std::string>& arguments);

// start_program for the open regular file `program`, found at `path`: a Linux program runs from
// the descriptor itself, so what was judged through it is what runs even when another file has
// since been put at `path`. A Windows program is handed to wine by `path`, since wine and the
// setup programs it runs open their own file again by name.
std::variant<ChildProcess, StartError> start_program_from(
    const FileDescriptor& program, const std::filesystem::path& path,
    const std::filesystem::path& working_folder, const std::vector<std::string>& arguments);

// A started child. Dropping it neither stops the child nor leaves it unreaped.
class ChildProcess {
 public:
  pid_t pid() const { return pid_; }

  // The exit code once the child has ended, waiting at most `timeout`; nothing while it runs.
  // A child ended by a signal gives 128 plus the signal's number, as a shell reports it; -1 says
  // its end was collected elsewhere (SIGCHLD ignored), which is no success either.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) const;

 private:
  friend std::variant<ChildProcess, StartError> start_program(
      const std::filesystem::path&, const std::filesystem::path&, const std::vector<std::string>&);
  friend std::variant<ChildProcess, StartError> start_program_from(
      const FileDescriptor&, const std::filesystem::path&, const std::filesystem::path&,
      const std::vector<std::string>&);
  ChildProcess(pid_t pid, std::shared_ptr<ChildExit> exit) : pid_(pid), exit_(std::move(exit)) {}

  pid_t pid_;
  std::shared_ptr<ChildExit> exit_;
};
