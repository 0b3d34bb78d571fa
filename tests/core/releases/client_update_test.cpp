// The client update command against a loopback update server: the offered release downloaded
// and laid over an installed client, and what refuses it before, or while, the body arrives.
#include "core/releases/client_update.h"
#include "core/store/app_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/core/releases/client_update_fixture.h"
#include "tests/peers/child_program.h"

namespace {

using namespace client_update_fixture;

const std::string kSettingsChanged = "Настройки клиента изменились во время загрузки обновления";

struct ClientUpdate : PublishedUpdate {
  // Runs the command; `during_download` runs once, at the download's first progress.
  Result<UpdateSummary> apply(const std::string& version = "1.1.0", bool automatic = false,
                              const std::function<void()>& during_download = {}) {
    bool downloading = false;
    return apply_client_release_command(
        *state, version, automatic, [&](const LauncherTaskProgress& progress) {
          events.push_back(progress);
          if (!downloading && progress.label.ends_with("%") && during_download) {
            downloading = true;
            during_download();
          }
        });
  }

  void set(const char* key, const std::string& value) {
    auto guard = lock_database(*state);
    ASSERT_TRUE(guard);
    ASSERT_TRUE(write_setting(guard->db(), key, value));
  }

  std::vector<std::string> requested_paths() const {
    std::vector<std::string> paths;
    for (const RecordedRequest& request : server->requests()) paths.push_back(request.path);
    return paths;
  }

  std::vector<LauncherTaskProgress> events;
};

TEST(ClientUpdateCommand, DownloadsAndLaysTheOfferedReleaseOverTheClient) {
  ClientUpdate f;
  const auto summary = f.apply();
  ASSERT_TRUE(summary) << summary.error().message;
  // Installed de_b, replaced de_a, deleted old.txt.
  EXPECT_EQ(summary->changed_files, 3u);
  EXPECT_EQ(summary->preserved_files, 0u);
  f.expect_new_release();
  const auto baseline = read_client_baseline(f.state->db, f.game);
  ASSERT_TRUE(baseline && *baseline);
  EXPECT_EQ((*baseline)->version, "1.1.0");

  const auto& events = f.events;
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front().label, "Скачивание обновления клиента…");
  EXPECT_EQ(events.front().percent, 1);
  std::uint8_t last = 1;
  for (std::size_t i = 1; i + 2 < events.size(); ++i) {
    SCOPED_TRACE(events[i].label);
    EXPECT_EQ(events[i].label,
              "Скачивание обновления клиента… " + std::to_string(events[i].percent) + "%");
    EXPECT_GE(events[i].percent, last);
    last = events[i].percent;
  }
  EXPECT_EQ(last, 90);
  EXPECT_EQ(events[events.size() - 2].label, "Применение обновления клиента…");
  EXPECT_EQ(events[events.size() - 2].percent, 92);
  EXPECT_EQ(events.back().label, "Клиент обновлён");
  EXPECT_EQ(events.back().percent, 100);

  using Line = std::pair<std::string, std::string>;
  EXPECT_EQ(f.journal(), (std::vector<Line>{{"info", "Клиент обновлён до 1.1.0"}}));
  EXPECT_TRUE(f.downloads_are_clean());
}

TEST(ClientUpdateCommand, RefusesBeforeTheDownloadWhatItMayNotStart) {
  const std::vector<std::string> manifest_only = {"/manifests/v1/client-branch.json"};
  const struct {
    const char* name;
    std::string version;
    bool automatic;
    std::function<void(ClientUpdate&)> arrange;
    std::vector<std::string> requested;
    std::string error;
  } kCases[] = {
      {"another version is published", "1.2.0", false, [](ClientUpdate&) {}, manifest_only,
       "Выбранное обновление клиента больше недоступно"},
      {"a leading v is another version", "v1.1.0", false, [](ClientUpdate&) {}, manifest_only,
       "Выбранное обновление клиента больше недоступно"},
      {"automatic while automatic updates are off", "1.1.0", true,
       [](ClientUpdate& f) { f.set("release_auto_update", "0"); }, {},
       "Автоматические обновления отключены"},
      {"the game runs", "1.1.0", false, [](ClientUpdate& f) { f.start_game(); }, {},
       "Закройте CS 1.6 перед обновлением клиента"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ClientUpdate f;
    c.arrange(f);
    const auto before = snapshot_tree(f.game);
    expect_error(f.apply(c.version, c.automatic), c.error);
    EXPECT_EQ(f.requested_paths(), c.requested);
    EXPECT_TRUE(f.events.empty());
    EXPECT_EQ(snapshot_tree(f.game), before);
  }
}

// The body is on its way when the player changes something the update was chosen by.
TEST(ClientUpdateCommand, AChangeDuringTheDownloadLeavesTheGameFolderAlone) {
  const struct {
    const char* name;
    bool automatic;
    std::function<void(ClientUpdate&)> change;
    std::string error;
  } kCases[] = {
      {"another branch", false, [](ClientUpdate& f) { f.set("release_client_branch", "beta"); },
       kSettingsChanged},
      {"another game folder", false,
       [](ClientUpdate& f) {
         f.set("game_path", make_game_folder(f.folder.path() / "other", "").string());
       },
       kSettingsChanged},
      {"the same folder spelled otherwise", false,
       [](ClientUpdate& f) { f.set("game_path", f.game.string() + "/"); }, kSettingsChanged},
      {"automatic updates switched off", true,
       [](ClientUpdate& f) { f.set("release_auto_update", "0"); },
       "Автоматические обновления отключены"},
      {"the game started", false, [](ClientUpdate& f) { f.start_game(); },
       "Закройте CS 1.6 перед обновлением клиента"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ClientUpdate f;
    const auto before = snapshot_tree(f.game);
    const auto baseline = read_setting(f.state->db, "official_client_baseline");
    expect_error(f.apply("1.1.0", c.automatic, [&] { c.change(f); }), c.error);
    EXPECT_EQ(snapshot_tree(f.game), before);
    EXPECT_EQ(read_setting(f.state->db, "official_client_baseline")->value_or(""),
              baseline->value_or("-"));
    EXPECT_EQ(f.events.back().label, "Применение обновления клиента…");
    // The downloaded archive went with its release folder; nothing is left to resume either.
    EXPECT_TRUE(f.downloads_are_clean());
    EXPECT_TRUE(f.journal().empty());
  }
}

// A nickname or theme changed meanwhile is not what the update was chosen by.
TEST(ClientUpdateCommand, OtherPreferencesChangedDuringTheDownloadDoNotStopIt) {
  ClientUpdate f;
  const auto summary = f.apply("1.1.0", false, [&f] {
    f.set("nickname", "someone else");
    f.set("theme", "light");
  });
  ASSERT_TRUE(summary) << summary.error().message;
  f.expect_new_release();
}

// The update reads its settings on a connection of its own. Another connection of this run,
// opened and closed earlier, must leave the run's hold on the database: else another process
// that writes to it takes it for unused and removes its log from under this run's connections.
TEST(ClientUpdateCommand, ReadsItsSettingsAfterAnotherProcessWroteToTheDatabase) {
  ClientUpdate f;
  ASSERT_TRUE(open_database(f.state->db_path));
  const ProgramRun other =
      run_program({"sqlite3", "-cmd", ".timeout 5000", f.state->db_path.string(),
                   "INSERT INTO settings (key, value) VALUES ('other', 'process')"},
                  std::chrono::seconds(20));
  ASSERT_TRUE(other.finished);
  ASSERT_EQ(other.exit_code, 0);
  f.set("locale", "ru");  // a write of the run after the other process left
  const auto summary = f.apply();
  ASSERT_TRUE(summary) << summary.error().message;
  f.expect_new_release();
}

}  // namespace
