/*
 * Checks how the launcher's preferences are loaded, cleaned and stored, and when the game folder
 * may be changed. Saving cleans or refuses the fields before the first row is written and answers
 * with the cleaned values, which a later load has to give back; loading itself does not repeat
 * those checks. The commands work on the whole state and bring in the guard for active mods, the
 * sandbox limit and the start event sent on consent. The last two tests call the guard directly,
 * on databases prepared row by row.
 */
#include "core/launcher/preferences.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// The starting point for cases that change one field: as everything else is acceptable, a refusal
// can only come from that field.
Preferences valid_preferences() {
  Preferences p;
  p.master = "10.0.0.5:27010";
  p.theme = "dark";
  p.corners = "round";
  p.accent = "#f4c430";
  p.locale = "en";
  return p;
}

// The ordered JSON type keeps the fields in the order they were added, so comparing the text
// compares all serialised fields at once, with their names and order.
std::string json_text(const Preferences& p) { return nlohmann::ordered_json(p).dump(); }

}  // namespace

TEST(Preferences, FreshStoreGivesDefaultsAndStoredRowsWin) {
  TempFolder folder;
  auto state = make_state(folder.path());
  auto fresh = load_preferences(state->db);
  ASSERT_TRUE(fresh);
  // The exact text pins the key names, their order and the defaults together; a renamed key fails
  // here.
  EXPECT_EQ(json_text(*fresh), std::string(R"({"gamePath":"","master":")") +
                                   std::string(default_master_server()) +
                                   R"(","origin":"","nickname":"","theme":"dark","corners":"round",)"
                                   R"("accent":"#f4c430","locale":"en","telemetryConsent":false})");

  // Rows written by others are returned as stored, an empty master included.
  ASSERT_TRUE(write_setting(state->db, "master", ""));
  // Saving would have turned this unknown theme into "dark"; loading hands it back as it is.
  ASSERT_TRUE(write_setting(state->db, "theme", "Weird"));
  // Consent is stored as "1". Another text, even "true", does not count as consent.
  ASSERT_TRUE(write_setting(state->db, "telemetry_consent", "true"));
  auto stored = load_preferences(state->db);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->master, "");
  EXPECT_EQ(stored->theme, "Weird");
  EXPECT_FALSE(stored->telemetry_consent);
}

// Unknown values are handled in two ways. Theme, corners and locale fall back to a default, and
// because they are compared exactly, "Light" becomes "dark" and not "light". A bad accent, master
// address or nickname refuses the whole save.
TEST(Preferences, SaveNormalisesOrRefusesBeforeWritingAnything) {
  const struct {
    const char* name;
    std::function<void(Preferences&)> change;
    // Null in the refused cases, where there is no saved value to read, so it must not be called
    // for them.
    std::function<std::string(const Preferences&)> field;
    // The master case shows that the address is checked but not put together again: "+27015" keeps
    // its plus sign. A game path loses its control characters, and one of 300 letters is cut to
    // 260.
    std::string expected;  // the stored field, or the error sentence
    bool refused;
  } kCases[] = {
      {"theme Light", [](Preferences& p) { p.theme = "Light"; }, [](auto& p) { return p.theme; }, "dark", false},
      {"theme light", [](Preferences& p) { p.theme = "light"; }, [](auto& p) { return p.theme; }, "light", false},
      {"corners sharp", [](Preferences& p) { p.corners = "sharp"; }, [](auto& p) { return p.corners; }, "sharp", false},
      {"corners other", [](Preferences& p) { p.corners = "square"; }, [](auto& p) { return p.corners; }, "round", false},
      {"locale de", [](Preferences& p) { p.locale = "de"; }, [](auto& p) { return p.locale; }, "en", false},
      {"locale ru", [](Preferences& p) { p.locale = "ru"; }, [](auto& p) { return p.locale; }, "ru", false},
      {"accent trimmed and lowered", [](Preferences& p) { p.accent = " #FFF "; }, [](auto& p) { return p.accent; }, "#fff", false},
      {"accent name", [](Preferences& p) { p.accent = "red"; }, nullptr, "Некорректный цвет акцента", true},
      {"origin slashes", [](Preferences& p) { p.origin = " https://site.test/// "; }, [](auto& p) { return p.origin; }, "https://site.test", false},
      {"origin only slashes", [](Preferences& p) { p.origin = "///"; }, [](auto& p) { return p.origin; }, "", false},
      {"master empty, no check", [](Preferences& p) { p.master = "  "; }, [](auto& p) { return p.master; }, "", false},
      {"master trimmed, not rebuilt", [](Preferences& p) { p.master = " a.lan:+27015 "; }, [](auto& p) { return p.master; }, "a.lan:+27015", false},
      {"master without colon", [](Preferences& p) { p.master = "a.lan"; }, nullptr, "Адрес мастер-сервера должен быть host:port", true},
      {"master host with two dots", [](Preferences& p) { p.master = "a..lan:27010"; }, nullptr, "Некорректный адрес мастер-сервера", true},
      {"master port zero", [](Preferences& p) { p.master = "a.lan:0"; }, nullptr, "Некорректный порт мастер-сервера", true},
      {"game path control characters", [](Preferences& p) { p.game_path = "/games/\tcs\n16"; }, [](auto& p) { return p.game_path; }, "/games/cs16", false},
      {"game path cut at 260", [](Preferences& p) { p.game_path = std::string(300, 'g'); }, [](auto& p) { return p.game_path; }, std::string(260, 'g'), false},
      {"nickname with a semicolon", [](Preferences& p) { p.nickname = " semi;colon "; }, nullptr, "Ник может содержать до 32 символов без кавычек, слэша и точки с запятой", true},
      {"nickname trimmed", [](Preferences& p) { p.nickname = "  Игрок  "; }, [](auto& p) { return p.nickname; }, "Игрок", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    auto state = make_state(folder.path());
    Preferences p = valid_preferences();
    c.change(p);
    auto saved = save_preferences(state->db, p);
    if (c.refused) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().message, c.expected);
      // The store starts without any settings row, so zero shows that no field was written before
      // the bad one was found.
      EXPECT_EQ(count_rows(state->db, "settings"), 0);
      continue;
    }
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(c.field(*saved), c.expected);
    // The answer has to be what was really stored, not the preferences as they were passed in.
    auto loaded = load_preferences(state->db);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(json_text(*loaded), json_text(*saved));
  }
}

// The same rule through the command, which works on the whole state and not only on its database.
TEST(Preferences, BadNicknameStoresNothing) {
  TempFolder folder;
  auto state = make_state(folder.path());
  Preferences p = valid_preferences();
  p.nickname = "semi;colon";
  auto saved = write_preferences_command(*state, p);
  ASSERT_FALSE(saved);
  EXPECT_EQ(count_rows(state->db, "settings"), 0);
}

// Nothing is trimmed or replaced here, unlike in a full save, where "de" quietly becomes "en".
TEST(SaveLauncherLocale, StoresOnlyTheTwoLanguagesAsWritten) {
  const struct {
    const char* name;
    std::string locale;
    // Empty when the language has to be accepted.
    std::string error;
  } kCases[] = {
      {"Russian", "ru", ""},
      {"English", "en", ""},
      {"capitals", "RU", "Язык лаунчера не поддерживается"},
      {"region tag", "ru-RU", "Язык лаунчера не поддерживается"},
      {"trailing blank", "en ", "Язык лаунчера не поддерживается"},
      {"other language", "de", "Язык лаунчера не поддерживается"},
      {"empty", "", "Язык лаунчера не поддерживается"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    auto db = open_database(folder.path() / "launcher.db");
    ASSERT_TRUE(db) << db.error().message;
    // A text that is no language at all: if it is still there afterwards, the refused call did not
    // touch the row.
    ASSERT_TRUE(write_setting(*db, "locale", "before"));

    const auto saved = save_launcher_locale(*db, c.locale);
    // Read after the call in both outcomes, as a refusal is judged by the stored row too.
    const auto stored = read_setting(*db, "locale");
    ASSERT_TRUE(stored);
    if (c.error.empty()) {
      ASSERT_TRUE(saved) << saved.error().message;
      EXPECT_EQ(*stored, c.locale);
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().message, c.error);
      EXPECT_EQ(*stored, "before");
    }
  }
}

TEST(SaveLauncherLocale, StoreFailurePassesItsSentenceThrough) {
  TempFolder folder;
  auto db = open_database(folder.path() / "launcher.db");
  ASSERT_TRUE(db) << db.error().message;
  // "ru" passes the language check, so the call gets as far as writing and fails only because the
  // table is gone.
  ASSERT_TRUE(execute_sql(*db, "DROP TABLE settings"));
  const auto saved = save_launcher_locale(*db, "ru");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "Не удалось сохранить настройку");
}

TEST(Preferences, ConsentTurnedOnRecordsOneStartEvent) {
  TempFolder folder;
  auto state = make_state(folder.path());
  Preferences p = valid_preferences();
  p.telemetry_consent = true;
  // The second round saves consent that is already on. Only the change from off to on records an
  // event, so the count below stays at 1.
  for (int round = 0; round < 2; ++round) {
    auto saved = write_preferences_command(*state, p);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_TRUE(saved->telemetry_consent);
  }
  EXPECT_EQ(count_rows(state->db, "telemetry_outbox"), 1);
  auto read = read_preferences_command(*state);
  ASSERT_TRUE(read);
  // The values in `p` are already in their cleaned form, so they come back unchanged.
  EXPECT_EQ(json_text(*read), json_text(p));
}

TEST(Preferences, GameFolderChangeWhileModsAreActive) {
  TempFolder folder;
  auto state = make_state(folder.path());
  const auto managed = make_game_folder(folder.path() / "Managed", "");
  const auto other = make_game_folder(folder.path() / "Other", "");
  // This row is what marks mods as active in a folder. As long as it is set, the game folder may
  // not move to another one.
  ASSERT_TRUE(write_setting(state->db, "mod_game_root", managed.string()));

  Preferences p = valid_preferences();
  p.game_path = other.string();
  auto refused = write_preferences_command(*state, p);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Восстановите моды или перейдите на стандартную версию перед сменой папки игры.");
  // The read worked but there is no such row: the refused save did not store its game path.
  EXPECT_EQ(*read_setting(state->db, "game_path"), std::nullopt);

  // Another text for the managed folder. Folders are compared, not their spelling, so this is
  // accepted.
  p.game_path = managed.string() + "/";
  auto same_folder = write_preferences_command(*state, p);
  ASSERT_TRUE(same_folder) << same_folder.error().message;

  // The stored path sent again is not checked, even once its folder is gone.
  p.game_path = same_folder->game_path;
  // With the folder gone, a check of the guarded folder would fail, so the success below shows
  // that unchanged text skips it.
  std::filesystem::remove_all(managed);
  EXPECT_TRUE(write_preferences_command(*state, p));
}

TEST(Preferences, GameFolderOutsideTheSandboxStoresNothing) {
  TempFolder folder;
  auto state = make_state(folder.path());
  const auto sandbox = make_game_folder(folder.path() / "Sandbox", "");
  const auto other = make_game_folder(folder.path() / "Other", "");
  // Lies inside the sandbox but leads to another game folder, so a comparison of path texts alone
  // would let "linked/new" pass.
  std::filesystem::create_directory_symlink(other, sandbox / "linked");
  state->environment.sandbox_game_dir = sandbox;

  // Folders not there yet are stored to be made later: where they would be made decides.
  const struct {
    const char* name;
    std::string game_path;
  } kRefused[] = {
      {"another game folder", " " + other.string() + " "},
      {"through a link leading out", (sandbox / "linked" / "new").string()},
      {"\"..\" leading out", sandbox.string() + "/../Other/new"},
      {"\"..\" staying inside", sandbox.string() + "/cstrike/../new"},
  };
  // The two cases with ".." lead to Other/new and to a folder still inside the sandbox. Both are
  // refused: for a folder that does not exist yet, ".." is not accepted at all.
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    Preferences p = valid_preferences();
    p.game_path = c.game_path;
    auto refused = write_preferences_command(*state, p);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Песочница не открывает рабочую папку игры");
    // The other preferences are valid, yet they are not stored without the game path.
    EXPECT_EQ(count_rows(state->db, "settings"), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(other / "new"));

  Preferences p = valid_preferences();
  // The sandbox folder itself is allowed, and the blanks around it are gone from the answer.
  p.game_path = " " + sandbox.string() + " ";
  auto inside = write_preferences_command(*state, p);
  ASSERT_TRUE(inside) << inside.error().message;
  EXPECT_EQ(inside->game_path, sandbox.string());
}

TEST(Preferences, LauncherLanguageIsExact) {
  TempFolder folder;
  auto state = make_state(folder.path());
  auto upper = set_launcher_language_command(*state, "RU");
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().message, "Язык лаунчера не поддерживается");
  auto ru = set_launcher_language_command(*state, "ru");
  ASSERT_TRUE(ru);
  EXPECT_EQ(*ru, "ru");
  // Read back through the other command, to show that the language was stored and not merely
  // returned.
  EXPECT_EQ(read_preferences_command(*state)->locale, "ru");
}

TEST(Preferences, StoredPreferencesAreAnsweredWhenOnlyTheStartEventFails) {
  TempFolder folder;
  auto state = make_state(folder.path());
  // Without this table the start event cannot be recorded, while the settings can still be
  // written.
  ASSERT_TRUE(execute_sql(state->db, "DROP TABLE telemetry_outbox"));
  Preferences p = valid_preferences();
  p.telemetry_consent = true;
  auto saved = write_preferences_command(*state, p);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_TRUE(saved->telemetry_consent);
  // The consent is kept although its event was lost.
  EXPECT_EQ(*read_setting(state->db, "telemetry_consent"), "1");
  auto logs = read_recent_logs(state->db);
  ASSERT_TRUE(logs);
  ASSERT_EQ(logs->size(), 1u);
  // The failure is not in the answer; this warning is the only trace of it.
  EXPECT_EQ(logs->front().level, "warn");
}

namespace {

// The same sentence that the save command gives when mods are active.
const std::string kRefused =
    "Восстановите моды или перейдите на стандартную версию перед сменой папки игры.";

}  // namespace

// The guarded folder is mod_game_root when that is not empty. Otherwise it is game_path, but only
// while a runtime preset is set. With neither, the change is allowed to any text, even to a folder
// that does not exist.
TEST(EnsureGameFolderChangeAllowed, OnlyTheGuardedFolderItselfMayFollow) {
  TempFolder folder;
  const fs::path game = folder.path() / "game";
  const fs::path other = folder.path() / "other";
  make_game_folder(game, "name \"player\"\n");
  make_game_folder(other, "name \"player\"\n");
  // Another way to the same folder, used to show that links are resolved before folders are
  // compared.
  fs::create_directory_symlink(game, folder.path() / "link");
  // Exists but lacks the client's files, which gives a different sentence from a folder that is
  // missing.
  fs::create_directories(folder.path() / "empty");

  const std::string game_text = game.string();
  const std::string other_text = other.string();
  const std::string missing_text = (folder.path() / "missing").string();
  const std::string empty_text = (folder.path() / "empty").string();
  using Setting = std::optional<std::string>;
  const Setting none;
  // In "mod root wins over game_path" the new folder equals game_path and is still refused,
  // because mod_game_root names the other one. In the last two cases old and new text agree, but
  // the guarded folder has to be a proper game folder itself, so its own error is given.
  const struct {
    const char* name;
    Setting mod_game_root;
    Setting runtime_preset;
    Setting game_path;
    std::string new_folder;
    std::string error;
  } kCases[] = {
      {"nothing guarded", none, none, game_text, missing_text, ""},
      {"game_path alone guards nothing", none, none, game_text, other_text, ""},
      {"empty preset guards nothing", none, "", game_text, other_text, ""},
      {"empty mod root guards nothing", "", none, game_text, other_text, ""},
      {"mod root: same text", game_text, none, none, game_text, ""},
      {"mod root: trailing slash", game_text, none, none, game_text + "/", ""},
      {"mod root: through a link", game_text, none, none, (folder.path() / "link").string(), ""},
      {"mod root: through a dot-dot", game_text, none, none, game_text + "/cstrike/..", ""},
      {"mod root: another game folder", game_text, none, none, other_text, kRefused},
      {"mod root: a missing folder", game_text, none, none, missing_text, kRefused},
      {"mod root: a folder without a client", game_text, none, none, empty_text, kRefused},
      {"mod root: empty text", game_text, none, none, "", kRefused},
      {"preset: game_path is guarded", none, "classic-plus", game_text, other_text, kRefused},
      {"preset: same folder", none, "classic-plus", game_text, game_text + "/", ""},
      {"preset without game_path", none, "classic-plus", "", other_text, ""},
      {"mod root wins over game_path", other_text, "classic-plus", game_text, game_text, kRefused},
      {"mod root wins, its own folder", other_text, "classic-plus", game_text, other_text, ""},
      {"guarded folder missing", missing_text, none, none, missing_text, "Папка игры не найдена"},
      {"guarded folder without a client", empty_text, none, none, empty_text,
       "В папке нет cstrike.exe и cstrike/config.cfg"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own database, named after the case and kept in the shared folder. Case
    // names therefore have to be unique and free of slashes.
    auto db = open_database(folder.path() / (std::string(c.name) + ".db"));
    ASSERT_TRUE(db) << db.error().message;
    const std::pair<const char*, const Setting&> kSettings[] = {
        {"mod_game_root", c.mod_game_root},
        {"runtime_preset", c.runtime_preset},
        {"game_path", c.game_path},
    };
    for (const auto& [key, value] : kSettings) {
      // An unset value leaves the row out, while an empty text is written as an empty row. Both
      // have to count as not guarded.
      if (value) {
        ASSERT_TRUE(write_setting(*db, key, *value));
      }
    }

    const auto allowed = ensure_game_folder_change_allowed(*db, fs::path(), c.new_folder);
    if (c.error.empty()) {
      EXPECT_TRUE(allowed) << allowed.error().message;
    } else {
      ASSERT_FALSE(allowed);
      EXPECT_EQ(allowed.error().message, c.error);
    }
  }
}

// A guard that cannot read its settings has to answer with an error. Treating the failure as
// missing rows would mean "nothing guarded" and allow the change.
TEST(EnsureGameFolderChangeAllowed, UnreadableSettingsAreAnError) {
  TempFolder folder;
  auto db = open_database(folder.path() / "launcher.db");
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE(execute_sql(*db, "DROP TABLE settings"));
  const auto allowed = ensure_game_folder_change_allowed(*db, fs::path(), folder.path().string());
  ASSERT_FALSE(allowed);
  EXPECT_EQ(allowed.error().message, "Не удалось прочитать настройку");
}
