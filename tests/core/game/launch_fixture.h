// launch_fixture.h: what the tests of starting the game share: a fixture game folder whose
// cstrike.exe is the stand-in that records how it was started, a store and a process list of the
// test's own, and snapshots of the folder to show which files a command wrote.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/game/game_launch.h"
#include "core/launcher/preferences.h"
#include "core/servers/server_address.h"
#include "core/store/app_state.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

using FolderSnapshot = std::map<std::string, std::string>;

// Every regular file below `folder` and its bytes, by relative path; the stand-in's records are
// left out, since they are the game's own writes.
inline FolderSnapshot snapshot(const fs::path& folder) {
  FolderSnapshot files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), folder).generic_string();
    if (relative.starts_with("launch-record.")) continue;
    files[relative] = read_file(entry.path());
  }
  return files;
}

// The relative paths whose content differs between two snapshots, added and removed ones too.
inline std::set<std::string> changed_files(const FolderSnapshot& before, const FolderSnapshot& after) {
  std::set<std::string> changed;
  for (const auto& [path, bytes] : before) {
    const auto now = after.find(path);
    if (now == after.end() || now->second != bytes) changed.insert(path);
  }
  for (const auto& [path, bytes] : after) {
    if (!before.contains(path)) changed.insert(path);
  }
  return changed;
}

inline std::string built_in_master_host() {
  const auto master = parse_server_address(default_master_server());
  EXPECT_TRUE(master);
  return master ? master->host : std::string();
}

// A store, the fixture game folder, a process list and a registry file of their own.
struct LaunchFixture {
  TempFolder folder;
  std::unique_ptr<AppState> state;
  fs::path game = folder.path() / "game";
  fs::path registry = folder.path() / "config" / "orvanix" / "registry.json";
  fs::path key_file = folder.path() / "config" / "orvanix" / "protection.key";
  fs::path proc = folder.path() / "proc";

  LaunchFixture() {
    const fs::path data = folder.path() / "data";
    fs::create_directories(data);
    state = make_state(data);
    state->environment.registry_file = registry;
    state->environment.proc_root = proc;
    state->environment.protection_key_file = key_file;
    fs::copy(fs::path(ORVANIX_SOURCE_DIR) / "tests/data/launch/game", game,
             fs::copy_options::recursive);
    fs::create_directories(proc);
    game = fs::canonical(game);
  }

  void start_game() {
    write_file(proc / "4242" / "comm", "cstrike.exe\n");
    write_file(proc / "4242" / "stat", "4242 (cstrike.exe) S 1 4242 0");
  }

  Result<PreparedGameFiles> prepare(std::string_view master) {
    return prepare_game(*state, game.string(), master);
  }
  Result<PreparedGameFiles> prepare() { return prepare(built_in_master_host() + ":27010"); }
  Result<LaunchedGame> launch() { return launch_game(*state, game.string()); }

  // The working folder and arguments the stand-in recorded for that pid, once it has written them.
  std::vector<std::string> recorded_start(std::uint32_t pid) {
    const fs::path record = game / ("launch-record." + std::to_string(pid));
    EXPECT_TRUE(wait_until([&] { return fs::exists(record); }));
    std::vector<std::string> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::vector<std::string> journal() {
    auto logs = read_recent_logs(state->db);
    EXPECT_TRUE(logs);
    std::vector<std::string> messages;
    if (logs) {
      for (const LogEntry& log : *logs) messages.push_back(log.level + " " + log.message);
    }
    return messages;
  }
};

inline ClientOptions windowed_full_hd_in_polish() {
  ClientOptions options;
  options.windowed = true;
  options.heap_mb = 1024;
  options.freq = 144;
  options.width = 1920;
  options.height = 1080;
  options.language = "pl";
  return options;
}
