// client_update_fixture.h: an installed client with its official baseline and the next release
// published on a loopback update server, for the client update's tests in the core and over the
// headless host.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/formats/manifest_revision.h"
#include "core/game_folder/client_baseline.h"
#include "core/store/app_state.h"
#include "tests/peers/file_server_peer.h"
#include "tests/sha256_text.h"
#include "tests/support/zip_builder.h"
#include "tests/test_support.h"

namespace client_update_fixture {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

inline const std::string kArchivePath = "/downloads/client/stable/1.1.0/client.zip";

// The installed release 1.0.0 of "stable", and 1.1.0 published beside it: one file changed, one
// added, one the old release had and the new one drops.
struct PublishedUpdate {
  // `holds_archive`, when given, holds the archive's download until it opens.
  explicit PublishedUpdate(Gate* holds_archive = nullptr) {
    write_file(game / "cstrike/maps/de_a.bsp", "map 1");
    write_file(game / "cstrike/old.txt", "old");
    ClientBaseline baseline{game, "1.0.0", "stable", "1", {}};
    baseline.files = {{"cstrike.exe", sha256_text("MZ")},
                      {"cstrike/config.cfg", sha256_text("exec a.cfg\n")},
                      {"cstrike/maps/de_a.bsp", sha256_text("map 1")},
                      {"cstrike/old.txt", sha256_text("old")}};
    EXPECT_TRUE(write_setting(state->db, "official_client_baseline",
                              *serialize_client_baseline(baseline)));
    EXPECT_TRUE(write_setting(state->db, "game_path", game.string()));

    const std::vector<CraftedZipEntry> entries = {
        zip_file("cstrike.exe", "MZ"), zip_file("cstrike/config.cfg", "exec a.cfg\n"),
        zip_file("cstrike/maps/de_a.bsp", "map 2"), zip_file("cstrike/maps/de_b.bsp", "map b")};
    const std::string archive = build_zip(entries);
    Json files = Json::array();
    for (const CraftedZipEntry& entry : entries) {
      files.push_back({{"path", entry.name}, {"size", entry.data.size()}});
    }
    Json manifest{{"schema_version", 1},
                  {"data", Json::array({{{"code", "stable"},
                                         {"version", "1.1.0"},
                                         {"sha256", sha256_text(archive)},
                                         {"size_bytes", archive.size()},
                                         {"url", kArchivePath},
                                         {"files", files}}})}};
    std::string canonical;
    EXPECT_TRUE(write_canonical_json(manifest, canonical));
    manifest["revision"] = sha256_text(canonical);
    FileServerBehaviour behaviour;
    behaviour.files = {{"/manifests/v1/client-branch.json", manifest.dump()},
                       {kArchivePath, archive}};
    behaviour.holds_until = holds_archive;
    behaviour.held_path = kArchivePath;
    server.emplace(std::move(behaviour));
    state->environment.update_origin = server->url("");
    fs::create_directories(state->downloads_dir);
  }

  // The files 1.1.0 brings, as the folder holds them afterwards.
  void expect_new_release() const {
    EXPECT_EQ(read_file(game / "cstrike/maps/de_a.bsp"), "map 2");
    EXPECT_EQ(read_file(game / "cstrike/maps/de_b.bsp"), "map b");
    EXPECT_FALSE(fs::exists(game / "cstrike/old.txt"));
  }

  // The stand-in game: a cstrike.exe in the process list the launcher reads.
  void start_game() const {
    write_file(state->environment.proc_root / "4242" / "comm", "cstrike.exe\n");
    write_file(state->environment.proc_root / "4242" / "stat", "4242 (cstrike.exe) S 1 4242 0");
  }

  // Whether the downloads folder holds only the empty partial folder: no release folder, no
  // partial file.
  bool downloads_are_clean() const {
    return snapshot_tree(state->downloads_dir) ==
           std::map<std::string, std::string>{{"partial", "/"}};
  }

  std::vector<std::pair<std::string, std::string>> journal() {
    std::vector<std::pair<std::string, std::string>> lines;
    Statement log(state->db, "SELECT level, message FROM logs ORDER BY id");
    while (log.step() == Statement::Step::Row) {
      lines.emplace_back(log.column_text(0).value_or(""), log.column_text(1).value_or(""));
    }
    return lines;
  }

  TempFolder folder;
  std::unique_ptr<AppState> state = make_state(folder.path());
  fs::path game = fs::canonical(make_game_folder(folder.path() / "game", "exec a.cfg\n"));
  std::optional<FileServerPeer> server;
};

}  // namespace client_update_fixture
