// A fresh client install stopped at every point: each file-changing call, and just before and
// after each commit of the store, in a driver process that ends itself there as a crash would.
// Whatever the point, the next run ends with the client recorded (from the receipt, or installed
// afresh), and no ".client-" folder stays; a killed run's release folder goes once the next run
// downloads.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "core/presets/client_bootstrap.h"
#include "core/game_folder/client_baseline.h"
#include "tests/core/presets/client_bootstrap_fixture.h"
#include "tests/crash_points.h"
#include "tests/peers/file_server_peer.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace client_bootstrap_fixture;

namespace {

struct Points {
  int file_calls = 0;
  int commits = 0;
};

int run_driver(const fs::path& root, const std::string& origin, std::string_view mode, int point) {
  return crash_points::run_driver(CLIENT_BOOTSTRAP_CRASH_DRIVER,
                                  {root.string(), origin, std::string(mode), std::to_string(point)});
}

// A store of its own, created before the driver opens it, and an empty data folder.
void fresh_root(const fs::path& root) {
  fs::remove_all(root);
  fs::create_directories(root / "data");
  ASSERT_TRUE(open_database(root / "launcher.db"));
}

void expect_recorded_by_the_next_run(const fs::path& root, const FileServerPeer& server) {
  const std::string origin = server.url("");
  const std::size_t requests_before = server.requests().size();
  auto db = open_database(root / "launcher.db");
  ASSERT_TRUE(db);
  const auto installed = bootstrap_client(*db, places_in(root / "data", origin), "stable",
                                          [](std::uint64_t, std::uint64_t) {},
                                          [](std::chrono::seconds) {});
  ASSERT_TRUE(installed) << installed.error().message;
  const fs::path target = root / "data" / "gamefiles";
  EXPECT_EQ(installed->installed_branch, "stable");
  EXPECT_EQ(read_file(target / "cstrike/maps/de_dust2.bsp"), std::string(30000, 'm'));
  auto baseline = read_client_baseline(*db, fs::canonical(target));
  ASSERT_TRUE(baseline && *baseline);
  EXPECT_EQ((*baseline)->files.size(), client_files().size());
  EXPECT_EQ(*read_nonempty_setting(*db, "preset_bootstrap_receipt"), std::nullopt);
  EXPECT_EQ(entries_named(root / "data", ".client-"), std::vector<std::string>{});
  if (server.requests().size() > requests_before) {
    EXPECT_EQ(entries_named(root / "data" / "downloads", "release-"), std::vector<std::string>{});
  }
}

}  // namespace

TEST(ClientBootstrapCrash, EveryPointOfAFreshInstallIsFinishedByTheNextRun) {
  FileServerBehaviour behaviour;
  behaviour.files = served_files({"stable"});
  FileServerPeer server(behaviour);
  const std::string origin = server.url("");
  TempFolder temp;
  const fs::path root = temp.path() / "root";

  fresh_root(root);
  ASSERT_EQ(run_driver(root, origin, "count", 0), 0);
  Points points;
  std::ifstream(root / "points") >> points.file_calls >> points.commits;
  ASSERT_GT(points.file_calls, 0);
  ASSERT_GT(points.commits, 0);

  int covered = 0;
  for (const crash_points::CrashMode& mode :
       crash_points::crash_modes(points.file_calls, points.commits)) {
    for (int point = 1; point <= mode.points; ++point) {
      SCOPED_TRACE(std::string(mode.mode) + " " + std::to_string(point));
      fresh_root(root);
      EXPECT_EQ(run_driver(root, origin, mode.mode, point), mode.ended);
      expect_recorded_by_the_next_run(root, server);
      ++covered;
    }
  }
  std::cout << "fresh install: " << covered << " crash points covered\n";
}
