/*
 * These tests follow the game from preparation to start on a temporary game folder, each through a
 * LaunchFixture of its own. Preparation checks the master server address and config.cfg, writes
 * the launcher's files, wires launcher.cfg into userconfig.cfg and deletes the master server
 * lists. Launching needs a prepared folder, finishes an interrupted mod change, applies the stored
 * options and starts cstrike.exe with arguments built from them. Most tests compare snapshots of
 * the folder from before and after, so a file touched without need fails them as surely as one
 * left out.
 */
#include "core/game/game_launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/client/client_config.h"
#include "core/launcher/preferences.h"
#include "core/game_folder/game_operation_lock.h"
#include "core/mods/layer_store.h"
#include "core/backup/object_store.h"
#include "tests/core/game/launch_fixture.h"

namespace {

// The marked block that preparation keeps in userconfig.cfg. The markers let a later run find the
// block and replace it where it stands.
constexpr std::string_view kBlock = "// orvanix:begin\nexec launcher.cfg\n// orvanix:end\n";

}  // namespace

TEST(PrepareGame, WritesTheLauncherFilesAndDeletesTheMasterServerLists) {
  LaunchFixture f;
  const FolderSnapshot before = snapshot(f.game);
  const auto prepared = f.prepare();
  ASSERT_TRUE(prepared) << prepared.error().message;

  // Deleted files count as changed, which is why both MasterServer.vdf lists appear here although
  // they are gone afterwards.
  EXPECT_EQ(changed_files(before, snapshot(f.game)),
            (std::set<std::string>{"cstrike/config.cfg", "cstrike/launcher.cfg",
                                   "cstrike/userconfig.cfg", "platform/config/MasterServer.vdf",
                                   "platform/config/VelmoraClient.vdf",
                                   "platform/defaults/MasterServer.vdf", "user_game_config.ini"}));
  EXPECT_FALSE(fs::exists(f.game / "platform/config/MasterServer.vdf"));
  EXPECT_FALSE(fs::exists(f.game / "platform/defaults/MasterServer.vdf"));
  EXPECT_EQ(read_file(f.game / "cstrike/userconfig.cfg"), kBlock);
  EXPECT_TRUE(read_file(f.game / "cstrike/launcher.cfg").starts_with("// Managed by Orvanix.\n"));
  // The nick read back from config.cfg reaches launcher.cfg.
  EXPECT_NE(read_file(f.game / "cstrike/launcher.cfg").find("name \"Fixture\""), std::string::npos);

  nlohmann::ordered_json answer = *prepared;
  // Comparing the dumped text also fixes the order of the members. The answer still names the
  // MasterServer.vdf in the config folder, although preparation has just deleted it.
  EXPECT_EQ(answer.dump(),
            nlohmann::ordered_json({{"launcherCfg", (f.game / "cstrike/launcher.cfg").string()},
                                    {"userconfig", (f.game / "cstrike/userconfig.cfg").string()},
                                    {"masterServer",
                                     (f.game / "platform/config/MasterServer.vdf").string()}})
                .dump());
  EXPECT_EQ(f.journal().front(), "info Игра подготовлена");
  // The engine library was adopted and copied into the backup store.
  EXPECT_FALSE(fs::is_empty(f.state->backup_dir / "client"));
}

// The client's lists are deleted only inside the game folder: a platform folder, or its defaults,
// that is a link elsewhere leads to lists that are not this game's.
TEST(PrepareGame, DeletesNoMasterServerListThroughALinkOutOfTheGameFolder) {
  for (const char* linked : {"platform", "platform/defaults"}) {
    SCOPED_TRACE(linked);
    LaunchFixture f;
    const fs::path outside = f.folder.path() / "outside";
    // One outside folder serves both cases: linked as "platform" it offers the lists in config and
    // defaults, and linked as "platform/defaults" it offers the one at its top.
    for (const char* list : {"MasterServer.vdf", "config/MasterServer.vdf",
                             "defaults/MasterServer.vdf"}) {
      write_file(outside / list, "\"MasterServer\"\n{\n}\n");
    }
    // The real folder must go first, since a link cannot be created over an existing name.
    fs::remove_all(f.game / linked);
    fs::create_directory_symlink(outside, f.game / linked);
    const auto before = snapshot_tree(outside);
    (void)f.prepare();  // a linked platform folder also refuses the VDF settings' write
    EXPECT_EQ(snapshot_tree(outside), before);
  }
}

TEST(PrepareGame, WiresTheUserconfigBlockOnce) {
  const std::string block(kBlock);
  const struct {
    const char* name;
    std::optional<std::string> userconfig;  // nothing: no file
    std::string wired;
    std::string error;
  } kCases[] = {
      {"absent file", std::nullopt, block, ""},
      {"no final line feed", "bind x y", "bind x y\n" + block, ""},
      {"block replaced in place", "a\n// orvanix:begin\nexec other.cfg\n// orvanix:end\nb\n",
       "a\n" + block + "b\n", ""},
      {"CR LF markers are no markers",
       "// orvanix:begin\r\nexec launcher.cfg\r\n// orvanix:end\r\n",
       "// orvanix:begin\r\nexec launcher.cfg\r\n// orvanix:end\r\n" + block, ""},
      {"end marker alone", "// orvanix:end\n", "", "userconfig.cfg содержит повреждённую метку лаунчера"},
      {"begin marker alone", "x\n// orvanix:begin\n", "",
       "userconfig.cfg содержит повреждённую метку лаунчера"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LaunchFixture f;
    const fs::path userconfig = f.game / "cstrike/userconfig.cfg";
    if (c.userconfig) write_file(userconfig, *c.userconfig);
    // The second run starts from what the first one wrote and must give the same text, so a block
    // that is already there is replaced and not added again. A refused file must be refused again,
    // unchanged.
    for (int run = 0; run < 2; ++run) {
      const auto prepared = f.prepare();
      if (c.error.empty()) {
        ASSERT_TRUE(prepared) << prepared.error().message;
        EXPECT_EQ(read_file(userconfig), c.wired);
      } else {
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().message, c.error);
        EXPECT_EQ(read_file(userconfig), *c.userconfig);
        // The list is still there, so a damaged marker stops the preparation before it deletes
        // anything.
        EXPECT_TRUE(fs::exists(f.game / "platform/config/MasterServer.vdf"));
      }
    }
  }
}

TEST(PrepareGame, RefusesAnotherMasterServerOrAnUnwiredConfigBeforeWriting) {
  const std::string host = built_in_master_host();
  // The client takes its master server from the library, so the only address accepted is the
  // built-in host with port 27010; any other well-formed one is answered with this message.
  const std::string dll_message = "Мастер-сервер клиента задан в DLL: " + host + ":27010";
  const struct {
    const char* name;
    std::string master;
    std::string config;
    std::string error;
  } kCases[] = {
      {"other port", host + ":27011", "exec userconfig.cfg\n", dll_message},
      {"other host", "master.example.test:27010", "exec userconfig.cfg\n", dll_message},
      {"host in other letter case", "X" + host + ":27010", "exec userconfig.cfg\n", dll_message},
      {"no colon", host, "exec userconfig.cfg\n", "Адрес мастер-сервера должен быть host:port"},
      {"config.cfg without the exec line", host + ":27010", "name x\n",
       "config.cfg не подключает userconfig.cfg. Файл не изменён."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LaunchFixture f;
    write_file(f.game / "cstrike/config.cfg", c.config);
    // Taken after the case's config.cfg is written, so that an equal snapshot at the end means the
    // refused preparation itself wrote nothing.
    const FolderSnapshot before = snapshot(f.game);
    const auto prepared = f.prepare(c.master);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message, c.error);
    EXPECT_EQ(snapshot(f.game), before);
  }
}

// The early check lets a commented exec line pass, so userconfig.cfg and launcher.cfg are already
// written when the later step, which does not count comments, refuses. Only config.cfg is left as
// it was, although the message is the same as for a missing line.
TEST(PrepareGame, ACommentedExecLineFailsOnlyAtTheApply) {
  LaunchFixture f;
  write_file(f.game / "cstrike/config.cfg", "// exec userconfig.cfg\n");
  const auto prepared = f.prepare();
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message, "config.cfg не подключает userconfig.cfg. Файл не изменён.");
  EXPECT_EQ(read_file(f.game / "cstrike/userconfig.cfg"), kBlock);
  EXPECT_TRUE(fs::exists(f.game / "cstrike/launcher.cfg"));
  EXPECT_EQ(read_file(f.game / "cstrike/config.cfg"), "// exec userconfig.cfg\n");
}

TEST(LaunchArguments, FollowTheOptionsInTheirOrder) {
  // Builds options that differ from the defaults only in what the function sets. The lambdas
  // passed to it capture nothing, which lets them convert to a plain function pointer.
  const auto with = [](void (*change)(ClientOptions&)) {
    ClientOptions options;
    change(options);
    return options;
  };
  const struct {
    const char* name;
    ClientOptions options;
    std::vector<std::string> arguments;
  } kCases[] = {
      {"defaults", ClientOptions{}, {"-lang", "russian"}},
      {"windowed full hd in Polish", windowed_full_hd_in_polish(),
       {"-window", "-heapsize", "1048576", "-freq", "144", "-w", "1920", "-h", "1080", "-lang",
        "polish"}},
      {"values outside their lists",
       with([](ClientOptions& o) {
         // None of these values is on its list, so the heap, frequency and size switches are left
         // out, and the language falls back to russian. The width is a usual one, but with a
         // height of 0 neither -w nor -h is given.
         o.heap_mb = 768;
         o.freq = 75;
         o.width = 1920;
         o.height = 0;
         o.language = "client";
       }),
       {"-lang", "russian"}},
      {"every switch",
       with([](ClientOptions& o) {
         o.stretch_aspect = true;
         o.windowed = true;
         // The option counts megabytes and the switch kilobytes: 2048 times 1024 gives the 2097152
         // expected below.
         o.heap_mb = 2048;
         o.freq = 360;
         o.width = 640;
         o.height = 480;
         o.software_renderer = true;
         o.language = "zh";
       }),
       {"-stretchaspect", "-window", "-heapsize", "2097152", "-freq", "360", "-w", "640", "-h",
        "480", "-soft", "-lang", "schinese"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto arguments = build_launch_arguments(c.options);
    ASSERT_TRUE(arguments) << arguments.error().message;
    EXPECT_EQ(*arguments, c.arguments);
  }
}

TEST(LaunchGame, RefusesAFolderThatWasNotPrepared) {
  // A folder named launcher.cfg must not pass for the file that preparation writes.
  for (const bool launcher_cfg_is_folder : {false, true}) {
    SCOPED_TRACE(launcher_cfg_is_folder ? "launcher.cfg is a folder" : "no launcher.cfg");
    LaunchFixture f;
    if (launcher_cfg_is_folder) fs::create_directories(f.game / "cstrike/launcher.cfg");
    const FolderSnapshot before = snapshot(f.game);
    const auto launched = f.launch();
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().message, "Сначала подготовьте игру");
    EXPECT_EQ(snapshot(f.game), before);
  }
}

TEST(LaunchGame, StartsTheGameInItsFolderWithTheOptionArguments) {
  LaunchFixture f;
  ASSERT_TRUE(f.prepare());
  const ClientOptions options = windowed_full_hd_in_polish();
  // As write_client leaves them: stored and in the client's files, which the launch reads back.
  ASSERT_TRUE(save_client_options(f.state->db, options, f.key_file));
  ASSERT_TRUE(apply_client_options(f.game, options, f.registry));

  const auto launched = f.launch();
  ASSERT_TRUE(launched) << launched.error().message;
  // The recorded start begins with the working folder, followed by the arguments. "+exec
  // launcher.cfg" therefore stands at index 1, ahead of the switches that come from the options,
  // and other tests look there to see that the game started.
  EXPECT_EQ(f.recorded_start(launched->pid),
            (std::vector<std::string>{f.game.string(), "+exec", "launcher.cfg", "-window",
                                      "-heapsize", "1048576", "-freq", "144", "-w", "1920", "-h",
                                      "1080", "-lang", "polish"}));
  EXPECT_EQ(nlohmann::ordered_json(*launched).dump(),
            "{\"pid\":" + std::to_string(launched->pid) + "}");
  // The journal lists the newest entry first: the preparation above wrote its own line earlier,
  // yet the start is in front.
  EXPECT_EQ(f.journal().front(), "info Клиент запущен");
}

// A menu background chosen once and since deleted or spoiled is the menu's business, never the
// game's: the game is prepared and started, the menu video stays, and the journal says why.
TEST(LaunchGame, ABrokenMenuBackgroundChoiceStillStartsTheGame) {
  const struct {
    const char* name;
    const char* picture;  // nothing: the chosen file is gone
    std::string journal;
  } kCases[] = {
      {"deleted", nullptr, "warn Файл фона или музыки не найден"},
      {"no longer a picture", "not a picture", "warn Не удалось прочитать картинку"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LaunchFixture f;
    const fs::path video = f.game / "cstrike/media/gamestartup.bik";
    write_file(video, "the game's menu video");
    const std::string choice = "cstrike/orvanix/backgrounds/mine.png";
    // The path is relative to the game folder. In the "deleted" case nothing is written there, so
    // the stored choice names a file that does not exist.
    if (c.picture) write_file(f.game / choice, c.picture);
    ClientOptions options;
    options.background_choice = choice;
    ASSERT_TRUE(save_client_options(f.state->db, options, f.key_file));

    const auto prepared = f.prepare();
    ASSERT_TRUE(prepared) << prepared.error().message;
    const auto launched = f.launch();
    ASSERT_TRUE(launched) << launched.error().message;
    EXPECT_EQ(f.recorded_start(launched->pid).at(1), "+exec");
    EXPECT_EQ(read_file(video), "the game's menu video");
    const auto journal = f.journal();
    // The warning is searched for in the whole journal, because the lines about preparation and
    // start stand around it.
    EXPECT_NE(std::find(journal.begin(), journal.end(), c.journal), journal.end());
  }
}

TEST(LaunchGame, WhileTheGameRunsRewritesOnlyTheVdfAndStartsAnother) {
  LaunchFixture f;
  ASSERT_TRUE(f.prepare());
  // A changed config.cfg and library would be rewritten and restored by a launch that applies.
  write_file(f.game / "cstrike/config.cfg", "exec userconfig.cfg\nm_rawinput 0\n");
  write_file(f.game / "velmora_engine_mini.dll", "changed by someone else");
  // An empty block makes the rewrite visible: the launch has to put the settings back, which
  // changes this file in the snapshot.
  write_file(f.game / "platform/config/VelmoraClient.vdf", "\"VelmoraClient\"\n{\n}\n");
  // Applying the options would write this file again, so its absence at the end shows that the
  // step was skipped.
  fs::remove(f.registry);
  f.start_game();
  // Taken after the edits and after the first game has started, so only what the launch does can
  // show up as a change.
  const FolderSnapshot before = snapshot(f.game);

  const auto launched = f.launch();
  ASSERT_TRUE(launched) << launched.error().message;
  EXPECT_EQ(f.recorded_start(launched->pid).at(1), "+exec");
  // config.cfg and the engine library are missing from this set, so the launch left both in their
  // altered state while the game was running.
  EXPECT_EQ(changed_files(before, snapshot(f.game)),
            std::set<std::string>{"platform/config/VelmoraClient.vdf"});
  EXPECT_FALSE(fs::exists(f.registry));
}

// A mod change that a crash stopped is put back before the game starts, unless the game runs
// already, when no file is touched under it.
TEST(LaunchGame, FinishesAnInterruptedModChangeFirstWhenTheGameIsNotRunning) {
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running ? "the game runs" : "the game does not run");
    LaunchFixture f;
    ASSERT_TRUE(f.prepare());
    write_file(f.folder.path() / "stock", "stock hit");
    // Rebuilds what a crash leaves behind: the original file is kept in the backup store, the undo
    // journal ties the game path to that object, and the game folder holds the unfinished
    // replacement.
    const auto stock = store_backup_object(f.state->backup_dir, f.folder.path() / "stock");
    ASSERT_TRUE(stock);
    ASSERT_TRUE(write_undo_journal(f.state->db, journal_root_text(f.game),
                                   {{"cstrike/sound/hit.wav", *stock}}));
    write_file(f.game / "cstrike/sound/hit.wav", "half-installed mod");
    if (running) f.start_game();

    const auto launched = f.launch();
    ASSERT_TRUE(launched) << launched.error().message;
    EXPECT_FALSE(f.recorded_start(launched->pid).empty());
    EXPECT_EQ(read_file(f.game / "cstrike/sound/hit.wav"),
              running ? "half-installed mod" : "stock hit");
    // Recovery clears the undo journal once the file is back. While the game runs the journal has
    // to stay, or the interrupted change could not be undone later.
    EXPECT_EQ(read_undo_root(f.state->db)->has_value(), running);
  }
}

TEST(LaunchGame, StopsWhenTheGameFolderCannotBeRecovered) {
  const struct {
    const char* name;
    bool hold_the_lock;
    std::string error;
  } kCases[] = {
      {"another operation holds the lock", true, "Операция с файлами игры уже выполняется"},
      {"the mods belong to another folder", false,
       "Откройте папку, где были установлены моды, и восстановите её перед сменой папки игры."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LaunchFixture f;
    ASSERT_TRUE(f.prepare());
    // Declared outside the branch so that the lock lives until the end of the case; inside it, the
    // lock would be released before the launch tries to take it.
    std::optional<Result<GameOperationLock>> held;
    if (c.hold_the_lock) {
      held.emplace(acquire_game_operation_lock(f.state->backup_dir));
      ASSERT_TRUE(*held);
    } else {
      // The setting names the folder where the mods were installed. With another folder there, the
      // launch must refuse before it touches this one.
      ASSERT_TRUE(write_setting(f.state->db, "mod_game_root", (f.folder.path() / "other").string()));
    }
    const FolderSnapshot before = snapshot(f.game);
    const auto launched = f.launch();
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().message, c.error);
    EXPECT_EQ(snapshot(f.game), before);
  }
}

TEST(LaunchGame, AnswersThePidWhenTheTelemetryWriteFailsAfterTheStart) {
  LaunchFixture f;
  ASSERT_TRUE(f.prepare());
  // Consent has to be given, or no telemetry would be written and the dropped table below would go
  // unnoticed.
  ASSERT_TRUE(write_setting(f.state->db, "telemetry_consent", "1"));
  ASSERT_TRUE(execute_sql(f.state->db, "DROP TABLE telemetry_outbox"));

  const auto launched = f.launch();
  ASSERT_TRUE(launched) << launched.error().message;
  EXPECT_FALSE(f.recorded_start(launched->pid).empty());
  const auto journal = f.journal();
  // Guards the two index reads below. With the newest entry first, the warning at index 0 was
  // written after the line about the start, so the failure came when the game was already running
  // and must not turn the answer into an error.
  ASSERT_GE(journal.size(), 2u);
  EXPECT_TRUE(journal[0].starts_with("warn Не удалось")) << journal[0];
  EXPECT_EQ(journal[1], "info Клиент запущен");
}

TEST(SpawnGame, StartsOnlyTheCstrikeExeOfItsWorkingFolder) {
  const struct {
    const char* name;
    std::string program;  // relative to the game folder
    std::string error;
  } kCases[] = {
      {"another file of the folder", "cstrike/config.cfg",
       "Запуск разрешён только для cstrike.exe в папке игры"},
      {"a link that leads elsewhere", "game.exe",
       "Запуск разрешён только для cstrike.exe в папке игры"},
      {"a missing program", "missing.exe", "cstrike.exe не найден"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LaunchFixture f;
    write_file(f.folder.path() / "elsewhere.exe", "#!/bin/sh\n");
    // The link lies in the game folder but leads out of it, so looking only at the folder part of
    // the path would not be enough to refuse it.
    fs::create_symlink(f.folder.path() / "elsewhere.exe", f.game / "game.exe");
    // Starts from the regular command and replaces only the program, so the refusal can come from
    // nothing else.
    GameLaunchCommand command = build_game_command(f.game);
    command.program = f.game / c.program;
    const auto pid = spawn_game(command);
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.error().message, c.error);
  }
}

TEST(InspectGame, TellsWhetherConfigCfgRunsUserconfig) {
  LaunchFixture f;
  // The inspection counts a commented exec line as present, which agrees with the early check of
  // the preparation above.
  write_file(f.game / "cstrike/config.cfg", "// exec userconfig.cfg\n");
  const auto inspection = inspect_game_folder(f.game);
  ASSERT_TRUE(inspection);
  EXPECT_EQ(nlohmann::ordered_json(*inspection).dump(),
            nlohmann::ordered_json({{"executable", (f.game / "cstrike.exe").string()},
                                    {"configExecsUserconfig", true}})
                .dump());
  // The file name is compared with its letter case, so "Userconfig.cfg" does not count as
  // userconfig.cfg.
  write_file(f.game / "cstrike/config.cfg", "exec Userconfig.cfg\n");
  EXPECT_FALSE(inspect_game_folder(f.game)->config_execs_userconfig);
}
