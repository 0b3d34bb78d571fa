/*
 * Checks what comes back when a game folder is read: client options merged with the stored ones,
 * the key binds, and the list of config names. Each test builds its own temporary store and game
 * folder, writes files into it, calls a reader and compares the result. Option cvars come from
 * cstrike/config.cfg, the nickname and password from cstrike/launcher.cfg, and language, steam and
 * avatar from a settings file under platform/config. Tests about stored values save them first,
 * then read the folder, then load the store again, because a read also updates the store.
 */
#include "core/client/client_readback.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/store/app_state.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// A store and a game folder of their own.
struct ReadbackFixture {
  // Must stay the first member: game and key_file are initialised from folder.path(), and members
  // are built in declaration order. Destruction runs in reverse, so the state is gone before the
  // folder object is.
  TempFolder folder;
  std::unique_ptr<AppState> state;
  fs::path game = folder.path() / "game";
  fs::path key_file = folder.path() / "config" / "orvanix" / "protection.key";

  ReadbackFixture() {
    const fs::path data = folder.path() / "data";
    fs::create_directories(data);
    state = make_state(data);
    write_file(game / "cstrike.exe", "MZ");
    write_file(game / "cstrike/config.cfg", "exec userconfig.cfg\n");
    // Has to follow the writes above, since fs::canonical throws for a path that does not exist
    // yet. From here on the tests use the resolved path.
    game = fs::canonical(game);
  }

  // Reads with the fixture's own database and key file, so a test that saved options through the
  // same key_file gets them merged into the result.
  Result<ClientOptions> read_back() {
    return read_client_options_from_game(state->db, game, key_file);
  }
};

// Takes a plain function pointer, which a lambda converts to only while it captures nothing.
// Starting from the defaults means a case names just the fields its config should move, and an
// unexpected change in another serialised field still fails the comparison.
ClientOptions defaults_with(void (*change)(ClientOptions&)) {
  ClientOptions options = default_client_options();
  change(options);
  return options;
}

// Turns the options into text so that one comparison covers all serialised fields and a failure
// prints both sides. The ordered variant keeps the keys in the order they were added.
std::string json_of(const ClientOptions& options) { return nlohmann::ordered_json(options).dump(); }

}  // namespace

TEST(ReadClientOptions, ReadsTheCvarsOfConfigCfg) {
  // Some expectations worth tracing: MP3Volume 0.125 gives 12.5 percent, rounded to 13, while 2
  // gives 200 and is held to 100. A crosshair size of 9 is held to 5, but 256 gives 4, the same as
  // letters do. Of "255 x 0 128 7" the x is skipped and the first three numbers make ff, 00, 80;
  // the 7 is unused. The later net_graph 1 does not undo the earlier 0.0. The oversized text is 25
  // bytes of cvars plus 1048576 slashes, so even its readable first lines are ignored.
  const struct {
    const char* name;
    // An owning string, because one case is built at run time from cvars and padding.
    std::string config;
    ClientOptions expected;
  } kCases[] = {
      {"no cvar keeps the defaults", "exec userconfig.cfg\n", default_client_options()},
      {"rate of 25000", "rate 25000\n", defaults_with([](ClientOptions& o) { o.optimal_rate = false; })},
      {"rate of 100000", "rate \"100000\"\n", defaults_with([](ClientOptions& o) { o.optimal_rate = true; })},
      {"net_graph 0.0 is off, m_rawinput 0.0 is on", "net_graph 0.0\nm_rawinput 0.0\nnet_graph 1\n",
       defaults_with([](ClientOptions& o) { o.raw_mouse = true; })},
      {"switches", "cl_minmodels 1\ncl_weather 1\ncl_shadows 2\nhud_draw 0\ncl_righthand 0\n"
                   "hud_radar_mode 0\ncl_crosshair_translucent 1\ncl_dynamiccrosshair 0\n",
       defaults_with([](ClientOptions& o) {
         // Shadows turn on for 2 as well as for 1, and hud_hidden is the inverse of its cvar:
         // hud_draw 0 hides the HUD.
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
      {"colour of two numbers keeps the default", "cl_crosshair_color \"255 0\"\n", default_client_options()},
      {"type 2 is the circle", "cl_crosshair_type 2\n", defaults_with([](ClientOptions& o) { o.crosshair_circle = true; })},
      {"type 3 is the dot", "cl_crosshair_type 3\n", defaults_with([](ClientOptions& o) { o.crosshair_dot = true; })},
      {"type 1 is the T", "cl_crosshair_type 1\n", defaults_with([](ClientOptions& o) { o.crosshair_t = true; })},
      {"a config.cfg over 1 MiB holds no cvars",
       "m_rawinput 1\nrate 100000\n" + std::string(1048576, '/'), default_client_options()},
      {"a line that is not UTF-8 is passed over alone", "m_rawinput 1\nrate 10\xff\n",
       defaults_with([](ClientOptions& o) { o.raw_mouse = true; })},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, since a read stores its result and the next case would
    // otherwise start from it instead of from the defaults.
    ReadbackFixture f;
    write_file(f.game / "cstrike/config.cfg", c.config);
    const auto options = f.read_back();
    // Stops the whole test, not just this case, because the next line dereferences the result.
    ASSERT_TRUE(options) << options.error().message;
    EXPECT_EQ(json_of(*options), json_of(c.expected));
  }
}

namespace {

// Every field the client's files can hold set away from its default, and some only the launcher
// keeps: what the player chose in the launcher before the client wrote anything.
ClientOptions chosen_in_the_launcher() {
  ClientOptions o = default_client_options();
  o.nickname = "Стрелок";
  o.password = "secret";
  o.language = "en";
  o.steam = true;
  o.browser_tab = "favorites";
  o.browser_auto = false;
  o.game_scheme = "TrackerScheme.res";
  o.hud_color = "#112233";
  o.smoke_color = "#445566";
  o.hud_roster = false;
  o.spectator_cs2 = false;
  o.avatar = "a1.tga";
  o.raw_mouse = true;
  // The opposite of what "rate 25000" reads as, so the tests below can tell whether that line was
  // taken or ignored.
  o.optimal_rate = true;
  o.extra_fps = true;
  o.weather = true;
  o.shadows = true;
  o.hud_hidden = true;
  o.net_graph = true;
  o.right_hand = false;
  o.radar_advanced = false;
  o.menu_volume = 30;
  o.crosshair_size = 2;
  o.crosshair_color = "#ff0000";
  o.crosshair_alpha = true;
  o.crosshair_dynamic = false;
  // Circle, dot and T all come from the single cvar cl_crosshair_type, so only one of them is set
  // here.
  o.crosshair_dot = true;
  o.config_exec = "configs/a.cfg";
  o.binds = {{"w", "+forward"}};
  o.heap_mb = 1024;
  o.windowed = true;
  o.aim_stable = true;
  o.death_notice = "compact";
  o.crosshair_gap = 7;
  return o;
}

}  // namespace

// A client that does not hold a value yet, or holds it where it cannot be read, must not reset
// what the player chose: the first prepare_game would write the defaults over it.
TEST(ReadClientOptions, WhatTheClientFilesDoNotHoldKeepsTheStoredValue) {
  const std::string kSettingsVdf = "platform/config/VelmoraClient.vdf";
  // The padded files go over their limits by the length of their real lines: launcher.cfg is 13
  // bytes plus 262144 spaces. Bytes that are not UTF-8 make a name line or a settings file count
  // as holding nothing, and "namex" must not match as "name". A quote inside the password or a
  // semicolon inside the nickname also leaves the stored value alone. The literal "fran\xE7" is
  // split before "ais" because a hex escape would swallow the a as another digit.
  const struct {
    const char* name;
    std::string config_cfg;
    std::string file;  // relative; empty: none
    std::string bytes;
  } kCases[] = {
      {"a fresh client", "exec userconfig.cfg\n", "", ""},
      {"a name line in CP1251",
       "name \"\xD1\xF2\xF0\xE5\xEB\xEE\xEA\"\r\nexec userconfig.cfg\r\n", "", ""},
      {"a config.cfg over 1 MiB", "rate 25000\nm_rawinput 0\n" + std::string(1048576, '/'), "", ""},
      {"settings without rows", "exec userconfig.cfg\n", kSettingsVdf,
       "\"VelmoraClient\"\n{\n\t\"General\"\n\t{\n\t}\n}\n"},
      {"settings in another code page", "exec userconfig.cfg\n", kSettingsVdf,
       "\"VelmoraClient\"\n{\n\t\"language\"\t\"fran\xE7" "ais\"\n"
       "\t\"mode\"\t\"builtin\"\t\"builtin\"\t\"\xE9.tga\"\n}\n"},
      {"settings over 1 MiB", "exec userconfig.cfg\n", kSettingsVdf,
       "\"language\" \"polish\"" + std::string(1048576, ' ')},
      {"a launcher.cfg over 256 KiB", "exec userconfig.cfg\n", "cstrike/launcher.cfg",
       "name \"Other\"\n" + std::string(262144, ' ')},
      {"another cvar that begins with name", "namex \"L-Nick\"\nexec userconfig.cfg\n", "", ""},
      {"a password with a quote inside",
       "setinfo \"_pw\" \"a\"b\"\nexec userconfig.cfg\n", "", ""},
      {"a nickname with a semicolon inside", "exec userconfig.cfg\n", "cstrike/launcher.cfg",
       "name \"a;quit\"\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ReadbackFixture f;
    const auto stored = save_client_options(f.state->db, chosen_in_the_launcher(), f.key_file);
    ASSERT_TRUE(stored) << stored.error().message;
    write_file(f.game / "cstrike/config.cfg", c.config_cfg);
    if (!c.file.empty()) write_file(f.game / c.file, c.bytes);

    const auto options = f.read_back();
    ASSERT_TRUE(options) << options.error().message;
    EXPECT_EQ(json_of(*options), json_of(*stored));
    // The returned options alone are not enough: the read also writes to the store, so the saved
    // copy must have survived too.
    EXPECT_EQ(json_of(*load_client_options(f.state->db, f.key_file)), json_of(*stored));
  }
}

TEST(ReadClientOptions, WhatTheClientFilesHoldOverridesTheStoredValue) {
  ReadbackFixture f;
  const auto stored = save_client_options(f.state->db, chosen_in_the_launcher(), f.key_file);
  ASSERT_TRUE(stored) << stored.error().message;
  // Both values differ from the stored ones: 25000 turns optimal_rate off, and 0.5 becomes 50 in
  // place of 30.
  write_file(f.game / "cstrike/config.cfg", "exec userconfig.cfg\nrate 25000\nMP3Volume 0.5\n");
  write_file(f.game / "cstrike/launcher.cfg", "name \"FromFiles\"\nsetinfo \"_pw\" \"other\"\n");
  write_file(f.game / "platform/config/VelmoraClient.vdf",
             "\"VelmoraClient\"\n{\n\t\"General\"\n\t{\n\t\t\"language\"\t\"polish\"\n"
             "\t\t\"steam_sync\"\t\"0\"\n\t}\n\t\"Avatar\" { \"mode\" \"default\" }\n}\n");

  const auto options = f.read_back();
  ASSERT_TRUE(options) << options.error().message;
  // Starts from the stored options, so fields the files do not mention, such as heap_mb 1024, must
  // come through unchanged.
  ClientOptions expected = *stored;
  expected.optimal_rate = false;
  expected.menu_volume = 50;
  expected.nickname = "FromFiles";
  expected.password = "other";
  // The settings file names the language by word, the options by short code: polish becomes pl.
  expected.language = "pl";
  expected.steam = false;
  expected.avatar = "default";
  EXPECT_EQ(json_of(*options), json_of(expected));
  EXPECT_EQ(json_of(*load_client_options(f.state->db, f.key_file)), json_of(expected));
}

TEST(ReadClient, ABlankPathAnswersTheStoredOptions) {
  ReadbackFixture f;
  ClientOptions stored = default_client_options();
  stored.password = "secret";
  ASSERT_TRUE(save_client_options(f.state->db, stored, f.key_file));
  // Here _pw has no quotes, while the override test quotes it; both forms are accepted.
  write_file(f.game / "cstrike/launcher.cfg", "setinfo _pw \"from the game\"\n");
  const auto options = read_client(*f.state, "  ", f.key_file);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->password, "secret");

  const auto read_back = read_client(*f.state, f.game.string(), f.key_file);
  ASSERT_TRUE(read_back) << read_back.error().message;
  EXPECT_EQ(read_back->password, "from the game");
}

TEST(ReadBinds, TakesKeyAndCommandWithOrWithoutQuotes) {
  ReadbackFixture f;
  // Five of the twelve lines survive, in file order. Dropped are the capitalised Bind, the
  // unclosed quote, and lines whose key or command is missing or empty. The unbind removes
  // nothing, and the repeated w is kept as a second entry.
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
  const auto binds = read_binds(fs::path(), f.game.string());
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
  // With k0 this makes 100 bind lines. Reading ends after the eightieth, k79, and k0 is refused
  // for its semicolon, which leaves k1 to k79.
  for (int i = 1; i < 100; ++i) config += "bind k" + std::to_string(i) + " +attack\n";
  write_file(f.game / "cstrike/config.cfg", config);
  const auto binds = read_binds(fs::path(), f.game.string());
  ASSERT_TRUE(binds) << binds.error().message;
  // The refused first line still counts among the eighty.
  ASSERT_EQ(binds->size(), 79u);
  EXPECT_EQ(binds->front().key, "k1");
  EXPECT_EQ(binds->back().key, "k79");

  // One byte over 1 MiB. Reading options passes over such a file quietly, but reading binds
  // reports an error.
  write_file(f.game / "cstrike/config.cfg", std::string(1048577, '\n'));
  const auto oversized = read_binds(fs::path(), f.game.string());
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().message,
            "Файл слишком большой: " + (f.game / "cstrike/config.cfg").string());
}

TEST(ListConfigs, ListsBothFoldersWithoutTheClientsOwnFiles) {
  ReadbackFixture f;
  write_file(f.game / "cstrike/configs/a.cfg", "");
  // Left out although it sits in the configs folder and is spelled with a capital: the client's
  // own names are matched without regard to case, in both folders.
  write_file(f.game / "cstrike/configs/Config.cfg", "");
  for (const char* name : {"b.CFG", "LAUNCHER.CFG", "UserConfig.cfg", "readme.txt"}) {
    write_file(f.game / "cstrike" / name, "");
  }
  // A directory, yet it is expected in the list: the name decides, not the kind of entry.
  fs::create_directories(f.game / "cstrike/folder.cfg");
  // Both long names come to 81 characters and are left out: 77 + 4 here, and 8 for "configs/" + 69
  // + 4 on the next line. The folder prefix counts towards the length.
  write_file(f.game / "cstrike" / (std::string(77, 'n') + ".cfg"), "");
  write_file(f.game / "cstrike/configs" / (std::string(69, 'n') + ".cfg"), "");
  const auto configs = list_configs(fs::path(), f.game.string());
  ASSERT_TRUE(configs) << configs.error().message;
  EXPECT_EQ(*configs, (std::vector<std::string>{"b.CFG", "configs/a.cfg", "folder.cfg"}));
}

TEST(ListConfigs, KeepsEightyNamesTheConfigsFolderFirst) {
  ReadbackFixture f;
  // 70 names here and 20 in cstrike make 90 candidates for 80 places. All 70 from configs must be
  // kept, so just 10 of the others fit.
  for (int i = 0; i < 70; ++i) write_file(f.game / "cstrike/configs" / ("c" + std::to_string(i) + ".cfg"), "");
  for (int i = 0; i < 20; ++i) write_file(f.game / "cstrike" / ("z" + std::to_string(i) + ".cfg"), "");
  const auto configs = list_configs(fs::path(), f.game.string());
  ASSERT_TRUE(configs) << configs.error().message;
  ASSERT_EQ(configs->size(), 80u);
  EXPECT_EQ(std::count_if(configs->begin(), configs->end(),
                          [](const std::string& name) { return name.starts_with("configs/"); }),
            70);
}
