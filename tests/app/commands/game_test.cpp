#include "app/commands/game.h"

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "core/mods/engine_run.h"
#include "core/backup/object_store.h"
#include "core/store/app_state.h"
#include "tests/app/commands/launcher_fixture.h"
#include "tests/core/presets/preset_fixtures.h"
#include "tests/file_call_hold.h"

namespace fs = std::filesystem;

namespace {

// A game folder whose one sound a mod layer may replace.
struct ModLauncher : Launcher {
  ModLauncher() : Launcher("exec userconfig.cfg\n") {
    write_file(game / "cstrike/sound/hit.wav", "stock hit");
  }

  void install_mod() {
    write_file(folder.path() / "mod-hit", "mod hit");
    const auto blob = store_backup_object(state->backup_dir, folder.path() / "mod-hit");
    ASSERT_TRUE(blob);
    ModRun run;
    run.new_layers = {{"01ARZ3NDEKTSV4RRFFQ69G5FAV", {{"cstrike/sound/hit.wav", *blob}}}};
    ASSERT_TRUE(run_mod_transaction(
        state->db, state->environment.clock, game, state->backup_dir, std::move(run),
        [](OriginalsMap&, FilePlan&, std::vector<StagedArchive>&) { return Result<void>(); },
        [](Connection&) { return Result<void>(); }));
  }
};

}  // namespace

TEST(RestoreGameCommand, RunsAsATaskWhileOtherCommandsAnswer) {
  ModLauncher launcher;
  launcher.install_mod();
  // The restore is held as it puts the stock file back, until the test lets it on.
  FileCallHold held("hit.wav");
  const auto restore = launcher.send("restore_game", {{"path", launcher.game.string()}});
  ASSERT_TRUE(wait_until([&held] { return held.is_reached(); }));

  const auto inspected = launcher.send("inspect_game", {{"path", launcher.game.string()}});
  const Answer inspection = inspected->wait();
  EXPECT_EQ(inspection.kind, Answer::Kind::Value) << inspection.text;
  EXPECT_FALSE(restore->has_arrived());

  held.release();
  const Answer restored = restore->wait();
  EXPECT_EQ(restored.kind, Answer::Kind::Value) << restored.text;
  EXPECT_EQ(restored.text, "1");
  EXPECT_EQ(read_file(launcher.game / "cstrike/sound/hit.wav"), "stock hit");
}

// The answer of a restore with an applied preset is the number of files of its archives; a
// preset without items has none, and the catalog mod goes all the same.
TEST(RestoreGameCommand, AnAppliedPresetIsLaidAgainWithoutTheCatalogMod) {
  ModLauncher launcher;
  launcher.install_mod();
  ASSERT_TRUE(write_setting(launcher.state->db, "runtime_preset", "neon"));
  ASSERT_TRUE(
      write_setting(launcher.state->db, "preset_manifest", sign_manifest(plain_manifest("neon"))));
  ASSERT_TRUE(write_setting(launcher.state->db, "preset_baseline",
                            R"({"accent":"a","locale":"ru","branch":"b"})"));
  const Answer answer = launcher.send("restore_game", {{"path", launcher.game.string()}})->wait();
  EXPECT_EQ(answer.kind, Answer::Kind::Value) << answer.text;
  EXPECT_EQ(answer.text, "0");
  EXPECT_EQ(read_file(launcher.game / "cstrike/sound/hit.wav"), "stock hit");
  EXPECT_EQ(*read_setting(launcher.state->db, "runtime_preset"), "neon");
}
