/*
 * Follows client options from their values to the console lines a running game's window receives.
 * The first tests check the text build_live_client_commands makes, the next send single commands
 * through a GameWindowChannel, and the last drive write_client_command, which stores the options,
 * writes the config files and sends the lines if the game counts as running. FakeGameWindow sits
 * behind the channel and keeps what it was sent, so "nothing sent" can be checked as firmly as an
 * exact message. WriteClientFixture adds a store, game folder, key and process list; a test
 * arranges these before it calls write.
 */
#include "core/game/live_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/client/client_readback.h"
#include "core/store/app_state.h"
#include "tests/test_support.h"
#include "tests/turned_client_options.h"

namespace {

namespace fs = std::filesystem;

// Stands in for the game's window and keeps every message it was handed, byte for byte.
struct FakeGameWindow {
  bool present = true;
  std::vector<CopyDataMessage> received;

  // Both callbacks hold this, so the FakeGameWindow has to stay alive and in place for as long as
  // the channel is used.
  GameWindowChannel channel() {
    return GameWindowChannel{
        [this]() -> std::optional<GameWindow> {
          if (!present) return std::nullopt;
          return GameWindow{0x1234};
        },
        [this](GameWindow window, const CopyDataMessage& message) {
          // Ties the two callbacks together: the message must go to the very handle the lookup
          // returned.
          EXPECT_EQ(window, GameWindow{0x1234});
          received.push_back(message);
        },
    };
  }

  // The console lines as the game reads them: each message's text without its "\n" and NUL.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const CopyDataMessage& m : received) {
      // Cuts two bytes without looking at them, so each message must hold at least two. The ending
      // itself is compared byte for byte in SendsTrimmedLineOrRefuses.
      out.emplace_back(m.data.begin(), m.data.end() - 2);
    }
    return out;
  }
};

CopyDataMessage message_of(std::string_view bytes) {
  // The size counts each byte given, a closing NUL too: "say hi\n" with its NUL makes 8.
  return CopyDataMessage{0, static_cast<std::uint32_t>(bytes.size()),
                         std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

// A store, a game folder and a process list of their own, and a game window that listens.
struct WriteClientFixture {
  TempFolder folder;
  std::unique_ptr<AppState> state;
  fs::path game = folder.path() / "game";
  fs::path registry = folder.path() / "config" / "registry.json";
  fs::path key_file = folder.path() / "config" / "protection.key";
  fs::path proc = folder.path() / "proc";
  FakeGameWindow window;

  WriteClientFixture() {
    state = make_state(folder.path() / "data");
    // Set before any command runs, so that registry, process list and key are the test's own and
    // not the machine's. stored() reads with the same key_file the command is given here.
    state->environment.registry_file = registry;
    state->environment.proc_root = proc;
    state->environment.protection_key_file = key_file;
    // Applying options needs a config.cfg that executes userconfig.cfg; the "apply failed" case
    // takes this line away to make the write fail.
    make_game_folder(game, "exec userconfig.cfg\n");
    // An empty process list means that no game runs. A missing one is a different case and counts
    // as running.
    fs::create_directories(proc);
  }

  void start_game() {
    write_file(proc / "4242" / "comm", "cstrike.exe\n");
    write_file(proc / "4242" / "stat", "4242 (cstrike.exe) S 1 4242 0");
  }

  Result<ClientOptions> write(const ClientOptions& options, std::string_view path) {
    // Goes through the fixture's own window, so whatever the command sends ends up in
    // window.received.
    return write_client_command(*state, options, path, window.channel());
  }

  Result<ClientOptions> stored() { return load_client_options(state->db, key_file); }
};

// Takes a plain function pointer, to which a lambda without captures converts; a table row can
// then show just the options that differ from the defaults.
ClientOptions options_with(void (*change)(ClientOptions&)) {
  ClientOptions options;
  change(options);
  return options;
}

}  // namespace

TEST(LiveClientCommands, TwentyLinesInTheirOrder) {
  // Whole vectors are compared, so a missing, extra or swapped line fails. Other tests pick lines
  // by position and depend on this order: 0 volume, 8 crosshair type, 9 size, 10 colour, 18
  // weather, 19 shadows.
  const struct {
    const char* name;
    ClientOptions options;
    std::vector<std::string> lines;
  } kCases[] = {
      {"defaults",
       ClientOptions{},
       {"MP3Volume 0.00", "m_rawinput 0", "hud_draw 1", "net_graph 0", "cl_righthand 1",
        "cl_team_roster 1", "cl_spectator_style 1", "hud_radar_mode 1", "cl_crosshair_type 0",
        "cl_crosshair_size medium", "cl_crosshair_color \"50 250 50\"",
        "cl_crosshair_translucent 0", "cl_dynamiccrosshair 1", "rate 25000", "cl_updaterate 60",
        "cl_cmdrate 60", "ex_interp 0.1", "cl_minmodels 0", "cl_weather 1", "cl_shadows 1"}},
      {"every option turned",
       every_option_turned(),
       {"MP3Volume 0.35", "m_rawinput 1", "hud_draw 0", "net_graph 1", "cl_righthand 0",
        "cl_team_roster 0", "cl_spectator_style 0", "hud_radar_mode 0", "cl_crosshair_type 3",
        "cl_crosshair_size large", "cl_crosshair_color \"255 0 0\"", "cl_crosshair_translucent 1",
        "cl_dynamiccrosshair 0", "rate 100000", "cl_updaterate 101", "cl_cmdrate 101",
        "ex_interp 0.01", "cl_minmodels 1", "cl_weather 0", "cl_shadows 1"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_live_client_commands(c.options), c.lines);
  }
}

// Volume is a percentage written with two decimals, so 5 becomes 0.05 and not 0.5. Of the
// crosshair shapes circle (2) beats dot (3), which beats T (1); with none set the type is 0. Sizes
// 1, 2 and 3 have names of their own, while 0 and 5 both give large. Weather and shadows can be
// switched off only while extra_fps is on: with it off, weather = false still writes cl_weather 1.
TEST(LiveClientCommands, EachValueIsWrittenAsTheGameReadsIt) {
  const struct {
    const char* name;
    ClientOptions options;
    std::size_t line;
    std::string text;
  } kCases[] = {
      {"volume 35", options_with([](ClientOptions& o) { o.menu_volume = 35; }), 0,
       "MP3Volume 0.35"},
      {"volume 5 keeps its zero", options_with([](ClientOptions& o) { o.menu_volume = 5; }), 0,
       "MP3Volume 0.05"},
      {"volume 50", options_with([](ClientOptions& o) { o.menu_volume = 50; }), 0,
       "MP3Volume 0.50"},
      {"volume 100", options_with([](ClientOptions& o) { o.menu_volume = 100; }), 0,
       "MP3Volume 1.00"},
      {"T alone", options_with([](ClientOptions& o) { o.crosshair_t = true; }), 8,
       "cl_crosshair_type 1"},
      {"circle before dot and T",
       options_with([](ClientOptions& o) { o.crosshair_circle = o.crosshair_dot = o.crosshair_t = true; }),
       8, "cl_crosshair_type 2"},
      {"dot before T", options_with([](ClientOptions& o) { o.crosshair_dot = o.crosshair_t = true; }),
       8, "cl_crosshair_type 3"},
      {"size 0", options_with([](ClientOptions& o) { o.crosshair_size = 0; }), 9,
       "cl_crosshair_size large"},
      {"size 1", options_with([](ClientOptions& o) { o.crosshair_size = 1; }), 9,
       "cl_crosshair_size tiny"},
      {"size 2", options_with([](ClientOptions& o) { o.crosshair_size = 2; }), 9,
       "cl_crosshair_size extra_small"},
      {"size 3", options_with([](ClientOptions& o) { o.crosshair_size = 3; }), 9,
       "cl_crosshair_size small"},
      {"size 5", options_with([](ClientOptions& o) { o.crosshair_size = 5; }), 9,
       "cl_crosshair_size large"},
      {"extraFps off keeps weather on", options_with([](ClientOptions& o) { o.weather = false; }), 18,
       "cl_weather 1"},
      {"extraFps on with weather", options_with([](ClientOptions& o) { o.extra_fps = o.weather = true; }),
       18, "cl_weather 1"},
      {"extraFps on with shadows", options_with([](ClientOptions& o) { o.extra_fps = o.shadows = true; }),
       19, "cl_shadows 1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto lines = build_live_client_commands(c.options);
    // Ends the test before the lookup below, which reaches index 19 and would run past a shorter
    // result.
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[c.line], c.text);
  }
}

// Leading # signs are dropped and six bytes must remain, otherwise all three channels take the
// default 50 250 50. Each pair is then read as hex by itself, and a pair with a sign, a blank or
// another letter falls back alone: "#12 456" splits into "12", " 4" and "56", giving 18, the
// default 250 and 86. Three Cyrillic letters make six bytes in UTF-8 and pass the length check,
// but no pair is hex.
TEST(LiveClientCommands, CrosshairColourFallsBackPerChannel) {
  const struct {
    const char* color;
    const char* value;
  } kCases[] = {
      {"#32fa32", "50 250 50"},
      {"#FF0000", "255 0 0"},
      {"##0a0B0c", "10 11 12"},
      {"0000ff", "0 0 255"},
      {"#ff00zz", "255 0 50"},
      {"#zz00ff", "50 0 255"},
      {"#+f-f0f", "50 250 15"},
      {"#12 456", "18 250 86"},
      {"#f 0z00", "50 250 0"},
      {"#fff", "50 250 50"},
      {"#ff00ff00", "50 250 50"},
      {"", "50 250 50"},
      {"###", "50 250 50"},
      {"#ффф", "50 250 50"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.color);
    ClientOptions options;
    options.crosshair_color = c.color;
    EXPECT_EQ(build_live_client_commands(options)[10],
              std::string("cl_crosshair_color \"") + c.value + "\"");
  }
}

TEST(GameConsoleCommand, SendsTrimmedLineOrRefuses) {
  // The longest command accepted. With a blank at each end it is 242 bytes and still passes, so
  // the limit applies after trimming; one more x is refused.
  const std::string longest(240, 'x');
  // Strings that hold a NUL are built with an explicit length, since the constructor would
  // otherwise stop at it: "say hello" is 9 bytes, with "\n" and NUL 11. A NUL is not trimmed like
  // white space, so even one at the end refuses the command, whereas an inner line end goes
  // through in the same message.
  const struct {
    const char* name;
    std::string command;
    std::string bytes;  // what reaches the window; empty: refused
  } kCases[] = {
      {"blanks around", "  say hello  ", std::string("say hello\n\0", 11)},
      {"unicode white space around", "\u00a0\tsay hi\u3000\n", std::string("say hi\n\0", 8)},
      {"inner line end passes", "say a\nsay b", std::string("say a\nsay b\n\0", 13)},
      {"240 bytes after trimming", " " + longest + " ", longest + std::string("\n\0", 2)},
      {"241 bytes", longest + "x", ""},
      {"blanks only", "   ", ""},
      {"empty", "", ""},
      {"NUL inside", std::string("say\0hi", 6), ""},
      {"NUL at the end", std::string("say hi\0", 7), ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeGameWindow game;
    const auto sent = send_game_console_command(c.command, game.channel());
    // Can stand for a refusal, because an accepted command carries at least its "\n" and NUL.
    if (c.bytes.empty()) {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().message, "Некорректная команда");
      EXPECT_TRUE(game.received.empty());
    } else {
      ASSERT_TRUE(sent);
      // Comparing the whole list also proves that one message was sent, not several.
      EXPECT_EQ(game.received, std::vector<CopyDataMessage>{message_of(c.bytes)});
    }
  }
}

TEST(GameConsoleCommand, NoWindowSendsNothingAndSucceeds) {
  FakeGameWindow game;
  game.present = false;
  EXPECT_TRUE(send_game_console_command("say hello", game.channel()));
  EXPECT_TRUE(game.received.empty());
  // Without a window the command is still checked: the page learns of a bad command at once.
  const auto refused = send_game_console_command(" ", game.channel());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Некорректная команда");
}

TEST(GameConsoleCommand, SystemChannelFindsNoWindowHere) {
  // Asks the real system channel, so the test holds only where no game window is open.
  EXPECT_FALSE(system_game_window_channel().find_window());
  EXPECT_TRUE(send_game_console_command("say hello", system_game_window_channel()));
}

TEST(WriteClient, RunningGameGetsTheLiveLinesAfterTheFiles) {
  ClientOptions options;
  options.menu_volume = 35;
  options.crosshair_color = "#FF0000";
  options.crosshair_size = 0;
  // Lets weather and shadows follow their own options: weather is set below and gives 1, shadows
  // is left unset and gives 0.
  options.extra_fps = true;
  options.weather = true;
  // Built from the options as stored, not as passed: a raw size 0 would give large, but it is
  // raised to 1 first and gives tiny.
  const std::vector<std::string> kLines = {
      "MP3Volume 0.35", "m_rawinput 0", "hud_draw 1", "net_graph 0", "cl_righthand 1",
      "cl_team_roster 1", "cl_spectator_style 1", "hud_radar_mode 1", "cl_crosshair_type 0",
      // The stored size is at least 1, and the colour is lower-cased before anything is sent.
      "cl_crosshair_size tiny", "cl_crosshair_color \"255 0 0\"", "cl_crosshair_translucent 0",
      "cl_dynamiccrosshair 1", "rate 25000", "cl_updaterate 60", "cl_cmdrate 60", "ex_interp 0.1",
      "cl_minmodels 1", "cl_weather 1", "cl_shadows 0"};
  // When the process list cannot be read the lines are sent all the same. That costs nothing if no
  // game is there, since a send without a window succeeds.
  const struct {
    const char* name;
    bool game_started;
    bool proc_readable;
    std::vector<std::string> lines;
  } kCases[] = {
      {"game runs", true, true, kLines},
      {"process list unreadable counts as running", false, false, kLines},
      {"game does not run", false, true, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteClientFixture f;
    if (c.game_started) f.start_game();
    if (!c.proc_readable) fs::remove_all(f.proc);

    const auto written = f.write(options, f.game.string());
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(written->crosshair_color, "#ff0000");
    EXPECT_EQ(f.window.lines(), c.lines);
    // Holds for each row: the process list decides only about sending, not about writing the
    // files.
    EXPECT_TRUE(read_file(f.game / "cstrike" / "launcher.cfg").starts_with("// Managed by Orvanix.\n"));
    const auto stored = f.stored();
    ASSERT_TRUE(stored);
    // The caller gets back what the store now holds, corrections included.
    EXPECT_EQ(*stored, *written);
  }
}

TEST(WriteClient, BlankPathOnlyStores) {
  for (const char* path : {"", " \t "}) {
    SCOPED_TRACE(std::string("path \"") + path + "\"");
    WriteClientFixture f;
    // The game runs here, so it is the blank path and nothing else that keeps the window quiet.
    f.start_game();
    ClientOptions options;
    options.crosshair_size = 42;
    const auto written = f.write(options, path);
    ASSERT_TRUE(written) << written.error().message;
    // 42 is brought down to 10 although no file is written, so the range is applied before storing
    // and does not depend on a game folder.
    EXPECT_EQ(written->crosshair_size, 10);
    const auto stored = f.stored();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, *written);
    EXPECT_TRUE(f.window.received.empty());
    EXPECT_FALSE(fs::exists(f.game / "cstrike" / "launcher.cfg"));
  }
}

TEST(WriteClient, FailuresAnswerTheirSentenceAndSendNothing) {
  // One failure for each stage: checking the options, checking the folder, and changing the files.
  // In the last one the options were already accepted, yet the store must still hold the old ones.
  const struct {
    const char* name;
    void (*prepare)(WriteClientFixture&, ClientOptions&);
    std::string error;
    bool options_stored;
  } kCases[] = {
      {"options refused", [](WriteClientFixture&, ClientOptions& o) { o.nickname = "bad;name"; },
       "Ник может содержать до 32 символов без кавычек, слэша и точки с запятой", false},
      {"folder refused",
       [](WriteClientFixture& f, ClientOptions&) { fs::remove(f.game / "cstrike.exe"); },
       "В папке нет cstrike.exe и cstrike/config.cfg", false},
      {"apply failed",
       [](WriteClientFixture& f, ClientOptions&) {
         write_file(f.game / "cstrike" / "config.cfg", "name \"old\"\n");
       },
       "config.cfg не подключает userconfig.cfg. Файл не изменён.", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteClientFixture f;
    // With a running game, an empty window can only be due to the failure.
    f.start_game();
    ClientOptions options;
    // Differs from the default 0, so the stored volume tells whether these options got through.
    options.menu_volume = 70;
    c.prepare(f, options);

    const auto written = f.write(options, f.game.string());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, c.error);
    EXPECT_TRUE(f.window.received.empty());
    const auto stored = f.stored();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->menu_volume, c.options_stored ? 70 : 0);
  }
}

// A config.cfg the player made read-only fails the call after launcher.cfg and userconfig.cfg
// could be written: they are put back, and the store and the read-back keep the old options.
TEST(WriteClient, UnreplaceableConfigCfgLeavesEveryFileAndTheStoreAsTheyWere) {
  WriteClientFixture f;
  ClientOptions before;
  before.nickname = "Old";
  before.password = "oldpw";
  before.config_exec = "old.cfg";
  // Has to succeed: it puts the old values into the files and the store, which are the state
  // expected after the failure.
  ASSERT_TRUE(f.write(before, f.game.string()));
  const fs::path config_cfg = f.game / "cstrike" / "config.cfg";
  const auto files = snapshot_tree(f.game);
  // Comes after the first write, which must not be hindered by it.
  fs::permissions(config_cfg, fs::perms::owner_read | fs::perms::group_read);

  ClientOptions after = before;
  after.nickname = "New";
  after.password = "newpw";
  after.config_exec = "new.cfg";
  const auto written = f.write(after, f.game.string());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Не удалось заменить " + config_cfg.string());
  EXPECT_EQ(snapshot_tree(f.game), files);
  const auto stored = f.stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->nickname, "Old");
  EXPECT_EQ(stored->password, "oldpw");
  // Checked apart from the store, as read_client is also given the game folder, where new values
  // could have been left behind.
  const auto read_back = read_client(*f.state, f.game.string(), f.key_file);
  ASSERT_TRUE(read_back) << read_back.error().message;
  EXPECT_EQ(read_back->nickname, "Old");
  EXPECT_EQ(read_back->password, "oldpw");
}
