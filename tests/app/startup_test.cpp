/*
 * Runs setup_app on folders inside a temporary directory and checks the state, settings, database
 * rows and files it leaves behind, or the message with which it refuses. StartupRun describes the
 * machine: a test changes its members, puts files or settings in place and calls start(), which
 * copies everything into StartupInputs. The folders last as long as the run, so a second start()
 * finds what the first one left. Together the tests cover the choice between current, older and
 * sandbox folders, the settings stored at start, and the tidying up after an earlier run.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/site/site_origin.h"
#include "core/store/app_state.h"
#include "core/launcher/desktop_shortcuts.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// Both messages are shared by several rows and compared in full.
const std::string kBothFolders = "Песочница задаёт сразу папку данных и папку игры";
const std::string kWorkingFolder = "Песочница не может использовать рабочую папку лаунчера";

// What a developer's checkout of the launcher holds.
void make_checkout(const fs::path& folder) {
  // Rows name places such as checkout/sandbox/data that do not exist, so a checkout has to be
  // recognised from a folder further up.
  write_file(folder / "SITE_PATCHES.md", "notes");
  fs::create_directories(folder / "launcher");
  fs::create_directories(folder / "gamefiles");
}

// Leaves settings behind as an earlier run would have. The connection is closed on return, before
// start() opens the same file. Callers do not create the folder first, so open_database is relied
// on for that.
void seed_settings(const fs::path& db_path,
                   const std::vector<std::pair<std::string, std::string>>& settings) {
  auto db = open_database(db_path);
  ASSERT_TRUE(db) << db.error().message;
  for (const auto& [key, value] : settings) ASSERT_TRUE(write_setting(*db, key, value));
}

// Gives nothing both for an absent key and for a failed read, but a failed read also fails the
// test. An empty stored text is a value of its own and compares unequal to an absent one.
std::optional<std::string> setting(AppState& state, const char* key) {
  auto value = read_setting(state.db, key);
  EXPECT_TRUE(value);
  return value ? *value : std::nullopt;
}

// One start of the launcher in a folder of its own: the user's roaming folder, its legacy
// layout, the program folder and the environment.
struct StartupRun {
  // Has to stay the first member, because the paths below are built from it, and from each other,
  // in declaration order.
  TempFolder temp;
  fs::path roaming = temp.path() / "roaming";
  fs::path legacy = roaming / "com.orvanix.desktop";
  // Not handed to setup_app, which must arrive at this folder by itself from the roaming folder.
  fs::path data = roaming / "Orvanix";
  fs::path program = temp.path() / "program";
  std::map<std::string, std::string> environment;
  std::string locale = "ru-RU";
  // Only the path counts; no file is written there. No value stands for a program whose own path
  // is unknown.
  std::optional<fs::path> executable = program / "orvanix";
  std::string launcher_icon;

  // "@/" stands for this run's temporary folder.
  std::string place(std::string text) const {
    // Only the first marker is replaced and the text around it is kept: " @/box " becomes the
    // temporary folder's path plus "/box" with both blanks still there, so trimming can be tested.
    if (const auto at = text.find("@/"); at != std::string::npos) {
      text.replace(at, 2, temp.path().string() + "/");
    }
    return text;
  }

  // Builds the inputs afresh from the members as they are now, so a test can change a member and
  // start again. The returned state owns the open database, which closes when the state is
  // dropped.
  Result<std::unique_ptr<AppState>> start(const std::vector<std::string>& arguments) {
    // The only folder made here. The others are merely named, and a test creates those it needs.
    fs::create_directories(roaming);
    StartupInputs inputs;
    for (const auto& argument : arguments) inputs.arguments.push_back(place(argument));
    inputs.environment = [this](const char* name) -> std::optional<std::string> {
      const auto found = environment.find(name);
      // A variable missing from the map is reported as absent, which differs from one that is set
      // but blank; tests use both.
      if (found == environment.end()) return std::nullopt;
      return place(found->second);
    };
    inputs.roaming_dir = roaming;
    inputs.legacy_dir = legacy;
    inputs.config_dir = temp.path() / "config";
    inputs.proc_root = temp.path() / "proc";
    inputs.home_dir = temp.path() / "home";
    inputs.desktop_dir = temp.path() / "desktop";
    inputs.executable = executable;
    inputs.system_ui_locale = locale;
    inputs.launcher_icon = launcher_icon;
    // A fixed clock makes stored times comparable with a constant.
    inputs.clock = fixed_clock();
    return setup_app(inputs);
  }
};

}  // namespace

// Database, downloads and backup are each chosen on their own. With an older layout the database
// stays in com.orvanix.desktop while downloads already go to Orvanix, and the backup follows the
// older store only if there is one and no --data-dir argument was given, not even an empty one.
TEST(SetupApp, ChoosesTheFoldersOfEachLayout) {
  // The store is the cas folder beside the older launcher.db.
  enum class Legacy { None, DatabaseOnly, DatabaseAndStore };
  struct Expected {
    fs::path db;
    fs::path downloads;
    fs::path backup;
    fs::path data;
    fs::path sandbox_game;  // empty: no sandbox
  };
  // Folders relative to the case's temporary folder.
  const fs::path data = "roaming/Orvanix";
  const fs::path legacy = "roaming/com.orvanix.desktop";
  const struct {
    const char* name;
    Legacy legacy;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    Expected expected;
  } kCases[] = {
      {"fresh",
       Legacy::None,
       {},
       {},
       {data / "launcher.db", data / "downloads", data / "backup", data, {}}},
      {"older layout with its store",
       Legacy::DatabaseAndStore,
       {},
       {},
       {legacy / "launcher.db", data / "downloads", legacy / "cas", data, {}}},
      {"older database without a store",
       Legacy::DatabaseOnly,
       {},
       {},
       {legacy / "launcher.db", data / "downloads", data / "backup", data, {}}},
      {"empty --data-dir= keeps the older store out",
       Legacy::DatabaseAndStore,
       {"--data-dir="},
       {},
       {legacy / "launcher.db", data / "downloads", data / "backup", data, {}}},
      {"blank ORVANIX_DATA asks for nothing",
       Legacy::DatabaseAndStore,
       {},
       {{"ORVANIX_DATA", " \t"}},
       {legacy / "launcher.db", data / "downloads", legacy / "cas", data, {}}},
      {"sandbox by arguments",
       Legacy::DatabaseAndStore,
       {"--data-dir=@/box", "--game=@/game"},
       {},
       {"box/launcher.db", "box/downloads", "box/backup", "box", "game"}},
      {"sandbox by the environment",
       Legacy::DatabaseAndStore,
       {},
       {{"ORVANIX_DATA", " @/box "}, {"ORVANIX_GAME", " @/game "}},
       {"box/launcher.db", "box/downloads", "box/backup", "box", "game"}},
      {"sandbox arguments before the environment",
       Legacy::None,
       {"--data-dir=@/box", "--game=@/game"},
       {{"ORVANIX_DATA", "@/other-box"}, {"ORVANIX_GAME", "@/other-game"}},
       {"box/launcher.db", "box/downloads", "box/backup", "box", "game"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StartupRun run;
    // An empty file is enough: the presence of launcher.db is what selects the older layout.
    if (c.legacy != Legacy::None) write_file(run.legacy / "launcher.db", "");
    if (c.legacy == Legacy::DatabaseAndStore) fs::create_directories(run.legacy / "cas");
    run.environment = c.environment;
    auto state = run.start(c.arguments);
    ASSERT_TRUE(state) << state.error().message;
    const AppState& s = **state;
    EXPECT_EQ(s.db_path, run.temp.path() / c.expected.db);
    EXPECT_EQ(s.downloads_dir, run.temp.path() / c.expected.downloads);
    EXPECT_EQ(s.backup_dir, run.temp.path() / c.expected.backup);
    EXPECT_EQ(s.data_dir, run.temp.path() / c.expected.data);
    const fs::path& game = c.expected.sandbox_game;
    // An empty path has to stay empty for the comparison, since joining it to the temporary folder
    // would give that folder instead.
    EXPECT_EQ(s.environment.sandbox_game_dir, game.empty() ? game : run.temp.path() / game);
    EXPECT_TRUE(fs::is_regular_file(s.db_path));
    // The store and the folder it lies in are the player's alone, an older store too.
    EXPECT_EQ(fs::status(s.data_dir).permissions(), fs::perms::owner_all);
    // The older database was written by the test with ordinary permissions, so the start itself
    // has to narrow them.
    EXPECT_EQ(fs::status(s.db_path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::is_directory(s.downloads_dir));
    EXPECT_TRUE(fs::is_directory(s.backup_dir));
    // A sandbox leaves the user's real data folder alone.
    EXPECT_EQ(fs::exists(run.data), s.data_dir == run.data);
  }
}

// A sandbox needs both folders, given as absolute paths, and neither may be, or lie in, a folder
// the launcher works with or a checkout. Each row breaks one of these rules, except the last,
// whose game folder exists but holds no client.
TEST(SetupApp, RefusesASandboxThatIsHalfGivenOrTouchesTheLauncher) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::string error;
  } kCases[] = {
      {"game folder alone", {"--game=@/game"}, {}, kBothFolders},
      {"ORVANIX_DATA alone", {}, {{"ORVANIX_DATA", "@/box"}}, kBothFolders},
      {"relative data folder",
       {"--data-dir=box", "--game=@/game"},
       {},
       "Путь песочницы должен быть абсолютным и без .."},
      {"data folder is the real one",
       {"--data-dir=@/roaming/Orvanix", "--game=@/game"},
       {},
       kWorkingFolder},
      {"real data folder through a link",
       {"--data-dir=@/link", "--game=@/game"},
       {},
       kWorkingFolder},
      {"real data folder in other letter case",
       {"--data-dir=@/roaming/orvanix/", "--game=@/game"},
       {},
       kWorkingFolder},
      {"data folder is the older layout's",
       {"--data-dir=@/roaming/com.orvanix.desktop", "--game=@/game"},
       {},
       kWorkingFolder},
      {"data folder in a development checkout",
       {"--data-dir=@/checkout/sandbox/data", "--game=@/game"},
       {},
       kWorkingFolder},
      {"game folder inside the real data folder",
       {"--data-dir=@/box", "--game=@/roaming/Orvanix/game"},
       {},
       kWorkingFolder},
      {"game folder is the real data folder",
       {"--data-dir=@/box", "--game=@/roaming/Orvanix"},
       {},
       kWorkingFolder},
      {"game folder in a development checkout",
       {"--data-dir=@/box", "--game=@/checkout/gamefiles"},
       {},
       kWorkingFolder},
      {"game folder there without a client",
       {"--data-dir=@/box", "--game=@/empty"},
       {},
       "В песочнице папка игры есть, но в ней нет готового клиента. Удалите её для чистой "
       "установки или скопируйте клиент ключом -Seed."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StartupRun run;
    // Every row gets the same surroundings, so only the arguments and variables decide the
    // outcome.
    make_checkout(run.temp.path() / "checkout");
    fs::create_directories(run.temp.path() / "empty");
    fs::create_directories(run.legacy);
    // The real data folder has to exist for the link to lead to it. The row with roaming/orvanix/
    // shows that neither letter case nor a trailing slash makes it a different folder.
    fs::create_directories(run.data);
    // The name link says nothing of its target, so comparing path texts would not be enough; the
    // link has to be resolved.
    fs::create_directory_symlink(run.data, run.temp.path() / "link");
    run.environment = c.environment;
    const auto state = run.start(c.arguments);
    ASSERT_FALSE(state);
    // The full message is compared, because any other failure during start would also leave no
    // state.
    EXPECT_EQ(state.error().message, c.error);
  }
}

// An absent game folder is allowed, unlike one that exists without a client: it is taken as the
// place to install into.
TEST(SetupApp, SandboxGameFolderNotThereYetBecomesTheClientTarget) {
  StartupRun run;
  // Neither games nor cs exists yet, so the start has to create the parent as well.
  const fs::path game = run.temp.path() / "games" / "cs";
  // Put there to be ignored. Outside a sandbox a start would store this language and delete the
  // file.
  write_file(run.program / "install-language.txt", "russian");
  auto state = run.start({"--data-dir=@/box", "--game=@/games/cs"});
  ASSERT_TRUE(state) << state.error().message;

  EXPECT_TRUE(fs::is_directory(game.parent_path()));
  EXPECT_EQ(setting(**state, "managed_game_target"), game.string());
  // No client is there yet, so the folder is recorded only as a target and not as the current
  // game.
  EXPECT_EQ(setting(**state, "game_path"), std::nullopt);
  // Nothing of the program folder's own is used in a sandbox.
  EXPECT_EQ(setting(**state, "preset_client_language"), std::nullopt);
  EXPECT_TRUE(fs::exists(run.program / "install-language.txt"));
}

// The variable ORVANIX_PRESET counts only when no --preset argument is given. An empty argument
// counts as given: the variable is then not consulted, and the empty code is journalled as
// malformed.
TEST(SetupApp, EnvironmentPresetGoesFirstUnlessAnArgumentNamesOne) {
  const struct {
    const char* name;
    // No value leaves the variable unset, which is a different case from a blank one.
    std::optional<std::string> variable;
    std::vector<std::string> arguments;
    std::optional<std::string> request;
    // No value means that the journal must stay empty.
    std::optional<std::string> warning;
  } kCases[] = {
      {"no variable", std::nullopt, {}, std::nullopt, std::nullopt},
      {"blank", " \t ", {}, std::nullopt, std::nullopt},
      {"trimmed", "  classic-plus\n", {}, "classic-plus", std::nullopt},
      {"an argument names one", "classic-plus", {"--preset=arena"}, "arena", std::nullopt},
      {"an empty argument still names one",
       "classic-plus",
       {"--preset="},
       std::nullopt,
       "Некорректный аргумент --preset"},
      {"malformed code is journalled and start-up goes on",
       "Classic",
       {},
       std::nullopt,
       "Некорректный аргумент --preset"},
      {"not Unicode", "classic\xff", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StartupRun run;
    // The value goes through place() unchanged, since none of the rows contains the marker.
    if (c.variable) run.environment["ORVANIX_PRESET"] = *c.variable;
    auto state = run.start(c.arguments);
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(setting(**state, "preset_request"), c.request);
    const auto logs = read_recent_logs((*state)->db);
    ASSERT_TRUE(logs);
    // A readable but malformed code such as "Classic" leaves a warning. A value that is not valid
    // UTF-8, like the one with byte 0xff, is passed over as if the variable were not set, without
    // any entry.
    if (c.warning) {
      // An ASSERT, because front() must not be called on an empty list.
      ASSERT_EQ(logs->size(), 1u);
      EXPECT_EQ(logs->front().level, "warn");
      EXPECT_EQ(logs->front().message, *c.warning);
    } else {
      EXPECT_TRUE(logs->empty());
    }
  }
}

// Only the exact texts ru and en count as installer languages. From the arguments de, RU and en
// the first two are skipped, one unsupported and one in the wrong case, and en is stored. With
// nothing usable the system locale decides: ru-RU gives ru and de-DE gives en.
TEST(SetupApp, LauncherLanguageComesFromTheInstallerOrTheSystem) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string system_locale;
    std::string locale;
  } kCases[] = {
      {"system language", {}, "ru-RU", "ru"},
      {"other system language", {}, "de-DE", "en"},
      {"installer's language", {"--install-locale=en"}, "ru-RU", "en"},
      {"bad values are passed over",
       {"--install-locale=de", "--install-locale=RU", "--install-locale=en"},
       "ru-RU",
       "en"},
      {"only bad values: the system's", {"--install-locale=english"}, "ru-RU", "ru"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StartupRun run;
    run.locale = c.system_locale;
    auto state = run.start(c.arguments);
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(setting(**state, "locale"), c.locale);
    // The presets get the system's language, whatever the installer said.
    EXPECT_EQ(setting(**state, "preset_windows_locale"), c.system_locale);
  }
}

// The file is used up by the start: a text that can be read is removed whether or not it names a
// known language. Only one that is not valid UTF-8 is left in place.
TEST(SetupApp, InstallLanguageFileIsReadOnce) {
  const struct {
    const char* name;
    std::optional<std::string> file;
    // " Russian\r\n" is trimmed and put in lower case before it is compared and stored.
    std::optional<std::string> stored;
    bool file_left;
  } kCases[] = {
      {"known language", " Russian\r\n", "russian", false},
      {"unknown language", "klingon", std::nullopt, false},
      {"not UTF-8", "russian\xff", std::nullopt, true},
      {"no file", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StartupRun run;
    // The program folder is the one the executable's path lies in, so the file is looked for
    // beside the launcher.
    const fs::path file = run.program / "install-language.txt";
    if (c.file) write_file(file, *c.file);
    auto state = run.start({});
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(setting(**state, "preset_client_language"), c.stored);
    EXPECT_EQ(fs::exists(file), c.file_left);
    // Without a sandbox the target is always gamefiles beside the program, whatever the language
    // file held.
    EXPECT_EQ(setting(**state, "managed_game_target"), (run.program / "gamefiles").string());
  }
}

// A stored game folder inside a checkout is dropped when the launcher itself runs from elsewhere.
// A launcher inside the checkout keeps it, and a game folder outside any checkout is not touched.
TEST(SetupApp, GameFolderInACheckoutIsGivenUpOnlyByAnInstalledLauncher) {
  const struct {
    const char* name;
    const char* game_path;
    const char* program;
    // With a client already in gamefiles beside the program, that folder takes the place of the
    // dropped one; otherwise the setting becomes empty.
    bool client_in_target;
    std::string game_path_after;
    std::string mod_game_root_after;
  } kCases[] = {
      {"installed launcher, checkout game folder", "@/checkout/gamefiles", "@/program", false, "",
       ""},
      {"installed launcher with a client beside it", "@/checkout/gamefiles", "@/program", true,
       "@/program/gamefiles", ""},
      {"launcher run from the checkout", "@/checkout/gamefiles", "@/checkout/launcher", false,
       " @/checkout/gamefiles ", "/old/root"},
      {"game folder elsewhere", "@/games/cs", "@/program", false, " @/games/cs ", "/old/root"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StartupRun run;
    const fs::path program = run.place(c.program);
    make_checkout(run.temp.path() / "checkout");
    // Where the launcher runs from is known only through this path.
    run.executable = program / "orvanix";
    if (c.client_in_target) make_game_folder(program / "gamefiles", "name \"player\"\n");
    // The blanks around the path serve twice: the checkout has to be recognised in spite of them,
    // and a value that comes back with them shows that it was not rewritten.
    seed_settings(run.data / "launcher.db", {{"game_path", " " + run.place(c.game_path) + " "},
                                             {"mod_game_root", "/old/root"}});
    auto state = run.start({});
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(setting(**state, "managed_game_target"), (program / "gamefiles").string());
    // A dropped path is stored as empty text and its row stays, so the expected value is "" and
    // not an absent setting.
    EXPECT_EQ(setting(**state, "game_path"), run.place(c.game_path_after));
    // Emptied together with game_path, also when a new game folder replaces the old one.
    EXPECT_EQ(setting(**state, "mod_game_root"), c.mod_game_root_after);
  }
}

// A Linux program carries its edition without the Windows extension.
TEST(SetupApp, ExecutableNameCarriesTheEditionsPreset) {
  // The edition follows orvanix or Orvanix and one "-" or "_". In "orvanix-arena.exe" the rest
  // would be "arena.exe", which yields no request, and neither does a name with nothing after the
  // dash.
  const struct {
    const char* name;
    std::optional<std::string> request;
  } kCases[] = {
      {"orvanix-arena", "arena"},
      {"orvanix_arena", "arena"},
      {"Orvanix-arena", "arena"},
      {"orvanix-arena.exe", std::nullopt},
      {"ORVANIX-arena", std::nullopt},
      {"orvanix-", std::nullopt},
      {"orvanix", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StartupRun run;
    run.executable = run.program / c.name;
    auto state = run.start({});
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(setting(**state, "preset_request"), c.request);
  }

  // With the program's path unknown there is neither a folder to put gamefiles in nor a name to
  // read an edition from, yet the start succeeds.
  StartupRun unknown;
  unknown.executable = std::nullopt;
  auto state = unknown.start({});
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(setting(**state, "managed_game_target"), std::nullopt);
  EXPECT_EQ(setting(**state, "preset_request"), std::nullopt);
}

// Checks that the inputs arrive in the state's environment, directly or as paths derived from
// them.
TEST(SetupApp, SettlesTheEnvironmentEverythingLaterTakesItsFoldersFrom) {
  StartupRun run;
  // The blanks and the trailing slash must be gone from the origin that is kept.
  run.environment["ORVANIX_ORIGIN"] = " http://localhost:8000/ ";
  run.environment["ORVANIX_BUILTIN_ORIGIN"] = "http://127.0.0.1:8080/";
  auto state = run.start({});
  ASSERT_TRUE(state) << state.error().message;
  const AppEnvironment& environment = (*state)->environment;
  EXPECT_EQ(environment.sandbox_game_dir, fs::path());
  // Derived from the configuration folder, not from the roaming one.
  EXPECT_EQ(environment.registry_file, run.temp.path() / "config" / "orvanix" / "registry.json");
  EXPECT_EQ(environment.proc_root, run.temp.path() / "proc");
  EXPECT_EQ(environment.home_dir, run.temp.path() / "home");
  EXPECT_EQ(environment.program_dir, run.program);
  EXPECT_EQ(environment.program_file, *run.executable);
  EXPECT_EQ(environment.desktop_dir, run.temp.path() / "desktop");
  // The clock is handed on too, so later code that asks the environment for the time gets the
  // fixed one.
  EXPECT_EQ(unix_seconds(environment.clock), kTestUnixSeconds);
#ifdef ORVANIX_ORIGIN_FROM_ENVIRONMENT
  // The two variables count only in a build with this macro. In any other build they are ignored,
  // and both origins equal the one built in.
  EXPECT_EQ(environment.site_origin, "http://localhost:8000");
  EXPECT_EQ(environment.builtin_site_origin, "http://127.0.0.1:8080");
#else
  EXPECT_EQ(environment.site_origin, build_site_origin(std::nullopt));
  EXPECT_EQ(environment.builtin_site_origin, build_site_origin(std::nullopt));
#endif

  StartupRun unknown_program;
  unknown_program.executable = std::nullopt;
  auto bare = unknown_program.start({});
  ASSERT_TRUE(bare) << bare.error().message;
  // An unknown program leaves both paths empty and does not stop the start.
  EXPECT_EQ((*bare)->environment.program_dir, fs::path());
  EXPECT_EQ((*bare)->environment.program_file, fs::path());
}

// Jobs left as running by an earlier process become failed, while pending ones stay as they are.
TEST(SetupApp, MarksInterruptedJobsAndRunsTheStartHooks) {
  StartupRun run;
  const std::string uid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // Consent is stored because the test expects a telemetry event, and the identifier is stored so
  // that the file written from it can be compared exactly.
  seed_settings(run.data / "launcher.db", {{"telemetry_consent", "1"}, {"installation_uid", uid}});
  {
    // The inner block closes this connection before the launcher opens the same database.
    auto db = open_database(run.data / "launcher.db");
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        execute_sql(*db,
                    "INSERT INTO jobs (kind, state, payload, created_at, updated_at) VALUES "
                    "('download', 'running', '{}', '1', '1'), "
                    "('download', 'pending', '{}', '1', '1')"));
  }
  auto state = run.start({});
  ASSERT_TRUE(state) << state.error().message;

  const auto jobs = read_recent_jobs((*state)->db);
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 2u);
  // The list runs from newest to oldest: the pending job was inserted second and comes first, the
  // interrupted one follows.
  EXPECT_EQ(jobs->at(0).state, "pending");
  EXPECT_EQ(jobs->at(1).state, "failed");
  EXPECT_EQ(jobs->at(1).error, "прервано");
  // The time is read straight from the table. The row was inserted with '1', so 1700000000, the
  // fixed clock's time, shows that it was stamped again.
  Statement updated((*state)->db, "SELECT updated_at FROM jobs WHERE state = 'failed'");
  ASSERT_EQ(updated.step(), Statement::Step::Row);
  EXPECT_EQ(updated.column_text(0), "1700000000");

  Statement events((*state)->db, "SELECT body FROM telemetry_outbox");
  ASSERT_EQ(events.step(), Statement::Step::Row);
  // The quotes belong to the search, so the name has to appear as a complete JSON string.
  EXPECT_NE(events.column_text(0)->find("\"launcher_started\""), std::string::npos);

  std::ifstream uid_file(run.data / "installation.uid");
  std::string written((std::istreambuf_iterator<char>(uid_file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, uid + "\n");
  // Only its presence is checked, not its value.
  EXPECT_TRUE(setting(**state, "launcher_release_observed"));
}

// Staging names begin with a process number and its start time in ticks. The start compares them
// with the process files under proc_root and removes what belongs to no living process.
TEST(SetupApp, TakesAwayTheStagingAKilledRunLeftAndKeepsALiveRunsOwn) {
  StartupRun run;
  // Process 4242 is alive, started 777 ticks after boot; the killed run was another process.
  write_file(run.temp.path() / "proc" / "4242" / "stat",
             "4242 (orvanix) S 1 4242 4242 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 777 1000\n");
  // There is no older store in this run, so the backup lies in the data folder.
  const fs::path backup = run.data / "backup";
  // 4242 and 777 agree with the stat file written above, where 777 is the 22nd field, the start
  // time, so the owner counts as alive.
  write_file(backup / "staging" / "4242-777-aa" / "maps" / "a.bsp", "live");
  // There is no proc/4343, so this folder and the incoming file of the same process are leftovers.
  write_file(backup / "staging" / "4343-12-bb" / "maps" / "a.bsp", "killed");
  write_file(backup / "incoming-4343-12-1", "killed");
  auto state = run.start({});
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_TRUE(fs::exists(backup / "staging" / "4242-777-aa" / "maps" / "a.bsp"));
  EXPECT_FALSE(fs::exists(backup / "staging" / "4343-12-bb"));
  EXPECT_FALSE(fs::exists(backup / "incoming-4343-12-1"));
}

// Uses StartupInputs directly, because StartupRun always fills in both folders. Each missing
// folder has a message of its own.
TEST(SetupApp, NeedsTheUsersFolders) {
  StartupInputs inputs;
  inputs.legacy_dir = "/somewhere/com.orvanix.desktop";
  auto state = setup_app(inputs);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message, "Не удалось определить папку данных пользователя");
  // Begins again from empty inputs, or the older folder set above would still be there and nothing
  // would be refused.
  inputs = StartupInputs{};
  inputs.roaming_dir = "/somewhere";
  state = setup_app(inputs);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message, "Не удалось определить папку данных оболочки");
}

TEST(SetupApp, FolderThatCannotBeCreatedEndsTheStart) {
  StartupRun run;
  fs::create_directories(run.roaming);
  // A plain file in the way makes creating the folder fail for any user, which a folder without
  // write permission would not do for root.
  write_file(run.data, "a file where the data folder goes");
  const auto state = run.start({});
  ASSERT_FALSE(state);
  // The wording is left open; there only has to be some explanation.
  EXPECT_FALSE(state.error().message.empty());
}

// Shortcuts and the switch back to the standard client name the launcher's icon by its theme
// name: every start puts the embedded icon there when the file is missing or different, and a
// shortcut pointed back at the launcher names that very file.
TEST(SetupApp, InstallsTheIconTheShortcutsName) {
  StartupRun run;
  const fs::path icons = run.roaming / "icons/hicolor/256x256/apps";
  run.launcher_icon = "first icon";
  // The returned state is dropped at the end of the statement, so each start in this test finds
  // the database closed.
  ASSERT_TRUE(run.start({}));
  ASSERT_EQ(read_file(icons / "com.orvanix.desktop.png"), "first icon");
  // An empty file and one that merely begins with the right bytes: neither its presence nor a
  // matching start may pass for the icon.
  for (const char* found : {"", "first icon and more"}) {
    SCOPED_TRACE(std::string("found \"") + found + "\"");
    write_file(icons / "com.orvanix.desktop.png", found);
    ASSERT_TRUE(run.start({}));
    EXPECT_EQ(read_file(icons / "com.orvanix.desktop.png"), "first icon");
  }

  const fs::path desktop = run.temp.path() / "desktop";
  const fs::path program = run.program / "orvanix-beta";
  // The shortcut starts this program, but its icon path leads nowhere, so it is one to be
  // repaired.
  write_file(desktop / "Orvanix beta.desktop",
             "[Desktop Entry]\nType=Application\nName=Orvanix\nExec=" + program.string() +
                 " --preset=beta\nIcon=/gone/beta.ico\n");
  const auto repaired = update_shortcut_icons(desktop, program, "beta", std::nullopt);
  // The first check is for a failed call, the second for the value it returned.
  ASSERT_TRUE(repaired) << repaired.error().message;
  ASSERT_TRUE(*repaired);
  const std::string entry = read_file(desktop / "Orvanix beta.desktop");
  // The leading newline ties the match to the start of a line.
  const std::size_t at = entry.find("\nIcon=");
  ASSERT_NE(at, std::string::npos) << entry;
  // "\nIcon=" is 6 characters long, so the value begins at at + 6. The search for its end starts
  // one past at, or it would find the same newline again. With at 100 and the next newline at 125,
  // 125 - 100 - 6 gives the 19 characters of com.orvanix.desktop.
  const std::string name = entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
  // Looks the icon up by the name in the shortcut, so the test fails if either the installed file
  // or the shortcut changes its name alone.
  EXPECT_EQ(read_file(icons / (name + ".png")), "first icon");
}
