// An edition's first start stopped at its points: file calls (downloads, the client's unpacking,
// the preset's engine run, the shortcut) and the commits of the bootstrap's store, in a driver
// process that ends itself there as a crash would. Whatever the point, the next start's bootstrap
// ends with the preset applied over the client, no ".client-" folder left and the undo journal
// empty.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "core/presets/preset_bootstrap.h"
#include "tests/core/presets/preset_bootstrap_fixture.h"
#include "tests/crash_points.h"
#include "tests/peers/file_server_peer.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace preset_bootstrap_fixture;

namespace {

// A launcher folder as the edition's first start finds it: the request from the file name, the
// setup's shortcut on the desktop.
void fresh_root(const fs::path& root) {
  fs::remove_all(root);
  fs::create_directories(root);
  auto state = make_state(root);
  ASSERT_TRUE(write_setting(state->db, "preset_request", "neon"));
  fs::create_directories(state->environment.desktop_dir);
  write_file(state->environment.desktop_dir / "Orvanix neon.desktop",
             shortcut_text(state->environment.program_file, "neon"));
}

void expect_applied_by_the_next_start(const fs::path& root, const FileServerPeer& site,
                                      const FileServerPeer& updates) {
  auto state = make_state(root);
  state->environment.builtin_site_origin = site.url("");
  state->environment.update_origin = updates.url("");
  auto view = run_preset_bootstrap(*state, {});
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_EQ(view->code, "neon");
  EXPECT_FALSE(view->pending);
  EXPECT_FALSE(view->client_pending);
  const fs::path game = root / "gamefiles";
  EXPECT_EQ(read_file(game / "cstrike/sound/neon.wav"), "neon hit");
  EXPECT_EQ(read_file(game / "cstrike/maps/de_dust2.bsp"), std::string(30000, 'm'));
  EXPECT_EQ(*read_setting(state->db, "runtime_preset"), "neon");
  EXPECT_EQ(entries_named(root, ".client-"), std::vector<std::string>{});
  EXPECT_EQ(count_rows(state->db, "mod_undo"), 0);
  EXPECT_EQ(count_rows(state->db, "mod_undo_root"), 0);
  const std::string icon =
      shortcut_icon(read_file(state->environment.desktop_dir / "Orvanix neon.desktop"));
  EXPECT_EQ(read_file(icon), launcher_icon());
}

int run_driver(const fs::path& root, const FileServerPeer& site, const FileServerPeer& updates,
               std::string_view mode, int point) {
  return crash_points::run_driver(PRESET_BOOTSTRAP_CRASH_DRIVER,
                                  {root.string(), site.url(""), updates.url(""), std::string(mode),
                                   std::to_string(point)});
}

TEST(PresetBootstrapCrash, EveryStopOfAFirstStartIsFinishedByTheNextStart) {
  FileServerPeer site{FileServerBehaviour{.files = published_preset("neon")}};
  FileServerPeer updates{
      FileServerBehaviour{.files = client_bootstrap_fixture::served_files({"stable"})}};
  TempFolder temp;
  const fs::path root = temp.path() / "root";

  fresh_root(root);
  ASSERT_EQ(run_driver(root, site, updates, "count", 0), 0);
  int file_calls = 0;
  int commits = 0;
  std::ifstream(root / "points") >> file_calls >> commits;
  ASSERT_GT(file_calls, 0);
  ASSERT_GT(commits, 0);

  int covered = 0;
  for (const crash_points::CrashMode& mode : crash_points::crash_modes(file_calls, commits)) {
    for (int point = 1; point <= mode.points; ++point) {
      SCOPED_TRACE(std::string(mode.mode) + " " + std::to_string(point));
      fresh_root(root);
      EXPECT_EQ(run_driver(root, site, updates, mode.mode, point), mode.ended);
      expect_applied_by_the_next_start(root, site, updates);
      ++covered;
    }
  }
  std::cout << "first start: " << covered << " crash points covered\n";
}

}  // namespace
