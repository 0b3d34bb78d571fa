#include "core/game/server_connect.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/client/client_options.h"
#include "core/game_folder/game_operation_lock.h"
#include "core/mods/layer_store.h"
#include "core/backup/object_store.h"
#include "core/servers/favorites_sync.h"
#include "core/servers/server_lists.h"
#include "tests/core/game/launch_fixture.h"

namespace {

struct ConnectFixture : LaunchFixture {
  ConnectFixture() {
    // connect_server refuses a folder without launcher.cfg, so the game is prepared first. EXPECT
    // is used because ASSERT cannot return from a constructor.
    EXPECT_TRUE(prepare());
    EXPECT_TRUE(save_client_options(state->db, windowed_full_hd_in_polish(), key_file));
  }

  Result<LaunchedGame> connect(std::string_view address, std::string_view label) {
    return connect_server(*state, game.string(), address, label);
  }

  // A mod change a crash stopped halfway: the journal would put the stock file back.
  void leave_interrupted_mod_change() {
    write_file(folder.path() / "stock", "stock hit");
    const auto stock = store_backup_object(state->backup_dir, folder.path() / "stock");
    ASSERT_TRUE(stock);
    // The journal names its game folder and, for hit.wav, the object with the stock bytes. A
    // replay therefore turns "half-installed mod" back into "stock hit" and clears the stored
    // root.
    ASSERT_TRUE(write_undo_journal(state->db, journal_root_text(game),
                                   {{"cstrike/sound/hit.wav", *stock}}));
    write_file(game / "cstrike/sound/hit.wav", "half-installed mod");
  }

  std::vector<std::string> shared_history() {
    std::vector<std::string> addresses;
    // Read through the game folder, while stored_history reads the launcher's own store. They are
    // checked separately because one can be updated when the other is not, as with a full list.
    const auto entries = read_history_entries({}, game.string());
    EXPECT_TRUE(entries);
    if (entries) {
      for (const ServerEntry& entry : *entries) addresses.push_back(entry.address);
    }
    return addresses;
  }

  std::vector<std::pair<std::string, std::string>> stored_history() {
    std::vector<std::pair<std::string, std::string>> rows;
    const auto entries = list_server_entries(state->db, "history");
    EXPECT_TRUE(entries);
    if (entries) {
      for (const ServerEntry& entry : *entries) rows.emplace_back(entry.address, entry.label);
    }
    return rows;
  }

  std::vector<std::string> telemetry_bodies() {
    // A null body is kept as an empty string, so the number of entries still equals the number of
    // rows.
    std::vector<std::string> bodies;
    Statement statement(state->db, "SELECT body FROM telemetry_outbox ORDER BY id");
    while (statement.step() == Statement::Step::Row) bodies.push_back(statement.column_text(0).value_or(""));
    return bodies;
  }
};

// What windowed_full_hd_in_polish has to turn into: 1024 MB of heap is passed as 1024 * 1024 =
// 1048576, and "pl" as polish.
const std::vector<std::string> kOptionArguments = {"-window", "-heapsize", "1048576", "-freq",
                                                   "144",     "-w",        "1920",    "-h",
                                                   "1080",    "-lang",     "polish"};

}  // namespace

TEST(ConnectServer, StartsTheGameJoinedToTheServerAndRemembersIt) {
  ConnectFixture f;
  ASSERT_TRUE(write_setting(f.state->db, "telemetry_consent", "1"));
  f.leave_interrupted_mod_change();
  // Removed so that finding it later proves the connect wrote it, not the fixture's prepare.
  fs::remove(f.game / "user_game_config.ini");

  // The port has a leading zero. It is read as a number and written back as 27015, while the host
  // keeps its capitals.
  const auto connected = f.connect("Alpha.Lan:027015", "");
  ASSERT_TRUE(connected) << connected.error().message;
  // The first recorded line is the working folder; the arguments follow it.
  std::vector<std::string> expected = {f.game.string(), "+exec", "launcher.cfg", "+connect",
                                       "Alpha.Lan:27015"};
  expected.insert(expected.end(), kOptionArguments.begin(), kOptionArguments.end());
  EXPECT_EQ(f.recorded_start(connected->pid), expected);
  // The answer serialises to the pid and nothing else.
  EXPECT_EQ(nlohmann::ordered_json(*connected).dump(),
            "{\"pid\":" + std::to_string(connected->pid) + "}");

  // The interrupted change was finished and the stored options written before the start.
  EXPECT_EQ(read_file(f.game / "cstrike/sound/hit.wav"), "stock hit");
  EXPECT_FALSE(read_undo_root(f.state->db)->has_value());
  EXPECT_TRUE(read_file(f.game / "user_game_config.ini").ends_with("polish"));

  EXPECT_EQ(f.shared_history(), std::vector<std::string>{"Alpha.Lan:27015"});
  EXPECT_EQ(f.stored_history(),
            (std::vector<std::pair<std::string, std::string>>{{"Alpha.Lan:27015",
                                                               "Alpha.Lan:27015"}}));
  // The event carries the address as the page sent it.
  const auto bodies = f.telemetry_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find("\"connect_requested\""), std::string::npos) << bodies[0];
  EXPECT_NE(bodies[0].find("\"address\":\"Alpha.Lan:027015\""), std::string::npos) << bodies[0];

  // Joining again relabels the entry and keeps one line in the shared file.
  const auto again = f.connect("Alpha.Lan:+27015", "Alpha");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(f.recorded_start(again->pid).empty());
  EXPECT_EQ(f.shared_history(), std::vector<std::string>{"Alpha.Lan:27015"});
  EXPECT_EQ(f.stored_history(),
            (std::vector<std::pair<std::string, std::string>>{{"Alpha.Lan:27015", "Alpha"}}));
}

TEST(ConnectServer, WhileTheGameRunsStartsAnotherWithoutTouchingItsFiles) {
  ConnectFixture f;
  f.leave_interrupted_mod_change();
  // Removed so that its absence at the end shows nothing was written to the registry while a game
  // runs.
  fs::remove(f.registry);
  f.start_game();
  const FolderSnapshot before = snapshot(f.game);

  const auto connected = f.connect("10.0.0.5:27015", "Dust");
  ASSERT_TRUE(connected) << connected.error().message;
  const auto started = f.recorded_start(connected->pid);
  // Guards the range below, which needs the folder and four arguments; the option arguments after
  // them are not compared here.
  ASSERT_GE(started.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(started.begin() + 1, started.begin() + 5),
            (std::vector<std::string>{"+exec", "launcher.cfg", "+connect", "10.0.0.5:27015"}));
  // Only the shared history is written; the interrupted change waits for a stopped game.
  EXPECT_EQ(changed_files(before, snapshot(f.game)),
            std::set<std::string>{"platform/config/OrvanixSharedHistory.vdf"});
  EXPECT_TRUE(read_undo_root(f.state->db)->has_value());
  EXPECT_FALSE(fs::exists(f.registry));
}

TEST(ConnectServer, RefusesBeforeStartingTheGame) {
  // The refusals fall on two sides of the recovery: launcher.cfg is checked before it, so the
  // journal stays, and the address is parsed after it, so by then the stock file is back.
  const struct {
    const char* name;
    void (*arrange)(ConnectFixture&);
    std::string address;
    std::string error;
    bool replayed;  // whether the interrupted change was finished before the refusal
  } kCases[] = {
      {"no launcher.cfg", [](ConnectFixture& f) { fs::remove(f.game / "cstrike/launcher.cfg"); },
       "10.0.0.5:27015", "Сначала подготовьте игру", false},
      {"launcher.cfg a folder",
       [](ConnectFixture& f) {
         fs::remove(f.game / "cstrike/launcher.cfg");
         fs::create_directory(f.game / "cstrike/launcher.cfg");
       },
       "10.0.0.5:27015", "Сначала подготовьте игру", false},
      {"launcher.cfg a dangling link",
       [](ConnectFixture& f) {
         fs::remove(f.game / "cstrike/launcher.cfg");
         fs::create_symlink(f.folder.path() / "missing.cfg", f.game / "cstrike/launcher.cfg");
       },
       "10.0.0.5:27015", "Сначала подготовьте игру", false},
      {"launcher.cfg a link to a file",
       [](ConnectFixture& f) {
         fs::rename(f.game / "cstrike/launcher.cfg", f.folder.path() / "elsewhere.cfg");
         // The target is the very launcher.cfg that was accepted before, so it is the link itself
         // that is refused, not the content.
         fs::create_symlink(f.folder.path() / "elsewhere.cfg", f.game / "cstrike/launcher.cfg");
       },
       "10.0.0.5:27015", "Сначала подготовьте игру", false},
      {"blanks around the address", [](ConnectFixture&) {}, " 10.0.0.5:27015",
       "Некорректный адрес мастер-сервера", true},
      {"no port", [](ConnectFixture&) {}, "10.0.0.5", "Адрес мастер-сервера должен быть host:port",
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ConnectFixture f;
    f.leave_interrupted_mod_change();
    c.arrange(f);
    const FolderSnapshot before = snapshot(f.game);
    const auto connected = f.connect(c.address, "x");
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().message, c.error);
    EXPECT_EQ(read_undo_root(f.state->db)->has_value(), !c.replayed);
    // After a replay hit.wav has its stock bytes again, so only the rows refused earlier can
    // expect an unchanged folder.
    if (!c.replayed) {
      EXPECT_EQ(snapshot(f.game), before);
    }
    EXPECT_TRUE(f.stored_history().empty());
  }
}

TEST(ConnectServer, StopsWhenTheGameFolderCannotBeRecovered) {
  ConnectFixture f;
  // Plays another operation already under way on the game's files: the recovery needs this lock,
  // and without it the connect must stop.
  const auto held = acquire_game_operation_lock(f.state->backup_dir);
  ASSERT_TRUE(held);
  const FolderSnapshot before = snapshot(f.game);
  const auto connected = f.connect("10.0.0.5:27015", "x");
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().message, "Операция с файлами игры уже выполняется");
  EXPECT_EQ(snapshot(f.game), before);
}

// The game is running by then: the player gets its pid, the journal the failed bookkeeping.
TEST(ConnectServer, AnswersThePidWhenTheHistoryListIsFull) {
  ConnectFixture f;
  for (int i = 1; i <= 100; ++i) {
    ASSERT_TRUE(add_history_entry(f.state->db, f.state->environment.clock,
                                  "10.0.0." + std::to_string(i) + ":27015", ""));
  }
  for (const std::string address : {"10.0.1.1:27015", "10.0.0.7:27015"}) {
    SCOPED_TRACE(address);
    const auto connected = f.connect(address, "new label");
    ASSERT_TRUE(connected) << connected.error().message;
    // Index 4 follows the folder, +exec, launcher.cfg and +connect; at() throws if the record is
    // shorter.
    EXPECT_EQ(f.recorded_start(connected->pid).at(4), address);
    EXPECT_EQ(f.journal().front(), "warn В списке уже 100 серверов");
    // The shared file still takes the address, as its last entry, although the store refused it.
    EXPECT_EQ(f.shared_history().back(), address);
  }
  EXPECT_EQ(f.stored_history().size(), 100u);
}
