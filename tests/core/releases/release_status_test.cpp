/*
 * Checks how stored settings and the baseline of the game folder turn into the reported release
 * status, and how the preferences are saved. Tests write raw setting values into a fresh store,
 * call a reader or command, and compare what comes back. A status is compared as its whole JSON
 * text, so member names, their order and nulls are part of what is fixed here. The commands work
 * on the shared state and need its database mutex to be free.
 */
#include "core/releases/release_status.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/version.h"
#include "core/game_folder/client_baseline.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;
using Settings = std::map<std::string, std::string>;

// Taken from the build, so the expected texts follow a version change. The case with an older
// version uses 1.5.12, which has to stay different from this value.
const std::string kRunning(kLauncherVersion);

// A failed ASSERT leaves this helper but not the test that called it; the test is still marked as
// failed.
void store_settings(Connection& db, const Settings& settings) {
  for (const auto& [key, value] : settings) ASSERT_TRUE(write_setting(db, key, value));
}

// Compact JSON text in the order in which the conversion writes the members.
std::string status_text(const ReleaseStatus& status) { return Json(status).dump(); }

}  // namespace

TEST(ReadReleaseSettings, FallsBackOnEveryUnusableValue) {
  // An unusable value is not an error: the read succeeds and that setting takes its default, which
  // is true, "stable" or no time. A branch must pass the code rules, so 65 bytes and capitals are
  // replaced by "stable". The time counts only if the version stored beside it is the running one.
  const struct {
    const char* name;
    Settings stored;
    bool auto_update;
    std::string branch;
    std::optional<std::string> updated_at;
  } kCases[] = {
      {"nothing stored", {}, true, "stable", std::nullopt},
      {"automatic updates off", {{"release_auto_update", "0"}}, false, "stable", std::nullopt},
      {"only 0 switches them off: 00", {{"release_auto_update", "00"}}, true, "stable", {}},
      {"only 0 switches them off: false", {{"release_auto_update", "false"}}, true, "stable", {}},
      {"only 0 switches them off: empty", {{"release_auto_update", ""}}, true, "stable", {}},
      {"a valid branch", {{"release_client_branch", "beta-2"}}, true, "beta-2", {}},
      {"an upper-case branch", {{"release_client_branch", "Beta"}}, true, "stable", {}},
      {"a 65-byte branch", {{"release_client_branch", std::string(65, 'a')}}, true, "stable", {}},
      {"an empty branch", {{"release_client_branch", ""}}, true, "stable", {}},
      {"the running version's time",
       {{"launcher_release_observed", "[\"" + kRunning + "\",\"1700000000\"]"}}, true, "stable",
       "1700000000"},
      {"the running version without a time",
       {{"launcher_release_observed", "[\"" + kRunning + "\",null]"}}, true, "stable", {}},
      {"an older version's time",
       {{"launcher_release_observed", "[\"1.5.12\",\"1700000000\"]"}}, true, "stable", {}},
      {"not a pair", {{"launcher_release_observed", "[\"" + kRunning + "\"]"}}, true, "stable", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new store for each case, so a setting from one case cannot reach the next.
    TempFolder folder;
    Connection db = open_store(folder);
    store_settings(db, c.stored);
    const auto settings = read_release_settings(db);
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->auto_update, c.auto_update);
    EXPECT_EQ(settings->selected_branch, c.branch);
    EXPECT_EQ(settings->launcher_version, kRunning);
    EXPECT_EQ(settings->launcher_updated_at, c.updated_at);
  }
}

TEST(SaveReleasePreferences, WritesBothValuesOrNeither) {
  TempFolder folder;
  Connection db = open_store(folder);
  // Known starting values that differ from what the refused calls ask for: had the flag been
  // written, it would read "0" instead of "1".
  store_settings(db, {{"release_auto_update", "1"}, {"release_client_branch", "stable"}});

  for (const std::string& branch :
       std::vector<std::string>{"Beta", std::string(65, 'a'), "", "a--b"}) {
    SCOPED_TRACE(branch);
    // The branch is the invalid argument, but the flag must stay as it was too.
    expect_error(save_release_preferences(db, false, branch), "Некорректная ветка клиента");
    EXPECT_EQ(read_setting(db, "release_auto_update").value(), "1") << "not even the flag";
  }

  ASSERT_TRUE(save_release_preferences(db, false, "beta"));
  EXPECT_EQ(read_setting(db, "release_auto_update").value(), "0");
  EXPECT_EQ(read_setting(db, "release_client_branch").value(), "beta");

  // The branch's write fails after the flag's: the flag's is rolled back with it.
  ASSERT_TRUE(execute_sql(db,
                          "CREATE TRIGGER refuse_branch BEFORE INSERT ON settings "
                          "WHEN NEW.key = 'release_client_branch' "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  // Asks for true while "0" is stored from the save before, so a flag that was not rolled back
  // would read "1". The trigger fires on INSERT, so the case depends on the save inserting even
  // when the key already exists.
  expect_error(save_release_preferences(db, true, "stable"), "Не удалось сохранить настройку");
  EXPECT_EQ(read_setting(db, "release_auto_update").value(), "0");
  EXPECT_EQ(read_setting(db, "release_client_branch").value(), "beta");
}

TEST(ReadReleaseStatus, ReportsTheClientOfTheStoredGameFolder) {
  TempFolder folder;
  // Two real game folders, so that a baseline can name a folder that exists but is not the
  // selected one.
  const fs::path game = make_game_folder(folder.path() / "game", "");
  const fs::path other = make_game_folder(folder.path() / "other", "");
  // Produces the stored text of a baseline for the given root. The branch is optional because a
  // baseline without one is a case of its own.
  const auto baseline_of = [](const fs::path& root, std::optional<std::string> branch) {
    ClientBaseline baseline{root, "2.0", std::move(branch), "1700000000", {{"hl.exe", "ab"}}};
    return serialize_client_baseline(baseline).value();
  };
  // No case stores a preference, so this half is the same for all of them. It ends with a comma so
  // that the client half can follow directly: the two joined are the complete JSON text.
  const std::string settings_part =
      R"({"autoUpdate":true,"selectedBranch":"stable","launcherVersion":")" + kRunning +
      R"(","launcherUpdatedAt":null,)";
  // The three client members are null whenever no usable baseline belongs to the selected folder.
  const std::string no_client =
      R"("clientVersion":null,"clientBranch":null,"clientUpdatedAt":null,)";
  // Present and managed are separate answers. A game folder that resolves is enough for
  // clientPresent, while clientManaged also needs a readable baseline whose root is that folder
  // and which names a branch. Without a branch, the version "2.0" and the time are still reported,
  // but clientManaged is false.
  const struct {
    const char* name;
    Settings stored;
    std::string client_part;
  } kCases[] = {
      {"no game folder", {}, no_client + R"("clientManaged":false,"clientPresent":false})"},
      {"blanks only", {{"game_path", " \t "}},
       no_client + R"("clientManaged":false,"clientPresent":false})"},
      {"a folder that does not resolve", {{"game_path", (folder.path() / "gone").string()}},
       no_client + R"("clientManaged":false,"clientPresent":false})"},
      {"a game folder without a baseline", {{"game_path", game.string()}},
       no_client + R"("clientManaged":false,"clientPresent":true})"},
      {"another folder's baseline",
       {{"game_path", game.string()}, {"official_client_baseline", baseline_of(other, "beta")}},
       no_client + R"("clientManaged":false,"clientPresent":true})"},
      {"its own baseline",
       {{"game_path", game.string()}, {"official_client_baseline", baseline_of(game, "beta")}},
       R"("clientVersion":"2.0","clientBranch":"beta","clientUpdatedAt":"1700000000",)"
       R"("clientManaged":true,"clientPresent":true})"},
      {"a baseline without a branch",
       {{"game_path", game.string()},
        {"official_client_baseline", baseline_of(game, std::nullopt)}},
       R"("clientVersion":"2.0","clientBranch":null,"clientUpdatedAt":"1700000000",)"
       R"("clientManaged":false,"clientPresent":true})"},
      {"a baseline that does not read",
       {{"game_path", game.string()}, {"official_client_baseline", "{\"root\":"}},
       no_client + R"("clientManaged":false,"clientPresent":true})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The store has a folder of its own, since the game folders in the outer one must last through
    // all cases.
    TempFolder store_folder;
    Connection db = open_store(store_folder);
    store_settings(db, c.stored);
    const auto status = read_release_status(db, {});
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(status_text(*status), settings_part + c.client_part);
  }
}

TEST(ReadReleaseStatus, StoreFailureEndsIt) {
  TempFolder folder;
  Connection db = open_store(folder);
  // Without the table the read itself fails. This must come back as an error and not as the
  // defaults that unusable values get.
  ASSERT_TRUE(execute_sql(db, "DROP TABLE settings"));
  expect_error(read_release_status(db, {}), "Не удалось прочитать настройку");
}

TEST(ReleaseStatusCommands, AnswerTheStatusAfterTheChange) {
  TempFolder folder;
  auto state = make_state(folder.path());
  // Stored under the running version, so the time 1700000001 must appear in the status that the
  // commands answer.
  ASSERT_TRUE(write_setting(state->db, "launcher_release_observed",
                            "[\"" + kRunning + "\",\"1700000001\"]"));

  // The command answers with a status read after the save, so the caller needs no second request
  // to see the new values.
  const auto changed = set_release_preferences_command(*state, false, "beta");
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(status_text(*changed),
            R"({"autoUpdate":false,"selectedBranch":"beta","launcherVersion":")" + kRunning +
                R"(","launcherUpdatedAt":"1700000001","clientVersion":null,"clientBranch":null,)"
                R"("clientUpdatedAt":null,"clientManaged":false,"clientPresent":false})");
  const auto read = get_release_status_command(*state);
  ASSERT_TRUE(read) << read.error().message;
  // A separate read gives the same text, which shows that the answer above came from stored values
  // and not just from the arguments.
  EXPECT_EQ(status_text(*read), status_text(*changed));

  // The command passes on the refusal of an invalid branch instead of answering with a status.
  expect_error(set_release_preferences_command(*state, true, "BETA"),
               "Некорректная ветка клиента");
  {
    // Held elsewhere: both commands answer the busy store.
    std::lock_guard<std::mutex> held(state->db_mutex);
    // The test's own thread holds the mutex, so a command that waited for it would not return. The
    // error has to come at once.
    expect_error(get_release_status_command(*state), "База лаунчера занята");
    expect_error(set_release_preferences_command(*state, true, "beta"), "База лаунчера занята");
  }
}
