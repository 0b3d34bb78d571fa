// processes.h: the list of running processes, read from a /proc tree. Which name counts as a
// match, and what an unknown answer means, is decided by the callers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct ProcessNames {
  // /proc/<pid>/comm: what a program run under Wine shows as its Windows file name.
  std::string command_name;
  // The file name of the /proc/<pid>/exe link target; empty when the link cannot be read (another
  // user's process).
  std::string executable_name;
};

// The live processes under `proc_root` (normally "/proc"); zombies are left out, since they have
// ended and only wait to be reaped. Nothing when the list cannot be taken.
std::optional<std::vector<ProcessNames>> list_processes(const std::filesystem::path& proc_root);

// The id of the calling process.
std::uint32_t current_process_id();

// When process `pid` under `proc_root` started, in clock ticks after boot (its stat file's 22nd
// field): with the id it names one process, though ids are used again. Nothing when there is no
// such live process (a zombie has ended) or its stat cannot be read.
std::optional<std::uint64_t> process_start_time(const std::filesystem::path& proc_root,
                                                std::uint32_t pid);
