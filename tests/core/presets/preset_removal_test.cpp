/*
 * Runs the two ways of taking a preset off against the folder RemovalFixture lays: one keeps the
 * player's later changes and puts the baseline's settings back, the other returns the pre-mod
 * files. The tests lay the preset, disturb a file or a setting, remove, then compare files,
 * settings and engine tables. The last test shows both ways refusing an oversized settings file
 * and leaving things as they were.
 */
#include "core/presets/preset_removal.h"

#include <gtest/gtest.h>

#include "tests/core/presets/preset_removal_fixture.h"

namespace {

const Json kPresetSettings{{"accent", "#ff8800"}, {"default_nickname", "Neo"}};

}  // namespace

TEST(RemovePresetLayerWithBaseline, KeepsThePlayersOwnChangesAndPutsTheSettingsBack) {
  RemovalFixture f;
  f.lay(kPresetSettings);
  ASSERT_TRUE(write_setting(f.db(), "nickname", "Neo"));
  // Appended after the preset was laid, so this line is the player's own; the text expected below
  // keeps it after the stock lines.
  write_file(f.game / "cstrike/config.cfg", read_file(f.game / "cstrike/config.cfg") + "bind x jump\n");

  ASSERT_TRUE(remove_preset_layer_with_baseline(f.db(), f.state->environment.clock, f.game,
                                                f.state->backup_dir, f.active()));
  auto files = f.files();
  EXPECT_EQ(files.at("cstrike/config.cfg"), "name \"Player\"\nvolume \"0.5\"\nbind x jump\n");
  EXPECT_EQ(files.at("cstrike/userconfig.cfg"), f.stock.at("cstrike/userconfig.cfg"));
  // The language is the player's again and the scheme row is gone; the closing brace stays on the
  // line where adding that row had put it.
  EXPECT_EQ(files.at("platform/config/velmoraclient.vdf"),
            "\"VelmoraClient\"\n{\n\t\"General\"\n\t{\n\t\t\"language\"\t\t\"english\"\n\t\n}\n}\n");
  auto stock = f.stock;
  // These two rightly differ from stock and were checked above, so they leave both maps before the
  // rest of the folder is compared.
  for (const char* edited : {"cstrike/config.cfg", "platform/config/velmoraclient.vdf"}) {
    files.erase(edited);
    stock.erase(edited);
  }
  EXPECT_EQ(files, stock);  // the catalog mod went too
  f.expect_tables_empty();
}

TEST(RemovePresetLayerWithBaseline, WritesTheSettingsTable) {
  const struct {
    const char* name;
    Json manifest_settings;
    const char* active_preset;  // as stored before the removal
    std::map<std::string, std::string> expected;
  } kCases[] = {
      {"the preset's look and nickname",
       kPresetSettings,
       "neon",
       {{"accent", "#000000"}, {"nickname", "Player"}, {"active_preset", ""}}},
      {"no accent, no nickname, another active preset",
       Json::object(),
       "style",
       {{"accent", "<absent>"}, {"nickname", "<absent>"}, {"active_preset", "style"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RemovalFixture f;
    f.lay(c.manifest_settings);
    // Written after lay(), so the second case can name a preset other than the one being removed:
    // neon must be cleared, style must stay.
    ASSERT_TRUE(write_setting(f.db(), "active_preset", c.active_preset));
    // Differs from the baseline's branch, so finding stable afterwards proves the removal wrote
    // it.
    ASSERT_TRUE(write_setting(f.db(), "release_client_branch", "beta"));
    ASSERT_TRUE(remove_preset_layer_with_baseline(f.db(), f.state->environment.clock, f.game,
                                                  f.state->backup_dir, f.active()));
    std::map<std::string, std::string> expected = {
        {"runtime_preset", ""},       {"locale", "ru"},
        {"release_client_branch", "stable"}, {"preset_manifest", ""},
        {"preset_baseline", ""},      {"preset_classic_code", "neon"},
        {"preset_cleanup", "neon"},   {"preset_request", ""},
        {"preset_installer_language", ""}, {"preset", ""}};
    // The case's rows join the shared ones; "<absent>" stands for a row that does not exist, as
    // opposed to an empty one.
    for (const auto& [key, value] : c.expected) expected[key] = value;
    for (const auto& [key, value] : expected) EXPECT_EQ(f.setting(key.c_str()), value) << key;
  }
}

TEST(RemovePresetLayer, GivesTheSettingsFilesTheirPreModText) {
  RemovalFixture f;
  f.lay(kPresetSettings);
  // This way does not merge: the later edit is lost, and the whole folder must equal stock,
  // config.cfg included.
  write_file(f.game / "cstrike/config.cfg", "changed since\n");
  ASSERT_TRUE(remove_preset_layer(f.db(), f.state->environment.clock, f.game, f.state->backup_dir,
                                  "neon"));
  EXPECT_EQ(f.files(), f.stock);
  f.expect_tables_empty();
  EXPECT_EQ(f.setting("runtime_preset"), "");
  EXPECT_EQ(f.setting("active_preset"), "");
  EXPECT_EQ(f.setting("preset_cleanup"), "neon");
}

TEST(RemovePresetLayer, ASettingsFileOverTwoMebibytesStopsBothRunsBeforeAnyChange) {
  for (const bool with_baseline : {true, false}) {
    SCOPED_TRACE(with_baseline ? "with the baseline" : "pre-mod text");
    RemovalFixture f;
    f.lay(kPresetSettings);
    // 2 * 1024 * 1024 + 1 is 2097153 bytes, one past two mebibytes.
    write_file(f.game / "cstrike/userconfig.cfg", std::string(2 * 1024 * 1024 + 1, 'x'));
    // Taken after the big file is written, so that file must stay as well.
    const auto before = f.files();
    const auto rows = count_rows(f.db(), "mod_layers");
    const auto clock = f.state->environment.clock;
    const auto removed =
        with_baseline
            ? remove_preset_layer_with_baseline(f.db(), clock, f.game, f.state->backup_dir, f.active())
            : remove_preset_layer(f.db(), clock, f.game, f.state->backup_dir, "neon");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, "Файл настроек слишком большой");
    EXPECT_EQ(f.files(), before);
    EXPECT_EQ(count_rows(f.db(), "mod_layers"), rows);
    EXPECT_EQ(f.setting("runtime_preset"), "neon");
  }
}
