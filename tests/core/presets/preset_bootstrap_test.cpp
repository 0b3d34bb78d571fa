/*
 * Runs the whole preset bootstrap inside one process against two loopback servers, one for the
 * preset site and one for client releases, and checks what it answers, stores, logs and requests.
 * Two tests first take pieces on their own: the percentage shown during a client download and the
 * gate that lets one bootstrap run at a time. The others share a fixture in which settings play
 * the part of the setup and a fake process folder plays the running game. Settings, client and
 * game process must be in place before a run, since each run decides from what it finds then.
 * Several tests run twice on the same store to show what a refusal leaves for the next start.
 */
#include "core/presets/preset_bootstrap.h"

#include <gtest/gtest.h>

#include "core/mods/layer_store.h"

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/presets/preset_gates.h"
#include "core/store/app_state.h"
#include "tests/core/presets/preset_bootstrap_fixture.h"
#include "tests/peers/file_server_peer.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace preset_bootstrap_fixture;

namespace {

// The same text serves a malformed setup request and an icon that is too large, has the wrong
// digest or is a link.
constexpr const char kBadSettings[] = "Манифест содержит некорректные настройки пресета";

// The rows follow 18 + 78 * done / total, rounded down: 39 of 78 gives 18 + 39 = 57, while 1 of
// 100 adds only 0.78 and stays at 18. A total of 0 must not divide and gives 18, and more done
// than total stops at 96.
TEST(ClientDownloadPercent, SpansEighteenToNinetySixByTheShareDone) {
  const struct {
    std::uint64_t done;
    std::uint64_t total;
    int percent;
  } kCases[] = {
      {0, 0, 18},   {7, 0, 18},   {0, 100, 18},  {1, 100, 18},      {1, 78, 19},
      {39, 78, 57}, {100, 100, 96}, {101, 100, 96}, {52428800, 52428800, 96},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total));
    EXPECT_EQ(client_download_percent(c.done, c.total), c.percent);
  }
}

// A second caller that arrives while a body runs waits for its answer instead of running its own.
// If that body throws there is no answer, so the waiter must get an error rather than wait
// forever.
TEST(BootstrapGate, AWaiterOfABodyThatThrowsIsReleasedWithTheInterruption) {
  // The waiter must find the body running; should it come too late it runs a body of its own,
  // and the round is tried again.
  std::string waited;
  for (int round = 0; round < 50; ++round) {
    std::promise<void> entered;
    std::promise<void> waiter_started;
    std::future<void> started = waiter_started.get_future();
    // Written by the body's thread and read by the test's, hence atomic.
    std::atomic<bool> thrown_on = false;
    std::jthread body([&] {
      try {
        (void)run_bootstrap_alone([&]() -> Result<PresetState> {
          // Tells the test that the gate is taken, then holds it until the second caller is about
          // to enter.
          entered.set_value();
          started.wait();
          throw std::runtime_error("crash");
        });
      } catch (const std::runtime_error&) {
        // The exception still reaches the caller whose body threw; only the waiter gets it turned
        // into an error.
        thrown_on = true;
      }
    });
    entered.get_future().wait();
    // Releases the body just before the second call, so the body may throw before the waiter has
    // entered. That race is what the rounds are for.
    waiter_started.set_value();
    const auto answer = run_bootstrap_alone([]() -> Result<PresetState> {
      return CoreError{"a body of its own"};
    });
    // Joining first means the thrower has left the gate, so the check that nothing is running
    // cannot catch it halfway.
    body.join();
    EXPECT_TRUE(thrown_on);
    EXPECT_FALSE(bootstrap_is_running());
    ASSERT_FALSE(answer);
    waited = answer.error().message;
    if (waited != "a body of its own") break;
  }
  EXPECT_EQ(waited, "Установка клиента прервана");
}

// A launcher whose built-in site and update server are loopback peers, its client (when it has
// one) in DATA/game.
struct Bootstrap {
  TempFolder folder;
  std::unique_ptr<AppState> state = make_state(folder.path());
  FileServerPeer site{FileServerBehaviour{.files = published_preset("neon")}};
  FileServerPeer updates{
      FileServerBehaviour{.files = client_bootstrap_fixture::served_files({"stable"})}};
  std::vector<LauncherTaskProgress> tasks;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> downloads;

  // The servers' addresses are known only once they exist, so they are put into the state here. No
  // client is made, so without with_client() a run has to install one.
  Bootstrap() {
    state->environment.builtin_site_origin = site.url("");
    state->environment.update_origin = updates.url("");
    fs::create_directories(state->environment.desktop_dir);
  }

  fs::path game() const { return folder.path() / "game"; }

  // The folder alone is not enough, because "game" is not the default place; the setting is what
  // leads the bootstrap to it.
  void with_client() {
    make_game_folder(game(), "exec userconfig.cfg\n");
    set("game_path", game().string());
  }

  void set(std::string_view key, std::string_view value) {
    ASSERT_TRUE(write_setting(state->db, key, value));
  }
  std::string setting(std::string_view key) {
    return read_setting(state->db, key).value().value_or("<none>");
  }

  Result<PresetState> run() {
    return run_preset_bootstrap(
        *state, {[this](const LauncherTaskProgress& p) { tasks.push_back(p); },
                 [this](std::uint64_t done, std::uint64_t total) {
                   downloads.emplace_back(done, total);
                 }});
  }

  // Level and message of the recent log entries, newest first.
  std::vector<std::pair<std::string, std::string>> journal() {
    std::vector<std::pair<std::string, std::string>> lines;
    const std::vector<LogEntry> entries = read_recent_logs(state->db).value();
    for (const LogEntry& entry : entries) {
      lines.emplace_back(entry.level, entry.message);
    }
    return lines;
  }

  // Imitates a running game with a process entry under the test's own process folder. Removing the
  // 4242 folder ends the game.
  void start_game() {
    write_file(state->environment.proc_root / "4242" / "comm", "cstrike.exe\n");
    write_file(state->environment.proc_root / "4242" / "stat", "4242 (cstrike.exe) S 1\n");
  }
};

using Lines = std::vector<std::pair<std::string, std::string>>;

// The quiet path: the ordinary start of an installed launcher must report no task, send no request
// and log nothing.
TEST(PresetBootstrap, WithAClientAndNothingAskedForItTellsNothingAndAsksNoOne) {
  Bootstrap b;
  b.with_client();
  auto state = b.run();
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(serialize_preset_state(*state),
            R"({"code":null,"pending":false,"clientPending":false,"theme":null,"accent":null,"items":[],"wallpapers":[false,false]})");
  EXPECT_TRUE(b.tasks.empty());
  EXPECT_TRUE(b.site.requests().empty());
  EXPECT_TRUE(b.updates.requests().empty());
  EXPECT_EQ(b.journal(), Lines{});
}

TEST(PresetBootstrap, TheStandardClientIsRefusedWhileTheGameRunsBeforeAnyDownload) {
  Bootstrap b;
  b.start_game();
  expect_error(b.run(), "Закройте CS 1.6 перед установкой клиента.");
  EXPECT_TRUE(b.updates.requests().empty());
  EXPECT_EQ(b.journal(), (Lines{{"error", "Закройте CS 1.6 перед установкой клиента."}}));

  // With a preset asked for, the same running game is refused with the preset's wording, and again
  // before the site is contacted.
  b.set("preset_request", "neon");
  expect_error(b.run(), "Закройте CS 1.6 перед установкой пресета.");
  EXPECT_TRUE(b.site.requests().empty());
}

TEST(PresetBootstrap, AStoppedChangeIsNeverAnsweredAsDoneWhileTheGameRuns) {
  Bootstrap b;
  b.with_client();
  // A change stopped after writing a new file: the journal says the file was not there.
  write_file(b.game() / "cstrike/sound/new.wav", "half applied");
  // No earlier content is recorded for the path, so rolling back means deleting the file, not
  // restoring an older one.
  ASSERT_TRUE(write_undo_journal(b.state->db, journal_root_text(b.game()),
                                 {{"cstrike/sound/new.wav", std::nullopt}}));
  b.start_game();
  expect_error(b.run(), "Закройте CS 1.6 перед установкой клиента.");
  // The refusal must not touch files of a running game: the half-applied one stays until a run
  // finds the game closed.
  EXPECT_TRUE(fs::exists(b.game() / "cstrike/sound/new.wav"));

  fs::remove_all(b.state->environment.proc_root / "4242");
  const auto state = b.run();
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_FALSE(fs::exists(b.game() / "cstrike/sound/new.wav"));
  // Newest first: the rollback is said after the refusal.
  EXPECT_EQ(b.journal(),
            (Lines{{"warn",
                    "Прерванное изменение файлов игры отменено: файлы возвращены к прежнему "
                    "состоянию."},
                   {"error", "Закройте CS 1.6 перед установкой клиента."}}));
}

// The order of precedence, strongest first: a recorded client language, the installer's, the
// launcher's, the system's, then English. A recorded name counts only if spelled as the client
// knows it: "Brazilian" with a capital is passed over, and zh-CN leads to "schinese".
TEST(PresetBootstrap, TheStandardClientGetsTheLanguageOfTheInstallation) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string_view, std::string_view>> settings;
    std::string client_language;
  } kCases[] = {
      {"nothing known", {}, "english"},
      {"the system's", {{"preset_windows_locale", "pl-PL"}}, "polish"},
      {"the launcher's over the system's",
       {{"preset_windows_locale", "pl-PL"}, {"locale", "ru"}}, "russian"},
      {"the installer's over both",
       {{"preset_windows_locale", "pl-PL"}, {"locale", "ru"}, {"preset_installer_language", "en"}},
       "english"},
      {"a recorded client language over all",
       {{"preset_installer_language", "en"}, {"preset_client_language", "brazilian"}},
       "brazilian"},
      {"a recorded name the client does not know",
       {{"preset_windows_locale", "zh-CN"}, {"preset_client_language", "Brazilian"}},
       "schinese"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bootstrap b;
    for (const auto& [key, value] : c.settings) b.set(key, value);
    auto state = b.run();
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_FALSE(state->client_pending);
    const fs::path game = b.state->data_dir / "gamefiles";
    const std::string vdf = read_file(game / "platform/config/VelmoraClient.vdf");
    EXPECT_NE(vdf.find("\"" + c.client_language + "\""), std::string::npos) << vdf;
    EXPECT_EQ(b.tasks.front().label, "Скачивание клиента");
    EXPECT_EQ(b.journal(), Lines{});
  }
}

// A request that cannot be accepted stays stored and is refused and logged again at every call.
// One that is accepted is emptied, together with the older preset settings it replaces.
TEST(PresetBootstrap, ASetupRequestIsTakenInOnceAndABadOneStaysForTheNextCall) {
  Bootstrap b;
  b.with_client();
  b.set("preset_setup_request", R"(["Neon","ru"])");
  for (int call = 0; call < 2; ++call) expect_error(b.run(), kBadSettings);
  EXPECT_EQ(b.setting("preset_setup_request"), R"(["Neon","ru"])");
  EXPECT_EQ(b.journal(), (Lines{{"error", kBadSettings}, {"error", kBadSettings}}));

  // A null code asks for the standard edition, so the pending "neon" must be dropped, not applied,
  // while the language goes into both the installer's and the launcher's setting.
  b.set("preset_setup_request", R"([null,"en"])");
  b.set("preset_request", "neon");
  b.set("preset_classic_code", "neon");
  auto state = b.run();
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(state->code, std::nullopt);
  for (const auto& [key, value] : std::vector<std::pair<std::string_view, std::string>>{
           {"preset_setup_request", ""},
           {"preset_request", ""},
           {"preset_classic_code", ""},
           {"preset_installer_language", "en"},
           {"locale", "en"}}) {
    EXPECT_EQ(b.setting(key), value) << key;
  }
  // Shows that the dropped "neon" was not even fetched.
  EXPECT_TRUE(b.site.requests().empty());
}

// The site publishes only "neon", so the run could not succeed if it still went after the "mint"
// requested earlier.
TEST(PresetBootstrap, ASetupRequestNamingAPresetLeavesTheRequestedOneAndAppliesItsOwn) {
  Bootstrap b;
  b.with_client();
  b.set("preset_request", "mint");
  b.set("preset_setup_request", R"(["neon","ru"])");
  b.start_game();
  // The preset in play cannot be left under a running game: the request waits for the next start.
  expect_error(b.run(), "Закройте CS 1.6 перед переходом на стандартную версию.");
  // The refusal comes before anything is taken in, so both requests are intact for the next run.
  EXPECT_EQ(b.setting("preset_setup_request"), R"(["neon","ru"])");
  EXPECT_EQ(b.setting("preset_request"), "mint");

  fs::remove_all(b.state->environment.proc_root / "4242");
  auto state = b.run();
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(state->code, "neon");
  EXPECT_FALSE(state->pending);
  for (const auto& [key, value] : std::vector<std::pair<std::string_view, std::string>>{
           {"preset_setup_request", ""},
           {"preset_request", ""},
           {"preset_classic_code", ""},
           {"preset_installer_language", "ru"},
           {"runtime_preset", "neon"}}) {
    EXPECT_EQ(b.setting(key), value) << key;
  }
  EXPECT_EQ(read_file(b.game() / "cstrike/sound/neon.wav"), "neon hit");
  EXPECT_EQ(b.tasks.front().label, "Скачивание пресета");
}

// What happens to the downloaded icon between the first run and the second.
enum class IconChange { None, Rewritten, Linked };

TEST(PresetBootstrap, TheShortcutTakesOnlyTheIconTheManifestVouchesForAndWarnsOtherwise) {
  const std::string icon = launcher_icon();
  // One byte over the limit of 4 * 1024 * 1024. Its digest and size in the manifest are correct,
  // so only the limit can reject it.
  const std::string big(4 * 1024 * 1024 + 1, 'i');
  const auto asset = [](const std::string& bytes) {
    return Json{{"url", "/media/neon.ico"}, {"sha256", sha256_hex(bytes)}, {"size_bytes", bytes.size()}};
  };
  const struct {
    const char* name;
    // A null goes through the extra members of published_preset, which take the icon out of the
    // manifest, though the server still serves the file.
    Json launcher_icon;  // null: the manifest names none
    std::string served;
    IconChange after_download;
    bool gets_icon;
    Lines journal;
  } kCases[] = {
      {"a vouched icon", asset(icon), icon, IconChange::None, true, {}},
      {"no icon named", nullptr, icon, IconChange::None, false, {}},
      {"more than 4 MiB", asset(big), big, IconChange::None, false, {{"warn", kBadSettings}}},
      {"another digest", asset(icon), icon, IconChange::Rewritten, false, {{"warn", kBadSettings}}},
      {"a link in the icon's place", asset(icon), icon, IconChange::Linked, false,
       {{"warn", kBadSettings}}},
      {"not an icon", asset("plain text"), "plain text", IconChange::None, false,
       {{"warn", "Иконка ярлыка не обновлена: invalid Windows ICO"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bootstrap b;
    auto files = published_preset("neon", {{"launcher_icon", c.launcher_icon}});
    // Replaces the icon that published_preset serves by default, so the served bytes and the
    // manifest's entry are chosen separately.
    files["/media/neon.ico"] = c.served;
    FileServerPeer site{FileServerBehaviour{.files = files}};
    b.state->environment.builtin_site_origin = site.url("");
    b.set("preset_request", "neon");
    const fs::path shortcut = b.state->environment.desktop_dir / "Orvanix neon.desktop";
    const std::string before = shortcut_text(b.state->environment.program_file, "neon");
    write_file(shortcut, before);

    auto state = b.run();
    ASSERT_TRUE(state) << state.error().message;
    if (c.after_download != IconChange::None) {
      // The next start's refresh looks at the icon again.
      const fs::path file = b.state->data_dir / "preset-assets/neon/launcher.ico";
      if (c.after_download == IconChange::Linked) {
        // The link leads to the very bytes that were accepted, so size and digest would still
        // match and only being a link disqualifies it.
        fs::rename(file, b.folder.path() / "icon.ico");
        fs::create_symlink(b.folder.path() / "icon.ico", file);
      } else {
        // Keeps the icon's size and changes its bytes, so the digest alone has to catch it.
        write_file(file, std::string(icon.size(), 'x'));
      }
      // The first run already gave the shortcut its icon; putting the original text back lets the
      // check below show that the second run left it alone.
      write_file(shortcut, before);
      state = b.run();
      ASSERT_TRUE(state) << state.error().message;
    }
    if (c.gets_icon) {
      EXPECT_EQ(read_file(shortcut_icon(read_file(shortcut))), icon);
    } else {
      EXPECT_EQ(read_file(shortcut), before);
    }
    // A rejected icon costs one warning and the run still succeeds, since a shortcut's picture is
    // no reason to hold back the preset.
    EXPECT_EQ(b.journal(), c.journal);
  }
}

}  // namespace
