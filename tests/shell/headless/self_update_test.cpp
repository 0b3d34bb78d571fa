// The launcher program itself, run headless in folders of the test's own, updating itself from a
// loopback update server: the stub setup program starts with the installation folder and the
// launcher ends with exit code 0.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/formats/manifest_revision.h"
#include "core/releases/launcher_update.h"
#include "platform/registry.h"
#include "tests/peers/file_server_peer.h"
#include "tests/peers/private_network.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// The launcher inherits it: whatever its background work asks for stays on this loopback.
[[maybe_unused]] const bool kInPrivateNetwork = enter_private_network();

using Json = nlohmann::ordered_json;

std::string publish(Json manifest) {
  std::string canonical;
  EXPECT_TRUE(write_canonical_json(manifest, canonical));
  manifest["revision"] = sha256_hex(canonical);
  return manifest.dump();
}

// The launcher started with `environment` alone; its standard output comes through `output`.
struct Launcher {
  pid_t pid = -1;
  FILE* output = nullptr;

  explicit Launcher(const std::vector<std::string>& environment) {
    int pipe_ends[2];
    EXPECT_EQ(::pipe(pipe_ends), 0);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(pipe_ends[1], STDOUT_FILENO);
      ::close(pipe_ends[0]);
      ::close(pipe_ends[1]);
      std::vector<char*> variables;
      for (const std::string& variable : environment) {
        variables.push_back(const_cast<char*>(variable.c_str()));
      }
      variables.push_back(nullptr);
      char* arguments[] = {const_cast<char*>(ORVANIX_PROGRAM), const_cast<char*>("--headless"),
                           nullptr};
      ::execve(ORVANIX_PROGRAM, arguments, variables.data());
      ::_exit(127);
    }
    ::close(pipe_ends[1]);
    output = ::fdopen(pipe_ends[0], "r");
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;
  ~Launcher() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (output) std::fclose(output);
  }

  std::string address_line() {
    char line[512] = {};
    if (!std::fgets(line, sizeof line, output)) return {};
    std::string text(line);
    if (text.ends_with('\n')) text.pop_back();
    return text;
  }

  // The exit code once the launcher has ended by itself; -1 when it has not within the deadline.
  int exit_code() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
};

TEST(HeadlessSelfUpdate, StartsTheSetupProgramAndEndsWithExitCodeZero) {
  TempFolder folder;
  const fs::path record = folder.path() / "record.txt";
  const std::string setup = "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" +
                            record.string() + ".part' && mv '" + record.string() + ".part' '" +
                            record.string() + "'\n";
  const std::string version = "99.0.0";
  FileServerBehaviour behaviour;
  behaviour.files = {
      {"/manifests/v1/launcher-update.json",
       publish({{"schema_version", 1},
                {"version", version},
                {"sha256", sha256_hex(setup)},
                {"size_bytes", setup.size()},
                {"filename", "Orvanix.exe"},
                {"url", "/downloads/launcher/" + version + "/Orvanix.exe"}})},
      {"/downloads/launcher/" + version + "/Orvanix.exe", setup}};
  FileServerPeer server(std::move(behaviour));

  const fs::path installation = fs::canonical(fs::path(ORVANIX_PROGRAM)).parent_path();
  ASSERT_EQ(set_registry_value(folder.path() / "config/orvanix/registry.json",
                               kLauncherUninstallKey, "InstallLocation", installation.string()),
            RegistryStatus::Done);
  Launcher launcher({"HOME=" + (folder.path() / "home").string(),
                     "XDG_DATA_HOME=" + (folder.path() / "data").string(),
                     "XDG_CONFIG_HOME=" + (folder.path() / "config").string(),
                     "XDG_DESKTOP_DIR=" + (folder.path() / "desktop").string(),
                     "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                     "ORVANIX_ORIGIN=http://127.0.0.1:8000",
                     "ORVANIX_BUILTIN_ORIGIN=http://127.0.0.1:8000",
                     "ORVANIX_UPDATE_ORIGIN=" + server.url("")});
  const std::string address = launcher.address_line();
  const auto key_at = address.find("#key=");
  ASSERT_NE(key_at, std::string::npos) << address;
  const auto port_at = address.find("127.0.0.1:") + 10;
  const int port = std::stoi(address.substr(port_at, address.find('/', port_at) - port_at));

  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::seconds(60));
  const auto answer = client.Post("/ipc/apply_launcher_release",
                                  {{"X-Orvanix-Key", address.substr(key_at + 5)}},
                                  R"({"version":"99.0.0","automatic":false})", "application/json");
  // The answer may or may not get out before the end; the end itself is what counts.
  if (answer) {
    EXPECT_EQ(answer->body, R"({"changedFiles":null,"preservedFiles":null})");
  }
  EXPECT_EQ(launcher.exit_code(), 0);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(read_file(record), "[/UPDATE]\n[/VERYSILENT]\n[/SUPPRESSMSGBOXES]\n[/NORESTART]\n"
                               "[/NOCANCEL]\n[/DIR=" + installation.string() + "]\n");
  const fs::path installer_updates = folder.path() / "data/com.orvanix.desktop/installer-updates";
  ASSERT_TRUE(fs::exists(installer_updates));
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(installer_updates)) {
    EXPECT_EQ(read_file(entry.path() / "launcher-setup.exe"), setup);
    ++kept;
  }
  EXPECT_EQ(kept, 1);
}

}  // namespace
