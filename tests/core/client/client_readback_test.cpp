#include "core/client/client_readback.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// A store and a game folder of their own.
struct ReadbackFixture {
  TempFolder folder;
  std::unique_ptr<AppState> state;
  fs::path game = folder.path() / "game";

  ReadbackFixture() {
    setenv("HOME", (folder.path() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
    const fs::path data = folder.path() / "data";
    auto db = open_database(data / "launcher.db", JobMarking::Leave);
    EXPECT_TRUE(db);
    state.reset(new AppState{data / "launcher.db", data / "downloads", data / "backup", data,
                             std::move(*db), {}});
    write_file(game / "cstrike.exe", "MZ");
    write_file(game / "cstrike/config.cfg", "exec userconfig.cfg\n");
    game = fs::canonical(game);
  }

  Result<ClientOptions> read_back() { return read_client_options_from_game(state->db, game); }
};

// What a game folder without VelmoraClient.vdf reads as: the client's own defaults for the
// roster and the spectator style are off.
ClientOptions read_defaults() {
  ClientOptions options = default_client_options();
  options.hud_roster = false;
  options.spectator_cs2 = false;
  return options;
}

ClientOptions defaults_with(void (*change)(ClientOptions&)) {
  ClientOptions options = read_defaults();
  change(options);
  return options;
}

std::string json_of(const ClientOptions& options) { return nlohmann::ordered_json(options).dump(); }

}  // namespace

TEST(ReadClientOptions, ReadsTheCvarsOfConfigCfg) {
  const struct {
    const char* name;
    std::string config;
    ClientOptions expected;
  } kCases[] = {
      {"no cvar keeps the defaults", "exec userconfig.cfg\n", read_defaults()},
      {"rate of 25000", "rate 25000\n", defaults_with([](ClientOptions& o) { o.optimal_rate = false; })},
      {"rate of 100000", "rate \"100000\"\n", defaults_with([](ClientOptions& o) { o.optimal_rate = true; })},
      {"net_graph 0.0 is off, m_rawinput 0.0 is on", "net_graph 0.0\nm_rawinput 0.0\nnet_graph 1\n",
       defaults_with([](ClientOptions& o) { o.raw_mouse = true; })},
      {"switches", "cl_minmodels 1\ncl_weather 1\ncl_shadows 2\nhud_draw 0\ncl_righthand 0\n"
                   "hud_radar_mode 0\ncl_crosshair_translucent 1\ncl_dynamiccrosshair 0\n",
       defaults_with([](ClientOptions& o) {
         o.extra_fps = o.weather = o.shadows = o.hud_hidden = o.crosshair_alpha = true;
         o.right_hand = o.radar_advanced = o.crosshair_dynamic = false;
       })},
      {"volume 0.125 rounds up", "MP3Volume 0.125\n", defaults_with([](ClientOptions& o) { o.menu_volume = 13; })},
      {"volume 0.5", "MP3Volume \"0.5\"\n", defaults_with([](ClientOptions& o) { o.menu_volume = 50; })},
      {"volume 2 is held to 100", "MP3Volume 2\n", defaults_with([](ClientOptions& o) { o.menu_volume = 100; })},
      {"volume -1 is held to 0", "MP3Volume -1\n", defaults_with([](ClientOptions& o) { o.menu_volume = 0; })},
      {"volume of letters", "MP3Volume loud\n", defaults_with([](ClientOptions& o) { o.menu_volume = 0; })},
      {"size of letters", "cl_crosshair_size huge\n", defaults_with([](ClientOptions& o) { o.crosshair_size = 4; })},
      {"size 0", "cl_crosshair_size 0\n", defaults_with([](ClientOptions& o) { o.crosshair_size = 1; })},
      {"size +3", "cl_crosshair_size +3\n", defaults_with([](ClientOptions& o) { o.crosshair_size = 3; })},
      {"size 9", "cl_crosshair_size 9\n", defaults_with([](ClientOptions& o) { o.crosshair_size = 5; })},
      {"size 256", "cl_crosshair_size 256\n", defaults_with([](ClientOptions& o) { o.crosshair_size = 4; })},
      {"size named extra_small", "cl_crosshair_size extra_small\n", defaults_with([](ClientOptions& o) { o.crosshair_size = 2; })},
      {"size named extra_large", "cl_crosshair_size extra_large\n", defaults_with([](ClientOptions& o) { o.crosshair_size = 5; })},
      {"colour skips words that are no byte", "cl_crosshair_color \"255 x 0 128 7\"\n",
       defaults_with([](ClientOptions& o) { o.crosshair_color = "#ff0080"; })},
      {"colour of two numbers keeps the default", "cl_crosshair_color \"255 0\"\n", read_defaults()},
      {"type 2 is the circle", "cl_crosshair_type 2\n", defaults_with([](ClientOptions& o) { o.crosshair_circle = true; })},
      {"type 3 is the dot", "cl_crosshair_type 3\n", defaults_with([](ClientOptions& o) { o.crosshair_dot = true; })},
      {"type 1 is the T", "cl_crosshair_type 1\n", defaults_with([](ClientOptions& o) { o.crosshair_t = true; })},
      {"a config.cfg over 1 MiB reads as empty",
       "m_rawinput 1\nrate 100000\n" + std::string(1048576, '/'), read_defaults()},
      {"a config.cfg that is not UTF-8 reads as empty", "m_rawinput 1\n\xff\n", read_defaults()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ReadbackFixture f;
    write_file(f.game / "cstrike/config.cfg", c.config);
    const auto options = f.read_back();
    ASSERT_TRUE(options) << options.error().message;
    EXPECT_EQ(json_of(*options), json_of(c.expected));
  }
}

TEST(ReadClientOptions, MergesTheClientFilesWithWhatOnlyTheLauncherKeeps) {
  ReadbackFixture f;
  ClientOptions stored = default_client_options();
  // Fields the client's files hold: overwritten by what they say, or by the defaults.
  stored.nickname = "Stored";
  stored.password = "secret";
  stored.raw_mouse = true;
  stored.hud_color = "#112233";
  // Fields only the launcher keeps: the player's choices survive the read-back.
  stored.config_exec = "configs/a.cfg";
  stored.binds = {{"w", "+forward"}};
  stored.heap_mb = 1024;
  stored.windowed = true;
  stored.display_wide = false;
  stored.aim_stable = true;
  stored.max_fps = true;
  stored.death_notice = "compact";
  stored.window_scheme = "dark";
  stored.crosshair_gap = 7;
  stored.crosshair_thick = 2;
  const auto saved = save_client_options(f.state->db, stored);
  ASSERT_TRUE(saved) << saved.error().message;

  write_file(f.game / "cstrike/launcher.cfg", "name \"FromFiles\"\n");
  write_file(f.game / "platform/config/VelmoraClient.vdf",
             "\"VelmoraClient\"\n{\n\t\"General\"\n\t{\n\t\t\"language\"\t\"english\"\n"
             "\t\t\"steam_sync\"\t\"1\"\n\t}\n}\n");
  const auto options = f.read_back();
  ASSERT_TRUE(options) << options.error().message;

  ClientOptions expected = *saved;
  expected.nickname = "FromFiles";
  expected.password = "";
  expected.raw_mouse = false;
  expected.hud_color = "#ffb000";
  expected.language = "en";
  expected.steam = true;
  expected.hud_roster = false;
  expected.spectator_cs2 = false;
  EXPECT_EQ(json_of(*options), json_of(expected));
  EXPECT_EQ(json_of(*load_client_options(f.state->db)), json_of(expected));
}

TEST(ReadClient, ABlankPathAnswersTheStoredOptions) {
  ReadbackFixture f;
  ClientOptions stored = default_client_options();
  stored.password = "secret";
  ASSERT_TRUE(save_client_options(f.state->db, stored));
  const auto options = read_client(*f.state, "  ");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->password, "secret");

  const auto read_back = read_client(*f.state, f.game.string());
  ASSERT_TRUE(read_back) << read_back.error().message;
  EXPECT_EQ(read_back->password, "");
}

TEST(ReadBinds, TakesKeyAndCommandWithOrWithoutQuotes) {
  ReadbackFixture f;
  write_file(f.game / "cstrike/config.cfg",
             "bind w +forward\r\n"
             "bind \"a\" \"+moveleft\"\n"
             "  bind\t\"s\" +back\n"
             "bind d \"+moveright\"\n"
             "Bind x +attack\n"
             "unbind w\n"
             "bind \"q +use\n"
             "bind e\n"
             "bind\n"
             "bind \"\" +jump\n"
             "bind mouse1 \"\"\n"
             "bind w +forward\n");
  const auto binds = read_binds(f.game.string());
  ASSERT_TRUE(binds) << binds.error().message;
  EXPECT_EQ(*binds, (std::vector<KeyBind>{{"w", "+forward"},
                                          {"a", "+moveleft"},
                                          {"s", "+back"},
                                          {"d", "+moveright"},
                                          {"w", "+forward"}}));
}

TEST(ReadBinds, StopsAfterEightyBindLines) {
  ReadbackFixture f;
  std::string config = "bind k0 \"say;quit\"\n";
  for (int i = 1; i < 100; ++i) config += "bind k" + std::to_string(i) + " +attack\n";
  write_file(f.game / "cstrike/config.cfg", config);
  const auto binds = read_binds(f.game.string());
  ASSERT_TRUE(binds) << binds.error().message;
  // The refused first line still counts among the eighty.
  ASSERT_EQ(binds->size(), 79u);
  EXPECT_EQ(binds->front().key, "k1");
  EXPECT_EQ(binds->back().key, "k79");

  write_file(f.game / "cstrike/config.cfg", std::string(1048577, '\n'));
  const auto oversized = read_binds(f.game.string());
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().message,
            "Файл слишком большой: " + (f.game / "cstrike/config.cfg").string());
}

TEST(ListConfigs, ListsBothFoldersWithoutTheClientsOwnFiles) {
  ReadbackFixture f;
  write_file(f.game / "cstrike/configs/a.cfg", "");
  write_file(f.game / "cstrike/configs/Config.cfg", "");
  for (const char* name : {"b.CFG", "LAUNCHER.CFG", "UserConfig.cfg", "readme.txt"}) {
    write_file(f.game / "cstrike" / name, "");
  }
  fs::create_directories(f.game / "cstrike/folder.cfg");
  write_file(f.game / "cstrike" / (std::string(77, 'n') + ".cfg"), "");
  write_file(f.game / "cstrike/configs" / (std::string(69, 'n') + ".cfg"), "");
  const auto configs = list_configs(f.game.string());
  ASSERT_TRUE(configs) << configs.error().message;
  EXPECT_EQ(*configs, (std::vector<std::string>{"b.CFG", "configs/a.cfg", "folder.cfg"}));
}

TEST(ListConfigs, KeepsEightyNamesTheConfigsFolderFirst) {
  ReadbackFixture f;
  for (int i = 0; i < 70; ++i) write_file(f.game / "cstrike/configs" / ("c" + std::to_string(i) + ".cfg"), "");
  for (int i = 0; i < 20; ++i) write_file(f.game / "cstrike" / ("z" + std::to_string(i) + ".cfg"), "");
  const auto configs = list_configs(f.game.string());
  ASSERT_TRUE(configs) << configs.error().message;
  ASSERT_EQ(configs->size(), 80u);
  EXPECT_EQ(std::count_if(configs->begin(), configs->end(),
                          [](const std::string& name) { return name.starts_with("configs/"); }),
            70);
}
