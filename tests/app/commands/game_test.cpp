#include "app/commands/game.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/dispatcher.h"
#include "core/mods/engine_run.h"
#include "core/backup/object_store.h"
#include "core/store/app_state.h"
#include "tests/app/commands/launcher_fixture.h"
#include "tests/core/presets/preset_fixtures.h"

namespace fs = std::filesystem;

namespace {

// A pause that holds its caller until the test opens it, and tells when one began.
struct HeldPause {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;

  void pause() {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  bool wait_entered() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [this] { return entered; });
  }
  void release() {
    const std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};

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
  // The restore finds the store taken and waits in its retry pause until the test lets it on.
  HeldPause held;
  launcher.state->environment.clock.pause = [&held](std::chrono::milliseconds) { held.pause(); };
  std::unique_lock<std::mutex> store(launcher.state->db_mutex);
  const auto restore = launcher.send("restore_game", {{"path", launcher.game.string()}});
  ASSERT_TRUE(held.wait_entered());

  const auto inspected = launcher.send("inspect_game", {{"path", launcher.game.string()}});
  const Answer inspection = inspected->wait();
  EXPECT_EQ(inspection.kind, Answer::Kind::Value) << inspection.text;
  EXPECT_FALSE(restore->has_arrived());

  store.unlock();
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
