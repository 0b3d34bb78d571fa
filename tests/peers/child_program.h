// child_program.h: runs an outside program (a reference client such as quakestat) with an
// argument list, never through a shell, and catches its standard output, within a time limit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct ProgramRun {
  bool started = false;
  // False when the limit passed first; the program was then killed.
  bool finished = false;
  int exit_code = -1;
  std::string output;
};

// `arguments[0]` is looked up on PATH. Standard error is discarded.
ProgramRun run_program(const std::vector<std::string>& arguments, std::chrono::milliseconds limit);
