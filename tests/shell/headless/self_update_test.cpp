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
#include <vector>

#include "core/formats/manifest_revision.h"
#include "core/releases/launcher_update.h"
#include "platform/registry.h"
#include "tests/peers/file_server_peer.h"
#include "tests/peers/private_network.h"
#include "tests/shell/headless/launcher_process.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// The launcher inherits it: whatever its background work asks for stays on this loopback.
[[maybe_unused]] const bool kInPrivateNetwork = enter_private_network();

using Json = nlohmann::ordered_json;

// The revision is the hash of the canonical JSON taken while the manifest has no revision field,
// so it must be added after the hashing. The manifest comes by value, which leaves the caller's
// copy unchanged.
std::string publish(Json manifest) {
  std::string canonical;
  EXPECT_TRUE(write_canonical_json(manifest, canonical));
  manifest["revision"] = sha256_hex(canonical);
  return manifest.dump();
}

TEST(HeadlessSelfUpdate, StartsTheSetupProgramAndEndsWithExitCodeZero) {
  TempFolder folder;
  const fs::path record = folder.path() / "record.txt";
  // The stub writes each argument in brackets on a line of its own, so /UPDATE becomes [/UPDATE].
  // It fills a .part file and renames it at the end, so record.txt is complete as soon as it
  // exists.
  const std::string setup = "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" +
                            record.string() + ".part' && mv '" + record.string() + ".part' '" +
                            record.string() + "'\n";
  // The request body below spells this version out again, so the two must be changed together.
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

  // The canonical path is needed because the /DIR argument is compared with it letter for letter.
  const fs::path installation = fs::canonical(fs::path(ORVANIX_PROGRAM)).parent_path();
  // Written before the launcher starts, and below the same folder that it receives as
  // XDG_CONFIG_HOME; elsewhere it would not find its installation folder.
  ASSERT_EQ(set_registry_value(folder.path() / "config/orvanix/registry.json",
                               kLauncherUninstallKey, "InstallLocation", installation.string()),
            RegistryStatus::Done);
  LauncherProcess launcher(ORVANIX_PROGRAM, {"--headless"},
                           {"HOME=" + (folder.path() / "home").string(),
                     "XDG_DATA_HOME=" + (folder.path() / "data").string(),
                     "XDG_CONFIG_HOME=" + (folder.path() / "config").string(),
                     "XDG_DESKTOP_DIR=" + (folder.path() / "desktop").string(),
                     "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                     "ORVANIX_ORIGIN=http://127.0.0.1:8000",
                     "ORVANIX_BUILTIN_ORIGIN=http://127.0.0.1:8000",
                     "ORVANIX_UPDATE_ORIGIN=" + server.url("")});
  ASSERT_FALSE(launcher.key().empty()) << launcher.address();

  httplib::Client client("127.0.0.1", launcher.port());
  client.set_read_timeout(std::chrono::seconds(60));
  const auto answer = client.Post("/ipc/apply_launcher_release",
                                  {{"X-Orvanix-Key", launcher.key()}},
                                  R"({"version":"99.0.0","automatic":false})", "application/json");
  // The answer may or may not get out before the end; the end itself is what counts.
  if (answer) {
    EXPECT_EQ(answer->body, R"({"changedFiles":null,"preservedFiles":null})");
  }
  EXPECT_EQ(launcher.exit_code(), 0);

  // The setup program is a process of its own and may finish after the launcher has ended, so its
  // record is waited for.
  EXPECT_TRUE(wait_until([&] { return fs::exists(record); }));
  // The order of the arguments counts too. The folder has to arrive as one argument, within a
  // single pair of brackets.
  EXPECT_EQ(read_file(record), "[/UPDATE]\n[/VERYSILENT]\n[/SUPPRESSMSGBOXES]\n[/NORESTART]\n"
                               "[/NOCANCEL]\n[/DIR=" + installation.string() + "]\n");
  const fs::path installer_updates = folder.path() / "data/com.orvanix.desktop/installer-updates";
  ASSERT_TRUE(fs::exists(installer_updates));
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(installer_updates)) {
    // Every entry must be a folder holding the setup program with exactly the served bytes, and
    // the count below allows just one, so a single update leaves a single download behind.
    EXPECT_EQ(read_file(entry.path() / "launcher-setup.exe"), setup);
    ++kept;
  }
  EXPECT_EQ(kept, 1);
}

}  // namespace
