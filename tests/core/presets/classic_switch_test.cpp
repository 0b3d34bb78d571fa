/*
 * Checks how a launcher goes back to the standard client: the preset leaves the game folder, its
 * code is recorded as declined and its cached downloads are deleted. Each test lays a preset
 * through the fixture, adjusts the stored settings, calls the switch, then compares folder,
 * tables, settings and downloads with a snapshot or with the stock files. The settings pick the
 * path: an applied preset, or a request equal to the active one, is taken off the folder; a
 * different request is only declined; with neither, just a pending cleanup runs.
 */
#include "core/presets/classic_switch.h"

#include <gtest/gtest.h>

#include <set>

#include "core/presets/preset_common.h"
#include "tests/core/presets/preset_removal_fixture.h"

namespace {

namespace fs = std::filesystem;

// After the switch the accent must be back at #000000 and the nickname at Player, so both values
// here differ from those on purpose; equal ones would let a switch that restores nothing pass.
const Json kPresetSettings{{"accent", "#ff8800"}, {"default_nickname", "Neo"}};

// The preset with the catalog mod beside it, game_path naming the folder, and the preset's
// downloads in the data folder.
struct SwitchFixture : RemovalFixture {
  // The switch is given no folder argument and finds the game through this setting. EXPECT rather
  // than ASSERT, because a fatal assertion returns from its function and cannot be used in a
  // constructor.
  SwitchFixture() { EXPECT_TRUE(write_setting(db(), "game_path", game.string())); }

  // The downloads are cached under "neon", the code that runtime_preset holds once the preset is
  // laid.
  void lay_preset() {
    lay(kPresetSettings);
    cache_downloads("neon");
  }

  // A style preset installed as mods over the applied one (it becomes active_preset).
  void add_style_preset() {
    // The package brings a single sound file under its own archive id, so a folder equal to stock
    // afterwards shows that this later layer was removed as well.
    const PresetPackage style =
        package("style", {PackageArchive{kSecondArchiveId, {{"cstrike/sound/style.wav", "s"}}}});
    ASSERT_TRUE(apply_preset_package(db(), state->environment.clock, game, state->backup_dir,
                                     "style", style, ProcessState::NotRunning, ArchivePart::Whole));
  }

  // What the switch's cleanup deletes of a code: its cached manifest and its launcher icon.
  std::vector<fs::path> downloads(const std::string& code) const {
    // The order matters: tests index the result, 0 for the manifest and 1 for the icon.
    return {state->data_dir / "downloads/presets" / (code + ".json"),
            state->data_dir / "preset-assets" / code / "launcher.ico"};
  }
  void cache_downloads(const std::string& code) {
    for (const fs::path& file : downloads(code)) write_file(file, "cached");
  }
  // True only when both files are there, so it proves that nothing was deleted. A false result
  // would not prove that both are gone, which is why tests of a finished cleanup check the two
  // paths one by one.
  bool has_downloads(const std::string& code) const {
    for (const fs::path& file : downloads(code)) {
      if (!fs::exists(file)) return false;
    }
    return true;
  }

  // The defaults are the accepted case, confirmed and with the game closed; only the refusal test
  // passes anything else.
  Result<void> switch_now(SwitchConfirmation confirmation = SwitchConfirmation::Confirmed,
                          ProcessState game_state = ProcessState::NotRunning) {
    return restore_classic_configuration(db(), state->environment, state->data_dir,
                                         state->backup_dir, confirmation, game_state);
  }

  // Compares just the keys given, so a setting left out of the map is not checked. An expected ""
  // means an empty value, unlike the "<absent>" that other tests expect of a setting never
  // written.
  void expect_settings(const std::map<std::string, std::string>& expected) {
    for (const auto& [key, value] : expected) EXPECT_EQ(setting(key.c_str()), value) << key;
  }
};

// What every declined preset leaves, its downloads already cleaned up.
const std::map<std::string, std::string> kDeclined = {
    {"preset_classic_code", "neon"}, {"preset_cleanup", ""},
    {"preset_request", ""},          {"preset_installer_language", ""},
    {"preset", ""},                  {"runtime_preset", ""}};

}  // namespace

// The first case breaks both conditions and expects the confirmation message, which fixes the
// order of the checks. A process list that cannot be read counts as a running game.
TEST(RestoreClassicConfiguration, RefusesBeforeTouchingAnything) {
  const struct {
    const char* name;
    SwitchConfirmation confirmation;
    ProcessState game;
    const char* error;
  } kCases[] = {
      {"unconfirmed while the game runs", SwitchConfirmation::NotConfirmed, ProcessState::Running,
       "Подтвердите переход на стандартную версию."},
      {"the game runs", SwitchConfirmation::Confirmed, ProcessState::Running,
       "Закройте CS 1.6 перед переходом на стандартную версию."},
      {"the process list cannot be read", SwitchConfirmation::Confirmed,
       ProcessState::Undetermined, "Закройте CS 1.6 перед переходом на стандартную версию."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SwitchFixture f;
    f.lay_preset();
    const auto before = f.files();
    const auto layers = count_rows(f.db(), "mod_layers");
    expect_error(f.switch_now(c.confirmation, c.game), c.error);
    EXPECT_EQ(f.files(), before);
    EXPECT_EQ(count_rows(f.db(), "mod_layers"), layers);
    EXPECT_EQ(f.setting("runtime_preset"), "neon");
    EXPECT_TRUE(f.has_downloads("neon"));
  }
}

TEST(RestoreClassicConfiguration, TakesTheAppliedPresetOffWithEveryModBesideIt) {
  SwitchFixture f;
  f.lay_preset();
  f.add_style_preset();
  ASSERT_EQ(f.setting("active_preset"), "style");
  ASSERT_TRUE(f.switch_now());

  // Copies, so that the one file with its own rules can be dropped from both sides and every other
  // path still compared exactly.
  auto files = f.files();
  auto stock = f.stock;
  // The client's VDF keeps the player's text with the preset's language and scheme taken out;
  // how is the removal run's concern.
  files.erase("platform/config/velmoraclient.vdf");
  stock.erase("platform/config/velmoraclient.vdf");
  EXPECT_EQ(files, stock);  // the catalog mod and the style preset went too
  f.expect_tables_empty();
  f.expect_settings(kDeclined);
  // The preset taken off is the applied one, "neon", although "style" is active; active_preset
  // names another code and therefore keeps its value.
  f.expect_settings({{"preset_manifest", ""},
                     {"preset_baseline", ""},
                     {"accent", "#000000"},
                     {"nickname", "Player"},
                     {"locale", "ru"},
                     {"release_client_branch", "stable"},
                     {"active_preset", "style"}});
  EXPECT_FALSE(fs::exists(f.downloads("neon")[0]));
  EXPECT_FALSE(fs::exists(f.downloads("neon")[1]));
}

TEST(RestoreClassicConfiguration, LeavesNoFolderThatThePresetOrAModMade) {
  // A snapshot entry whose content is "/" is a folder; only those names are kept, so file
  // differences cannot affect the comparison.
  const auto folders = [](const fs::path& game) {
    std::set<std::string> found;
    for (const auto& [name, content] : snapshot_tree(game)) {
      if (content == "/") found.insert(name);
    }
    return found;
  };
  SwitchFixture f;
  // Taken before the preset is laid, since the folders it makes must not count as expected.
  const auto before = folders(f.game);
  f.lay_preset();
  f.add_style_preset();
  // The preset's moved config and the catalog map made folders of their own.
  ASSERT_NE(folders(f.game), before);
  ASSERT_TRUE(f.switch_now());
  EXPECT_EQ(folders(f.game), before);
}

TEST(RestoreClassicConfiguration, DeclinesARequestThatIsNotTheActivePresetAndLeavesTheGame) {
  const struct {
    const char* name;
    const char* active_preset;
  } kCases[] = {{"no active preset", ""}, {"another active preset", "neon"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SwitchFixture f;
    f.lay_preset();
    // The preset's layers are on the folder but no longer the launcher's own.
    ASSERT_TRUE(write_settings(f.db(), {{"runtime_preset", ""},
                                        {"active_preset", c.active_preset},
                                        {"preset_request", "other"},
                                        {"preset_installer_language", "en"}}));
    // Both codes now have cached files, "neon" from laying the preset. Only those of the declined
    // "other" may go.
    f.cache_downloads("other");
    const auto before = f.files();
    const auto layers = count_rows(f.db(), "mod_layers");
    ASSERT_TRUE(f.switch_now());
    EXPECT_EQ(f.files(), before);
    EXPECT_EQ(count_rows(f.db(), "mod_layers"), layers);  // the catalog mod stays installed
    // The shared expectations name "neon"; here the request's code is the one recorded, and
    // active_preset must stay as the case set it.
    auto declined = kDeclined;
    declined["preset_classic_code"] = "other";
    declined["active_preset"] = c.active_preset;
    f.expect_settings(declined);
    EXPECT_FALSE(fs::exists(f.downloads("other")[0]));
    EXPECT_FALSE(fs::exists(f.downloads("other")[1]));
    EXPECT_TRUE(f.has_downloads("neon"));
  }
}

TEST(RestoreClassicConfiguration, TakesARequestEqualToTheActivePresetOffTheFolder) {
  SwitchFixture f;
  f.lay_preset();
  ASSERT_TRUE(write_settings(f.db(), {{"runtime_preset", ""}, {"preset_request", "neon"}}));
  // An edit made after the preset was laid does not block the removal, and the comparison below
  // requires the stock text back.
  write_file(f.game / "cstrike/config.cfg", "changed since\n");
  ASSERT_TRUE(f.switch_now());
  EXPECT_EQ(f.files(), f.stock);
  f.expect_tables_empty();
  f.expect_settings(kDeclined);
  EXPECT_EQ(f.setting("active_preset"), "");
  EXPECT_FALSE(fs::exists(f.downloads("neon")[0]));
}

TEST(RestoreClassicConfiguration, WithNothingToTakeOffOnlyFinishesAnEarlierCleanup) {
  SwitchFixture f;
  // Stands for a switch whose cleanup did not finish: the setting holds the code whose downloads
  // are still to be deleted.
  ASSERT_TRUE(write_setting(f.db(), "preset_cleanup", "old"));
  f.cache_downloads("old");
  const auto before = f.files();
  ASSERT_TRUE(f.switch_now());
  EXPECT_EQ(f.files(), before);
  EXPECT_EQ(f.setting("preset_cleanup"), "");
  // No preset was declined in this run, so no code may be recorded; an empty value would fail too.
  EXPECT_EQ(f.setting("preset_classic_code"), "<absent>");
  EXPECT_FALSE(fs::exists(f.downloads("old")[0]));
}

TEST(RestoreClassicConfiguration, APresetOnTheFolderWithoutAGamePathChangesNothing) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string_view, std::string_view>> settings;
  } kCases[] = {
      {"an applied preset", {{"game_path", ""}}},
      {"a request equal to the active preset",
       {{"game_path", ""}, {"runtime_preset", ""}, {"preset_request", "neon"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SwitchFixture f;
    f.lay_preset();
    // The path is blanked only after laying, so the preset is really on the folder when the switch
    // cannot locate it. Declining it anyway would lose track of files still in the game.
    ASSERT_TRUE(write_settings(f.db(), c.settings));
    const auto before = f.files();
    const auto layers = count_rows(f.db(), "mod_layers");
    expect_error(f.switch_now(), "Манифест содержит некорректные настройки пресета");
    EXPECT_EQ(f.files(), before);
    EXPECT_EQ(count_rows(f.db(), "mod_layers"), layers);
    EXPECT_EQ(f.setting("preset_classic_code"), "<absent>");
    EXPECT_TRUE(f.has_downloads("neon"));
  }
}

// The cleanup comes after the switch has committed: its failure is the answer, yet the preset is
// off and the cleanup stays pending for the next run.
TEST(RestoreClassicConfiguration, AFailingCleanupIsAnsweredAfterAFinishedSwitch) {
  SwitchFixture f;
  // Not lay_preset, which would create preset-assets/neon as a real folder and leave no room for
  // the link below.
  f.lay(kPresetSettings);
  const fs::path elsewhere = f.folder.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(f.state->data_dir / "preset-assets");
  // The link in place of the code's asset folder is what makes the cleanup fail.
  fs::create_directory_symlink(elsewhere, f.state->data_dir / "preset-assets/neon");
  expect_error(f.switch_now(), "Не удалось сохранить данные пресета");
  f.expect_tables_empty();
  EXPECT_EQ(f.setting("runtime_preset"), "");
  EXPECT_EQ(f.setting("preset_classic_code"), "neon");
  EXPECT_EQ(f.setting("preset_cleanup"), "neon");
  EXPECT_FALSE(f.files().contains("cstrike/maps/de_x.bsp"));
}

// A row the client saved in a single-byte code page, before the preset came or while it was on,
// is the player's: neither laying the preset nor taking it off refuses it, and it stays.
TEST(RestoreClassicConfiguration, AVdfRowInAnotherCodePageBlocksNothingAndStays) {
  // The bytes are not valid UTF-8: 0xD1 opens a two-byte sequence, but 0xF2 cannot continue it.
  // The tabs and quotes follow the form of the "language" row, before which it is inserted.
  const std::string row = "\t\t\"player\"\t\t\"\xD1\xF2\xF0\xE5\xEB\xEE\xEA\"\n";
  for (const bool before_the_preset : {true, false}) {
    SCOPED_TRACE(before_the_preset ? "written before the preset" : "written with the preset on");
    SwitchFixture f;
    const fs::path vdf = f.game / "platform/config/velmoraclient.vdf";
    const auto add_row = [&] {
      std::string text = read_file(vdf);
      ASSERT_NE(text.find("\t\t\"language\""), std::string::npos) << text;
      text.insert(text.find("\t\t\"language\""), row);
      write_file(vdf, text);
    };
    if (before_the_preset) add_row();
    f.lay_preset();
    if (!before_the_preset) add_row();
    // A failed assertion inside the lambda leaves only the lambda, so the row is looked for again
    // here. When it was written first, this also shows that laying the preset kept it.
    ASSERT_NE(read_file(vdf).find(row), std::string::npos);

    const auto switched = f.switch_now();
    ASSERT_TRUE(switched) << switched.error().message;
    EXPECT_NE(read_file(vdf).find(row), std::string::npos) << read_file(vdf);
    f.expect_tables_empty();
  }
}
