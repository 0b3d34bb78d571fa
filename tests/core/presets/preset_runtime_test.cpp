/*
 * Runs the calls that turn start-up input into settings rows: arguments into a preset request, a
 * sandbox path into a game folder, and a chosen target into the managed game folder. The table
 * tests give settings_after() the rows to start from and one call to make, then compare the rows
 * and the error message it left, so a stray new row fails a case as surely as a missing one. Two
 * tests have an SQLite trigger refuse one write, to show that grouped writes land together or not
 * at all.
 */
#include "core/presets/preset_runtime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/mods/engine_run.h"
#include "core/backup/object_store.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using Settings = std::map<std::string, std::string>;

// Writes `before`, runs `change`, and gives back every settings row.
Settings settings_after(const fs::path& db_path, const Settings& before,
                        const std::function<Result<void>(Connection&)>& change,
                        std::optional<std::string>& error) {
  auto db = open_database(db_path);
  // gtest's fatal ASSERT_ macros need a function returning void, which this one is not.
  EXPECT_TRUE(db) << db.error().message;
  for (const auto& [key, value] : before) EXPECT_TRUE(write_setting(*db, key, value));
  const auto changed = change(*db);
  // A refused change is no test failure here: its message goes out through `error` and the rows
  // are still read, so a case can check what a refused call left behind.
  error = changed ? std::nullopt : std::optional<std::string>(changed.error().message);
  Settings after;
  // Reads the whole table, not just the expected keys, so an unexpected row reaches the caller's
  // comparison.
  Statement rows(*db, "SELECT key, value FROM settings");
  while (rows.step() == Statement::Step::Row) after[*rows.column_text(0)] = *rows.column_text(1);
  return after;
}

}  // namespace

// The cases fix the order in which a code is looked for: the --preset argument, a pending
// preset_request, the file name, then the stored `preset` row. With arena stored as `preset` and
// orvanix-blitz.exe as the file, blitz is requested. Under --setup-completed the choice goes to
// preset_setup_request instead, as a JSON pair of code and language with null for a part not
// given: arena and en make ["arena","en"].
TEST(ApplyPresetArguments, TurnsTheCommandLineIntoARequest) {
  // A filled runtime_preset is what makes a preset count as applied; outside setup, --preset=arena
  // then makes no request.
  const Settings kApplied = {{"runtime_preset", "classic"}};
  const struct {
    const char* name;
    Settings before;
    // Order matters: the first argument of a kind decides even if its value is unusable.
    // --install-locale=de ahead of --lang=en therefore writes no language, and --preset=Bad ahead
    // of --preset=arena is an error.
    std::vector<std::string> arguments;
    // The launcher's file name; orvanix-blitz.exe yields the code blitz, unless
    // preset_classic_code already holds that code.
    std::optional<std::string> executable;
    std::string locale;
    // A refused --preset still leaves the locale row: `--preset=` with ru-RU expects both the
    // error and preset_windows_locale set to ru-RU.
    Settings written;  // rows that differ from `before` afterwards
    std::optional<std::string> error;
  } kCases[] = {
      {"argument code",
       {},
       {"--preset=arena", "--lang=ru"},
       std::nullopt,
       "ru-RU",
       {{"preset_windows_locale", "ru-RU"},
        {"preset_request", "arena"},
        {"preset_installer_language", "ru"}},
       std::nullopt},
      {"empty locale is not stored",
       {},
       {"--preset=arena"},
       std::nullopt,
       "",
       {{"preset_request", "arena"}},
       std::nullopt},
      {"empty argument code, even with a preset applied",
       kApplied,
       {"--preset="},
       std::nullopt,
       "ru-RU",
       {{"preset_windows_locale", "ru-RU"}},
       "Некорректный аргумент --preset"},
      {"only the first argument counts",
       {},
       {"--preset=Bad", "--preset=arena"},
       std::nullopt,
       "en",
       {{"preset_windows_locale", "en"}},
       "Некорректный аргумент --preset"},
      {"later arguments are ignored",
       {},
       {"--preset=arena", "--preset=Bad"},
       std::nullopt,
       "en",
       {{"preset_windows_locale", "en"}, {"preset_request", "arena"}},
       std::nullopt},
      {"setup: nothing chosen, nothing pending",
       {},
       {"--setup-completed"},
       std::nullopt,
       "en",
       {{"preset_windows_locale", "en"}},
       std::nullopt},
      {"setup: nothing chosen, a request pending",
       {{"preset_request", "arena"}},
       {"--setup-completed"},
       std::nullopt,
       "en",
       {{"preset_windows_locale", "en"}, {"preset_setup_request", "[null,null]"}},
       std::nullopt},
      {"setup: standard client over an applied preset",
       kApplied,
       {"--setup-completed", "--install-locale=ru"},
       std::nullopt,
       "en",
       {{"preset_windows_locale", "en"}, {"preset_setup_request", "[null,\"ru\"]"}},
       std::nullopt},
      {"setup: the applied preset again",
       kApplied,
       {"--setup-completed", "--preset=classic"},
       std::nullopt,
       "en",
       {{"preset_windows_locale", "en"}},
       std::nullopt},
      {"setup: the applied preset again, a request pending",
       {{"runtime_preset", "classic"}, {"preset_request", "arena"}},
       {"--setup-completed", "--preset=classic"},
       std::nullopt,
       "en",
       {{"preset_windows_locale", "en"}, {"preset_setup_request", "[\"classic\",null]"}},
       std::nullopt},
      {"setup: a new preset",
       {},
       {"--preset=arena", "--setup-completed", "--install-locale=en"},
       std::nullopt,
       "en",
       {{"preset_windows_locale", "en"}, {"preset_setup_request", "[\"arena\",\"en\"]"}},
       std::nullopt},
      {"setup: only --install-locale= counts, exactly",
       {},
       {"--preset=arena", "--setup-completed", "--lang=en", "--install-locale=RU"},
       std::nullopt,
       "en",
       {{"preset_windows_locale", "en"}, {"preset_setup_request", "[\"arena\",null]"}},
       std::nullopt},
      {"a preset is applied",
       kApplied,
       {"--preset=arena"},
       "orvanix-blitz.exe",
       "en",
       {{"preset_windows_locale", "en"}},
       std::nullopt},
      {"declined code is not requested again",
       {{"preset_classic_code", "blitz"}},
       {},
       "orvanix-blitz.exe",
       "en",
       {{"preset_windows_locale", "en"}},
       std::nullopt},
      {"pending request wins over the file name",
       {{"preset_request", "arena"}},
       {},
       "orvanix-blitz.exe",
       "en",
       {{"preset_windows_locale", "en"}},
       std::nullopt},
      {"argument wins over a pending request",
       {{"preset_request", "arena"}},
       {"--preset=blitz"},
       std::nullopt,
       "en",
       {{"preset_windows_locale", "en"}, {"preset_request", "blitz"}},
       std::nullopt},
      {"file name wins over the edition",
       {{"preset", "arena"}},
       {},
       "orvanix-blitz.exe",
       "en",
       {{"preset_windows_locale", "en"}, {"preset_request", "blitz"}},
       std::nullopt},
      {"the edition",
       {{"preset", "arena"}, {"preset_request", ""}},
       {},
       std::nullopt,
       "en",
       {{"preset_windows_locale", "en"}, {"preset_request", "arena"}},
       std::nullopt},
      {"invalid stored edition is dropped",
       {{"preset", "Arena"}},
       {},
       std::nullopt,
       "en",
       {{"preset_windows_locale", "en"}},
       std::nullopt},
      {"first language argument hides later ones",
       {{"preset_installer_language", "ru"}},
       {"--preset=arena", "--install-locale=de", "--lang=en"},
       std::nullopt,
       "en",
       {{"preset_windows_locale", "en"}, {"preset_request", "arena"}},
       std::nullopt},
      {"--language=",
       {},
       {"--language=en", "--preset=arena"},
       std::nullopt,
       "en",
       {{"preset_windows_locale", "en"},
        {"preset_request", "arena"},
        {"preset_installer_language", "en"}},
       std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new folder for each pass, so no case sees rows that another one wrote.
    TempFolder folder;
    std::optional<std::string> error;
    const Settings after = settings_after(
        folder.path() / "launcher.db", c.before,
        [&](Connection& db) {
          return apply_preset_arguments(db, c.arguments, c.executable, c.locale);
        },
        error);
    Settings written;
    for (const auto& [key, value] : after) {
      const auto before = c.before.find(key);
      // The end() test has to come first, since before->second may not be read for a key that was
      // not there.
      if (before == c.before.end() || before->second != value) written[key] = value;
    }
    EXPECT_EQ(written, c.written);
    // nullopt asks for success, so a case without a message fails if the call is refused.
    EXPECT_EQ(error, c.error);
  }
}

TEST(ApplyPresetArguments, RequestAndLanguageAreWrittenTogetherOrNotAtAll) {
  TempFolder folder;
  std::optional<std::string> error;
  const Settings after = settings_after(
      folder.path() / "launcher.db", {{"preset_request", "old"}},
      [](Connection& db) {
        // The trigger goes in after the old request is stored and refuses only the language key,
        // so the request on its own would be accepted. If the two writes were not one unit, arena
        // could be left in the table without its language.
        EXPECT_TRUE(execute_sql(db,
                                "CREATE TRIGGER refuse_language BEFORE INSERT ON settings "
                                "WHEN NEW.key = 'preset_installer_language' "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        // The empty locale stores no row, which leaves preset_request as the only one to compare.
        return apply_preset_arguments(db, {"--preset=arena", "--lang=ru"}, std::nullopt, "");
      },
      error);
  // The caller gets the setting-write message, not the trigger's own text "refused".
  EXPECT_EQ(error, "Не удалось сохранить настройку");
  EXPECT_EQ(after, (Settings{{"preset_request", "old"}}));
}

// A stored client inside the sandbox stays, even with blanks round its path, and one outside it is
// an error. Otherwise the sandbox itself becomes game_path if it holds a client, or
// managed_game_target if it does not exist yet. A sandbox that exists without a client is refused
// with kNoClient.
TEST(ApplySandboxGameFolder, SettlesTheGameFolderInsideTheSandbox) {
  const std::string kNoClient =
      "В песочнице папка игры есть, но в ней нет готового клиента. Удалите её для чистой "
      "установки или скопируйте клиент ключом -Seed.";
  // "@" stands for the case's temporary folder.
  const struct {
    const char* name;
    // The spelling is kept: @/link/cs goes through a symlink to box and is stored that way, not as
    // @/box/cs.
    const char* sandbox;
    Settings before;
    // Rows that are new or changed; the cases that expect an error all leave this empty, since a
    // refusal must write nothing.
    Settings written;
    std::optional<std::string> error;
  } kCases[] = {
      {"stored client inside the sandbox is kept",
       "@/box",
       {{"game_path", " @/box/cs "}},
       {},
       std::nullopt},
      {"stored folder outside the sandbox",
       "@/box/cs",
       {{"game_path", "@/outside"}},
       {},
       "Песочница не открывает рабочую папку игры"},
      {"stored folder without a client gives way",
       "@/box/cs",
       {{"game_path", "@/box/cs/cstrike"}},
       {{"game_path", "@/box/cs"}},
       std::nullopt},
      {"sandbox client, spelled as given",
       "@/link/cs",
       {},
       {{"game_path", "@/link/cs"}},
       std::nullopt},
      {"blank stored folder",
       "@/box/cs",
       {{"game_path", "  "}},
       {{"game_path", "@/box/cs"}},
       std::nullopt},
      {"sandbox not there yet",
       "@/box/new",
       {{"game_path", "@/box/new/old"}},
       {{"managed_game_target", "@/box/new"}},
       std::nullopt},
      {"sandbox there without a client", "@/box/empty", {}, {}, kNoClient},
      {"sandbox client, not Unicode", "@/box/\xff", {}, {}, "Некорректный путь песочницы"},
      {"sandbox not there, not Unicode",
       "@/box/new\xff",
       {},
       {},
       "Не удалось сохранить данные пресета"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto place = [&](std::string text) {
      // Searches the whole text because one stored path begins with a blank: " @/box/cs " must
      // keep its blanks on both sides.
      if (const auto at = text.find('@'); at != std::string::npos) {
        text.replace(at, 1, folder.path().string());
      }
      return text;
    };
    make_game_folder(folder.path() / "box" / "cs", "name \"player\"\n");
    // The byte 0xFF never occurs in UTF-8. The folder holds a client all the same, so its refusal
    // can only come from the name.
    make_game_folder(folder.path() / "box" / "\xff", "name \"player\"\n");
    // Has a client too, so what gets this folder refused is where it lies.
    make_game_folder(folder.path() / "outside", "name \"player\"\n");
    // Exists but holds nothing, which is the kNoClient case; box/new is never created and so takes
    // the other path.
    fs::create_directories(folder.path() / "box" / "empty");
    fs::create_directory_symlink(folder.path() / "box", folder.path() / "link");
    Settings before;
    for (const auto& [key, value] : c.before) before[key] = place(value);
    Settings written;
    for (const auto& [key, value] : c.written) written[key] = place(value);

    std::optional<std::string> error;
    Settings after = settings_after(
        folder.path() / "launcher.db", before,
        [&](Connection& db) { return apply_sandbox_game_folder(db, place(c.sandbox)); }, error);
    for (const auto& [key, value] : before) {
      // Drops rows that kept their value, leaving the new and changed ones. A row that had
      // vanished would be added back by after[key] as an empty string, and as the values in
      // `before` are not empty, it would stay and fail the comparison.
      if (after[key] == value) after.erase(key);
    }
    EXPECT_EQ(after, written);
    EXPECT_EQ(error, c.error);
  }
}

// Without a reset only managed_game_target changes. With one, mod_game_root is emptied, and the
// rest depends on the target: if it holds a client, game_path moves there and the receipt stays;
// if not, both are emptied. A refused target leaves the rows as they were, whether or not a reset
// was asked for.
TEST(SetManagedGameTarget, RecordsTheTargetAndResetsOnlyWhenAsked) {
  const Settings kBefore = {{"game_path", "/old/game"},
                            {"mod_game_root", "/old/game"},
                            {"preset_bootstrap_receipt", "receipt"}};
  const struct {
    const char* name;
    const char* target;
    bool reset;
    // The full table rather than the difference, so rows that must survive are listed as well.
    Settings after;
    std::optional<std::string> error;
  } kCases[] = {
      {"no reset",
       "@/client",
       false,
       {{"game_path", "/old/game"},
        {"managed_game_target", "@/client"},
        {"mod_game_root", "/old/game"},
        {"preset_bootstrap_receipt", "receipt"}},
       std::nullopt},
      {"reset onto a client",
       "@/client",
       true,
       {{"game_path", "@/client"},
        {"managed_game_target", "@/client"},
        {"mod_game_root", ""},
        {"preset_bootstrap_receipt", "receipt"}},
       std::nullopt},
      {"reset, no client yet",
       "@/new",
       true,
       {{"game_path", ""},
        {"managed_game_target", "@/new"},
        {"mod_game_root", ""},
        {"preset_bootstrap_receipt", ""}},
       std::nullopt},
      {"relative target", "gamefiles", true, kBefore, "Не удалось сохранить данные пресета"},
      {"target not Unicode", "@/game\xff", false, kBefore, "Не удалось сохранить данные пресета"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto place = [&](std::string text) {
      // Paths in this table have @ as their first character; values such as receipt or gamefiles
      // pass through unchanged.
      if (text.starts_with('@')) text.replace(0, 1, folder.path().string());
      return text;
    };
    // Only @/client is created. @/new stays missing, which is what tells the two successful reset
    // cases apart.
    make_game_folder(folder.path() / "client", "name \"player\"\n");
    Settings expected;
    for (const auto& [key, value] : c.after) expected[key] = place(value);
    std::optional<std::string> error;
    const Settings after = settings_after(
        folder.path() / "launcher.db", kBefore,
        [&](Connection& db) { return set_managed_game_target(db, place(c.target), c.reset); },
        error);
    EXPECT_EQ(after, expected);
    EXPECT_EQ(error, c.error);
  }
}

// A folder given up with a mod on it and a change left half done: the engine's records of it go
// with game_path, or the next run would write the old folder's pre-mod files into the new one;
// and nothing goes when one write fails.
TEST(SetManagedGameTarget, ResetForgetsTheOldFoldersEngineRecordsInOneTransaction) {
  // Each of these needs a row before the reset, or finding it empty afterwards would prove
  // nothing; the refused pass checks that they were filled.
  const char* const kEngineTables[] = {"mod_layers",   "mod_transactions", "mod_originals",
                                       "preset_items", "mod_undo",         "mod_undo_root"};
  for (const bool refuse_receipt : {false, true}) {
    SCOPED_TRACE(refuse_receipt ? "the last write fails" : "every write succeeds");
    TempFolder folder;
    // Canonical, because this text is compared with the mod_game_root row that the mod run leaves.
    const fs::path old_game =
        fs::canonical(make_game_folder(folder.path() / "old", "name \"player\"\n"));
    const auto state = make_state(folder.path() / "data");
    Connection& db = state->db;
    write_file(folder.path() / "map", "catalog map");
    ModRun run;
    run.new_layers = {
        {"01BX5ZZKBKACTAV9WEVGEMMVS0",
         {{"cstrike/maps/de_x.bsp", *store_backup_object(state->backup_dir, folder.path() / "map")}}}};
    // Both callbacks succeed without doing anything, so the run lays just the one map.
    ASSERT_TRUE(run_mod_transaction(
        db, state->environment.clock, old_game, state->backup_dir, std::move(run),
        [](OriginalsMap&, FilePlan&, std::vector<StagedArchive>&) { return Result<void>(); },
        [](Connection&) { return Result<void>(); }));
    // This row and the undo journal are put in directly, so that together with the run above each
    // table in kEngineTables has something to lose.
    ASSERT_TRUE(execute_sql(db, "INSERT INTO preset_items VALUES ('neon', '01BX5ZZKBKACTAV9WEVGEMMVS0')"));
    ASSERT_TRUE(write_undo_journal(db, old_game.string(), {{"cstrike/maps/de_x.bsp", std::nullopt}}));
    ASSERT_TRUE(write_setting(db, "game_path", old_game.string()));
    ASSERT_TRUE(write_setting(db, "preset_bootstrap_receipt", "receipt"));
    // The trigger must come after the receipt is stored, because it refuses later inserts of that
    // key, the setup's own included.
    if (refuse_receipt) {
      ASSERT_TRUE(execute_sql(db,
                              "CREATE TRIGGER refuse_receipt BEFORE INSERT ON settings "
                              "WHEN NEW.key = 'preset_bootstrap_receipt' "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }

    const auto reset = set_managed_game_target(db, folder.path() / "new", true);
    // Keeps a missing row apart from an empty one: the refused pass wants managed_game_target
    // absent, while the other wants the cleared settings present but empty.
    const auto setting = [&](const char* key) { return read_setting(db, key)->value_or("<absent>"); };
    if (refuse_receipt) {
      expect_error(reset, "Не удалось сохранить настройку");
      // The refused write is a settings row, yet the engine's tables must keep their rows too.
      // Were they cleared in a transaction of their own, game_path could still name the old folder
      // after the records for restoring it were gone.
      for (const char* table : kEngineTables) EXPECT_GT(count_rows(db, table), 0) << table;
      EXPECT_EQ(setting("game_path"), old_game.string());
      EXPECT_EQ(setting("mod_game_root"), old_game.string());
      EXPECT_EQ(setting("managed_game_target"), "<absent>");
    } else {
      ASSERT_TRUE(reset);
      for (const char* table : kEngineTables) EXPECT_EQ(count_rows(db, table), 0) << table;
      // Empty rather than the new path, because that folder holds no client yet; the receipt below
      // is cleared for the same reason.
      EXPECT_EQ(setting("game_path"), "");
      EXPECT_EQ(setting("mod_game_root"), "");
      EXPECT_EQ(setting("preset_bootstrap_receipt"), "");
      EXPECT_EQ(setting("managed_game_target"), (folder.path() / "new").string());
    }
  }
}
