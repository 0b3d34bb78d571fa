#include "core/presets/preset_removal.h"

#include <gtest/gtest.h>

#include "core/mods/engine_run.h"
#include "core/mods/object_store.h"
#include "core/presets/preset_transactions.h"
#include "tests/core/presets/preset_run_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kCatalogOwner[] = "01BX5ZZKBKACTAV9WEVGEMMVS0";

// The bootstrap's preset laid over the fixture client, then a catalog mod beside it.
struct RemovalFixture : PresetRunFixture {
  std::map<std::string, std::string> stock;

  void lay(const Json& settings) {
    stock = files();
    BootstrapPreset preset{"neon",
                           package("neon",
                                   {{kConfigArchiveId, {{"cstrike/mine.cfg", "x\n"}}, "config"},
                                    {kArchiveId, {{"cstrike/sound/hit.wav", "preset hit"}}}},
                                   settings),
                           {},
                           Baseline{"#000000", "ru", "stable", "Player", "en", "russian", "classic"},
                           std::nullopt};
    preset.manifest = *parse_preset_manifest(preset.package.manifest_text, "neon");
    ASSERT_TRUE(run_bootstrap_preset_transaction(db(), state->environment.clock, state->data_dir,
                                                 state->backup_dir, game, preset));
    const fs::path source = folder.path() / "mod-map";
    write_file(source, "catalog map");
    ModRun run;
    run.new_layers = {{kCatalogOwner,
                       {{"cstrike/maps/de_x.bsp", *store_backup_object(state->backup_dir, source)}}}};
    ASSERT_TRUE(run_mod_transaction(
        db(), state->environment.clock, game, state->backup_dir, std::move(run),
        [](OriginalsMap&, FilePlan&, std::vector<StagedArchive>&) { return Result<void>(); },
        [](Connection&) { return Result<void>(); }));
  }

  ActivePreset active() { return **read_active_preset(db()); }

  void expect_tables_empty() {
    for (const char* table : {"mod_layers", "mod_transactions", "preset_items", "mod_originals"}) {
      EXPECT_EQ(count_rows(db(), table), 0) << table;
    }
    EXPECT_EQ(setting("mod_game_root"), "");
  }
};

const Json kPresetSettings{{"accent", "#ff8800"}, {"default_nickname", "Neo"}};

}  // namespace

TEST(RemovePresetLayerWithBaseline, KeepsThePlayersOwnChangesAndPutsTheSettingsBack) {
  RemovalFixture f;
  f.lay(kPresetSettings);
  ASSERT_TRUE(write_setting(f.db(), "nickname", "Neo"));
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
    ASSERT_TRUE(write_setting(f.db(), "active_preset", c.active_preset));
    ASSERT_TRUE(write_setting(f.db(), "release_client_branch", "beta"));
    ASSERT_TRUE(remove_preset_layer_with_baseline(f.db(), f.state->environment.clock, f.game,
                                                  f.state->backup_dir, f.active()));
    std::map<std::string, std::string> expected = {
        {"runtime_preset", ""},       {"locale", "ru"},
        {"release_client_branch", "stable"}, {"preset_manifest", ""},
        {"preset_baseline", ""},      {"preset_classic_code", "neon"},
        {"preset_cleanup", "neon"},   {"preset_request", ""},
        {"preset_installer_language", ""}, {"preset", ""}};
    for (const auto& [key, value] : c.expected) expected[key] = value;
    for (const auto& [key, value] : expected) EXPECT_EQ(f.setting(key.c_str()), value) << key;
  }
}

TEST(RemovePresetLayer, GivesTheSettingsFilesTheirPreModText) {
  RemovalFixture f;
  f.lay(kPresetSettings);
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
    write_file(f.game / "cstrike/userconfig.cfg", std::string(2 * 1024 * 1024 + 1, 'x'));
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
