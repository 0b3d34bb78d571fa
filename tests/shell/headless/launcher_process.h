// launcher_process.h: the launcher program itself run headless as a child of the test, with the
// arguments and the environment the test gives it and nothing else; its standard output (the page
// address) comes back through a pipe.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/test_clock.h"

class LauncherProcess {
 public:
  LauncherProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment) {
    int pipe_ends[2];
    EXPECT_EQ(::pipe(pipe_ends), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipe_ends[1], STDOUT_FILENO);
      ::close(pipe_ends[0]);
      ::close(pipe_ends[1]);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> variables;
      for (const std::string& variable : environment) {
        variables.push_back(const_cast<char*>(variable.c_str()));
      }
      variables.push_back(nullptr);
      ::execve(program.c_str(), argv.data(), variables.data());
      ::_exit(127);
    }
    ::close(pipe_ends[1]);
    output_ = ::fdopen(pipe_ends[0], "r");
    read_address();
  }
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;
  ~LauncherProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_) std::fclose(output_);
  }

  // The page address line as printed, its port and its key; empty when none came.
  const std::string& address() const { return address_; }
  int port() const { return port_; }
  const std::string& key() const { return key_; }
  pid_t pid() const { return pid_; }

  // The exit code once the launcher has ended by itself; -1 when it has not within a minute.
  int exit_code() {
    int status = 0;
    if (!wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                    std::chrono::seconds(60))) {
      return -1;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  void read_address() {
    char line[512] = {};
    if (!output_ || !std::fgets(line, sizeof line, output_)) return;
    address_ = line;
    if (address_.ends_with('\n')) address_.pop_back();
    const auto key_at = address_.find("#key=");
    const auto port_at = address_.find("127.0.0.1:");
    if (key_at == std::string::npos || port_at == std::string::npos) return;
    key_ = address_.substr(key_at + 5);
    port_ = std::stoi(address_.substr(port_at + 10));
  }

  pid_t pid_ = -1;
  FILE* output_ = nullptr;
  std::string address_;
  int port_ = 0;
  std::string key_;
};
