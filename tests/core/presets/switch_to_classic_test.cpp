/*
 * Tests the switch from an applied preset back to the standard version. SwitchRun prepares
 * everything the switch has to undo: the laid preset, a desktop shortcut with the preset's icon,
 * and an HD models value changed in the registry. The tests then check the order of the refusals,
 * the full restoration, and that a shortcut failure does not stop the switch.
 */
#include "core/presets/switch_to_classic.h"

#include <gtest/gtest.h>

#include "core/launcher/desktop_shortcuts.h"
#include "core/presets/preset_gates.h"
#include "core/store/app_environment.h"
#include "platform/registry.h"
#include "tests/core/presets/preset_removal_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHalfLifeSettings = "Software\\Valve\\Half-Life\\Settings";

// An applied preset whose edition's shortcut shows the preset's icon, and HD models switched off
// by an earlier player-model mod.
struct SwitchRun : RemovalFixture {
  fs::path entry;

  // The environment is taken by reference, so the folders set here are the ones the switch later
  // reads from the state.
  SwitchRun() {
    lay({{"accent", "#ff8800"}});
    EXPECT_TRUE(write_setting(db(), "game_path", game.string()));
    AppEnvironment& environment = state->environment;
    environment.desktop_dir = folder.path() / "Desktop";
    environment.program_file = folder.path() / "opt" / "orvanix";
    entry = environment.desktop_dir / "Orvanix neon.desktop";
    write_file(entry, "[Desktop Entry]\nType=Application\nName=Orvanix\nExec=" +
                          environment.program_file.string() +
                          " --preset=neon\nIcon=/icons/neon.ico\n");
    // The saved "1" is the earlier value and the registry holds 0, so a successful switch has to
    // write 1 back and then drop the saved setting.
    EXPECT_TRUE(write_setting(db(), "hdmodels_before_player_mods", "1"));
    EXPECT_EQ(set_registry_value(environment.registry_file, kHalfLifeSettings, "hdmodels",
                                 std::uint32_t{0}),
              RegistryStatus::Done);
  }

  // Makes the game look as if it were running by writing a process entry under the test's own proc
  // folder: the name in `comm`, and the pid, name and state in `stat`. No process is started.
  void start_game() {
    write_file(state->environment.proc_root / "4242" / "comm", "cstrike.exe\n");
    write_file(state->environment.proc_root / "4242" / "stat", "4242 (cstrike.exe) S 1 4242 0");
  }

  std::optional<RegistryData> hdmodels() {
    return query_registry_value(state->environment.registry_file, kHalfLifeSettings, "hdmodels")
        .data;
  }

  std::vector<std::string> warnings() {
    const auto logs = read_recent_logs(db());
    EXPECT_TRUE(logs);
    std::vector<std::string> found;
    // A failed read is reported above and then treated as an empty log, so the loop never opens a
    // failed result.
    for (const LogEntry& log : logs ? *logs : std::vector<LogEntry>{}) {
      if (log.level == "warn") found.push_back(log.message);
    }
    return found;
  }
};

}  // namespace

// The game runs in all three cases, and each case removes one obstacle more than the last. The
// message therefore shows which check comes first: the bootstrap, then the confirmation, then the
// running game.
TEST(RunSwitchToClassic, RefusesInOrderAndChangesNothing) {
  const struct {
    const char* name;
    bool bootstrap_runs;
    SwitchConfirmation confirmation;
    const char* error;
  } kCases[] = {
      {"a bootstrap runs", true, SwitchConfirmation::NotConfirmed,
       "Дождитесь окончания установки клиента"},
      {"unconfirmed", false, SwitchConfirmation::NotConfirmed,
       "Подтвердите переход на стандартную версию."},
      {"confirmed", false, SwitchConfirmation::Confirmed,
       "Закройте CS 1.6 перед переходом на стандартную версию."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SwitchRun f;
    f.start_game();
    const std::string shortcut = read_file(f.entry);
    const auto files = f.files();
    // Holds the gate only in the first case. It is destroyed at the end of the iteration, so the
    // next case starts with the gate free.
    std::optional<BootstrapGateHold> bootstrap;
    if (c.bootstrap_runs) bootstrap.emplace();
    expect_error(run_switch_to_classic(*f.state, c.confirmation), c.error);
    EXPECT_EQ(f.setting("runtime_preset"), "neon");
    EXPECT_EQ(f.files(), files);
    EXPECT_EQ(read_file(f.entry), shortcut);
    EXPECT_EQ(f.hdmodels(), std::optional<RegistryData>(std::uint32_t{0}));
  }
}

TEST(RunSwitchToClassic, PutsTheShortcutIconAndHdModelsBackAfterTheSwitch) {
  SwitchRun f;
  ASSERT_TRUE(run_switch_to_classic(*f.state, SwitchConfirmation::Confirmed));
  EXPECT_EQ(f.setting("runtime_preset"), "");
  f.expect_tables_empty();
  // Only the Icon line may change; the Exec line keeps its --preset argument.
  EXPECT_EQ(read_file(f.entry), "[Desktop Entry]\nType=Application\nName=Orvanix\nExec=" +
                                    f.state->environment.program_file.string() +
                                    " --preset=neon\nIcon=" + std::string(kLauncherIconName) +
                                    "\n");
  EXPECT_EQ(f.hdmodels(), std::optional<RegistryData>(std::uint32_t{1}));
  EXPECT_EQ(f.setting("hdmodels_before_player_mods"), "<absent>");
  EXPECT_TRUE(f.warnings().empty());
}

TEST(RunSwitchToClassic, AShortcutThatCannotBeRestoredIsOnlyAWarning) {
  SwitchRun f;
  f.state->environment.desktop_dir.clear();  // a session that names no desktop
  ASSERT_TRUE(run_switch_to_classic(*f.state, SwitchConfirmation::Confirmed));
  EXPECT_EQ(f.setting("runtime_preset"), "");
  const auto warnings = f.warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("Иконка ярлыка не восстановлена: ")) << warnings[0];
}
