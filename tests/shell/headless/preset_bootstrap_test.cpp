// The first starts of a launcher edition as the player has them: the program itself, copied under
// the edition's name, run headless in an empty sandbox against a loopback site and update server,
// its events read from /ipc/events and its desktop a folder of the test's own.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "core/presets/preset_bootstrap.h"
#include "tests/core/presets/preset_bootstrap_fixture.h"
#include "tests/peers/file_server_peer.h"
#include "tests/peers/mock_site.h"
#include "tests/peers/private_network.h"
#include "tests/shell/headless/launcher_process.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace preset_bootstrap_fixture;

namespace {

// The launcher inherits it: whatever its background work asks for stays on this loopback.
[[maybe_unused]] const bool kInPrivateNetwork = enter_private_network();

// One event of the stream: the name from its "event: " line and the JSON parsed from the "data: "
// line below it.
struct Event {
  std::string name;
  Json data;
};

// Everything the launcher sends on /ipc/events, gathered on a thread of its own.
class EventStream {
 public:
  // The constructor returns once the server's ": open" line has arrived, or after 60 seconds with
  // a failed expectation. A command sent after that finds the stream already listening, so its
  // first event is not missed.
  EventStream(int port, const std::string& key)
      : reader_([this, port, key] {
          httplib::Client stream("127.0.0.1", port);
          stream.set_read_timeout(120s);
          // A chunk may end in the middle of an event, so the bytes are only appended here and
          // taken apart later in events(). Returning false makes the client give up the request.
          stream.Get(("/ipc/events?key=" + key).c_str(), [this](const char* data, std::size_t size) {
            std::lock_guard<std::mutex> lock(mutex_);
            text_.append(data, size);
            changed_.notify_all();
            return !stop_;
          });
        }) {
    EXPECT_TRUE(wait_for([](const std::string& text) { return text.find(": open\n\n") != std::string::npos; }));
  }
  ~EventStream() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    reader_.detach();
  }

  // The condition is given the whole text gathered so far and runs with the mutex held, so it must
  // not call back into this object. The result is false when 60 seconds pass without it coming
  // true.
  bool wait_for(const std::function<bool(const std::string&)>& seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return seen(text_); });
  }
  bool wait_for_text(const std::string& part) {
    return wait_for([&](const std::string& text) { return text.find(part) != std::string::npos; });
  }

  // Parses the gathered text from its beginning on each call. An event whose data line has no end
  // yet is left out and turns up in a later call.
  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Event> events;
    for (std::size_t at = text_.find("event: "); at != std::string::npos;
         at = text_.find("event: ", at)) {
      const std::size_t name_end = text_.find('\n', at);
      const std::size_t data_at = name_end + 1 + std::string_view("data: ").size();
      const std::size_t data_end = text_.find('\n', data_at);
      // A missing name end is caught only here: npos + 1 wraps round to 0, so the searches above
      // stay valid until this check.
      if (name_end == std::string::npos || data_end == std::string::npos) break;
      // The 7 is the length of "event: ". For "event: ping\ndata: [0,5]\n" at position 0, name_end
      // is 11, the name is the 4 characters from 7, and the data runs from 18 up to 23.
      events.push_back({text_.substr(at + 7, name_end - at - 7),
                        Json::parse(text_.substr(data_at, data_end - data_at))});
      // The search goes on behind the data, so the words "event: " inside a payload are not taken
      // for a new event.
      at = data_end;
    }
    return events;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool stop_ = false;
  // Declared last because members are built in this order: the thread starts at once and uses the
  // mutex, the condition variable, the text and the flag above it.
  std::thread reader_;
};

// The answer once neon is in place, compared as whole text, so the key order and the nulls count
// too. Both bootstrap_preset and a later preset_state have to give it.
constexpr const char kAppliedNeon[] =
    R"({"code":"neon","pending":false,"clientPending":false,"theme":null,"accent":"#ff8800","items":[{"publicId":"01HZX3Q7K2M9V4T8B6N5R0WQYF","id":null,"title":null,"role":"mod"}],"wallpapers":[false,false]})";

// A player's machine: the program under a name of the test's choice, a sandbox, a desktop, and
// the loopback site and update server.
struct Machine {
  TempFolder root;
  FileServerPeer site;
  FileServerPeer updates{
      FileServerBehaviour{.files = client_bootstrap_fixture::served_files({"stable"})}};
  // Passed to the launcher as LANG. The checks for "russian" and for the locale "ru" depend on it.
  std::string locale = "ru_RU.UTF-8";

  // The site publishes each of `codes`.
  explicit Machine(const std::vector<std::string>& codes = {"neon"})
      : site(FileServerBehaviour{.files = published_presets(codes)}) {}

  // Puts the files of several presets into one map. merge keeps the entry already there when two
  // presets bring the same path.
  static std::map<std::string, std::string> published_presets(const std::vector<std::string>& codes) {
    std::map<std::string, std::string> files;
    for (const std::string& code : codes) files.merge(published_preset(code));
    return files;
  }

  // These only compose paths. Neither install() nor start() creates the sandbox or the game
  // folder, so a first start finds nothing there.
  fs::path sandbox() const { return root.path() / "sandbox"; }
  fs::path game() const { return sandbox() / "game"; }
  fs::path desktop() const { return root.path() / "desktop"; }

  // The program copied as `name` with its headless module beside it, and the edition's shortcut
  // for it on the desktop.
  fs::path install(const std::string& name, const std::string& code) {
    // The file name decides the edition: a copy named orvanix-neon starts with neon pending, while
    // one named orvanix reports no preset even with a neon shortcut on the desktop.
    const fs::path program = root.path() / "bin" / name;
    fs::create_directories(program.parent_path());
    fs::copy_file(ORVANIX_PROGRAM, program, fs::copy_options::overwrite_existing);
    // The program takes its headless host from its own folder, so a copy without the module could
    // not run headless.
    fs::copy_file(fs::path(ORVANIX_PROGRAM).parent_path() / "orvanix-headless.so",
                  program.parent_path() / "orvanix-headless.so", fs::copy_options::overwrite_existing);
    fs::create_directories(desktop());
    // The path can be made canonical only after the copy exists. The shortcut and the returned
    // path agree, so the launcher is started under the very path its shortcut names.
    write_file(desktop() / ("Orvanix " + code + ".desktop"),
               shortcut_text(fs::canonical(program), code));
    return fs::canonical(program);
  }

  std::unique_ptr<LauncherProcess> start(const fs::path& program,
                                         std::vector<std::string> arguments = {}) {
    // The common arguments go in front and the test's own follow them, as with the installer's
    // --preset and --install-locale.
    arguments.insert(arguments.begin(), {"--headless", "--data-dir=" + (sandbox() / "data").string(),
                                         "--game=" + game().string()});
    // Home, data, configuration and desktop folders all lie below the test's root. The built-in
    // site and the update server get their peers' addresses, which are known only at run time,
    // while ORVANIX_ORIGIN is a fixed one.
    auto launcher = std::make_unique<LauncherProcess>(
        program.string(), arguments,
        std::vector<std::string>{"HOME=" + (root.path() / "home").string(),
                                 "XDG_DATA_HOME=" + (root.path() / "xdg-data").string(),
                                 "XDG_CONFIG_HOME=" + (root.path() / "config").string(),
                                 "XDG_DESKTOP_DIR=" + desktop().string(), "PATH=/usr/bin:/bin",
                                 "LANG=" + locale, "ORVANIX_ORIGIN=http://127.0.0.1:8000",
                                 "ORVANIX_BUILTIN_ORIGIN=" + site.url(""),
                                 "ORVANIX_UPDATE_ORIGIN=" + updates.url("")});
    // Every command carries this key in a header, so a missing one is reported here, with the
    // address, before later calls fail less clearly.
    EXPECT_FALSE(launcher->key().empty()) << launcher->address();
    return launcher;
  }

  // Reads the store directly, also while a launcher is running on it. The two words in angle
  // brackets keep a store that does not open and a key without a value apart from a setting that
  // is an empty string, which several tests expect.
  std::string setting(std::string_view key) {
    auto db = open_database(sandbox() / "data" / "launcher.db");
    if (!db) return "<no store>";
    return read_setting(*db, key).value().value_or("<none>");
  }
  // Gives level and message pairs, so that comparing with an empty list prints whatever the
  // launcher logged.
  std::vector<std::pair<std::string, std::string>> journal() {
    auto db = open_database(sandbox() / "data" / "launcher.db");
    std::vector<std::pair<std::string, std::string>> lines;
    if (!db) return lines;
    const std::vector<LogEntry> entries = read_recent_logs(*db).value();
    for (const LogEntry& entry : entries) lines.emplace_back(entry.level, entry.message);
    return lines;
  }
};

// The page's bridge: every answer is expected to be a value.
std::string call(const LauncherProcess& launcher, const char* command, const std::string& body = "{}") {
  httplib::Client client("127.0.0.1", launcher.port());
  // bootstrap_preset answers only after its downloads and the applying are done, hence the long
  // timeout.
  client.set_read_timeout(120s);
  const auto answer = client.Post(std::string("/ipc/") + command,
                                  {{"X-Orvanix-Key", launcher.key()}}, body, "application/json");
  EXPECT_TRUE(answer);
  // Without a response there is no status to look at, so the caller gets an empty string. An
  // unexpected status fails the test but still hands back the body.
  if (!answer) return {};
  EXPECT_EQ(answer->status, 200) << command << ": " << answer->body;
  return answer->body;
}

// The client download's events as the bootstrap sends them: its task bar line, then the bytes.
void expect_client_download(const std::vector<Event>& events, std::size_t& at) {
  // Walks the pairs from `at` and leaves `at` on the first event that does not begin one, so the
  // caller can go on from there. The loop looks one event ahead, which keeps the closing task
  // line, with no byte count after it, out of the download.
  const std::size_t first = at;
  for (; at + 1 < events.size() && events[at + 1].name == "client-bootstrap-progress"; at += 2) {
    const Json& bytes = events[at + 1].data;
    ASSERT_TRUE(bytes.is_array() && bytes.size() == 2) << bytes.dump();
    // The percentage is worked out from the same two numbers the page receives, so label, percent
    // and bytes must agree: 40 percent has to read "Загрузка клиента… 40%".
    const int percent = client_download_percent(bytes[0].get<std::uint64_t>(), bytes[1].get<std::uint64_t>());
    EXPECT_EQ(events[at].name, "launcher-task");
    EXPECT_EQ(events[at].data.dump(), Json({{"label", "Загрузка клиента… " + std::to_string(percent) + "%"},
                                            {"percent", percent}})
                                          .dump());
  }
  // At least one pair is required, which also makes the index below valid. The first report has to
  // start from 0 bytes.
  ASSERT_GT(at, first) << "no client download reported";
  EXPECT_EQ(events[first + 1].data[0], 0);
}

Json task(const char* label, int percent) { return Json{{"label", label}, {"percent", percent}}; }

// Every file below `folder` named so, ignoring letter case as the game does.
int count_named(const fs::path& folder, std::string_view name) {
  // Folders count as well as files, at any depth. A count of 1 shows that no second spelling of
  // the name lies beside the first, which a file system that tells letter case apart would allow.
  int found = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (equals_ignoring_ascii_case(entry.path().filename().string(), name)) ++found;
  }
  return found;
}

// Two starts share one machine: the first downloads and applies everything, and the second must
// give the same answer from what is stored.
TEST(HeadlessPresetBootstrap, AnEditionsFirstStartAppliesItsPresetAndTheNextOnlyRefreshes) {
  Machine machine;
  const fs::path program = machine.install("orvanix-neon", "neon");
  {
    auto launcher = machine.start(program);
    EventStream stream(launcher->port(), launcher->key());
    EXPECT_EQ(call(*launcher, "preset_state"),
              R"({"code":"neon","pending":true,"clientPending":true,"theme":null,"accent":null,"items":[],"wallpapers":[false,false]})");
    EXPECT_EQ(call(*launcher, "bootstrap_preset"), kAppliedNeon);
    // Events and the command's answer travel on separate connections, so the last event may come
    // in after the answer. Waiting for it makes the list below complete.
    ASSERT_TRUE(stream.wait_for_text("Применение пресета"));

    const std::vector<Event> events = stream.events();
    // Three opening tasks, at least one download pair and the closing task: 3 + 2 + 1 = 6. It also
    // guards the indexes used below.
    ASSERT_GE(events.size(), 6u);
    EXPECT_EQ(events[0].data, task("Скачивание пресета", 4));
    EXPECT_EQ(events[1].data, task("Скачивание модов", 12));
    EXPECT_EQ(events[2].data, task("Скачивание клиента", 18));
    std::size_t at = 3;
    expect_client_download(events, at);
    // The closing task has to be the very last event, right behind the download pairs.
    ASSERT_EQ(at + 1, events.size());
    EXPECT_EQ(events[at].name, "launcher-task");
    EXPECT_EQ(events[at].data, task("Применение пресета", 96));
  }
  EXPECT_EQ(read_file(machine.game() / "cstrike/sound/neon.wav"), "neon hit");
  EXPECT_EQ(read_file(machine.game() / "cstrike/maps/de_dust2.bsp"), std::string(30000, 'm'));
  EXPECT_EQ(count_named(machine.game(), "VelmoraClient.vdf"), 1);
  // The preset's language policy asked for the system's language.
  EXPECT_NE(read_file(machine.game() / "platform/config/VelmoraClient.vdf").find("\"russian\""),
            std::string::npos);
  // The request has become the applied preset: the code now stands in runtime_preset and the
  // request is left empty.
  EXPECT_EQ(machine.setting("runtime_preset"), "neon");
  EXPECT_EQ(machine.setting("preset_request"), "");
  EXPECT_EQ(machine.setting("accent"), "#ff8800");
  // The bootstrap also gave the shortcut an icon, which must be a file in the launcher's data
  // folder holding the launcher's own picture.
  const std::string icon = shortcut_icon(read_file(machine.desktop() / "Orvanix neon.desktop"));
  EXPECT_EQ(fs::path(icon).parent_path(), machine.sandbox() / "data" / "shortcut_icons");
  EXPECT_EQ(read_file(icon), launcher_icon());
  EXPECT_EQ(machine.journal(), (std::vector<std::pair<std::string, std::string>>{}));

  // Counted between the two starts. Equal counts afterwards prove that the second one asked
  // neither server for anything.
  const std::size_t site_requests = machine.site.requests().size();
  const std::size_t update_requests = machine.updates.requests().size();
  {
    auto launcher = machine.start(program);
    EventStream stream(launcher->port(), launcher->key());
    EXPECT_EQ(call(*launcher, "preset_state"), kAppliedNeon);
    EXPECT_EQ(call(*launcher, "bootstrap_preset"), kAppliedNeon);
    for (const Event& event : stream.events()) EXPECT_NE(event.name, "launcher-task");
  }
  EXPECT_EQ(machine.site.requests().size(), site_requests);
  EXPECT_EQ(machine.updates.requests().size(), update_requests);
  EXPECT_EQ(read_file(icon), launcher_icon());
}

// The program's plain name carries no preset code, so only the client is pending, although the
// shortcut on the desktop names neon.
TEST(HeadlessPresetBootstrap, AStandardEditionInstallsOnlyTheClientInTheLaunchersLanguage) {
  Machine machine;
  const fs::path program = machine.install("orvanix", "neon");
  const std::string shortcut = read_file(machine.desktop() / "Orvanix neon.desktop");
  {
    auto launcher = machine.start(program);
    EventStream stream(launcher->port(), launcher->key());
    EXPECT_EQ(call(*launcher, "preset_state"),
              R"({"code":null,"pending":false,"clientPending":true,"theme":null,"accent":null,"items":[],"wallpapers":[false,false]})");
    EXPECT_EQ(call(*launcher, "bootstrap_preset"),
              R"({"code":null,"pending":false,"clientPending":false,"theme":null,"accent":null,"items":[],"wallpapers":[false,false]})");
    // No closing task follows the download here, so the wait is for a progress event and for text
    // that ends with a blank line, which means the last event has arrived whole.
    ASSERT_TRUE(stream.wait_for([](const std::string& text) {
      return text.find("client-bootstrap-progress") != std::string::npos && text.ends_with("\n\n");
    }));
    const std::vector<Event> events = stream.events();
    ASSERT_FALSE(events.empty());
    // The client step comes first at 18 percent; the preset and mod steps at 4 and 12 belong to an
    // edition with a preset.
    EXPECT_EQ(events[0].data, task("Скачивание клиента", 18));
  }
  const std::string vdf = read_file(machine.game() / "platform/config/VelmoraClient.vdf");
  EXPECT_NE(vdf.find("\"language\"\t\t\"russian\""), std::string::npos) << vdf;
  EXPECT_EQ(count_named(machine.game(), "VelmoraClient.vdf"), 1);
  EXPECT_NE(read_file(machine.game() / "user_game_config.ini").find("russian"), std::string::npos);
  EXPECT_EQ(machine.setting("locale"), "ru");
  // The client comes from the update server, so without a preset the site is not asked at all, and
  // the shortcut keeps its exact text.
  EXPECT_TRUE(machine.site.requests().empty());
  EXPECT_EQ(read_file(machine.desktop() / "Orvanix neon.desktop"), shortcut);
  EXPECT_EQ(machine.journal(), (std::vector<std::pair<std::string, std::string>>{}));
}

TEST(HeadlessPresetBootstrap, AnInstallersRequestForAnotherPresetLeavesTheAppliedOneFirst) {
  Machine machine({"neon", "arena"});
  const fs::path program = machine.install("orvanix-neon", "neon");
  // A second shortcut to the same program, so that arena has one of its own to receive the icon
  // checked at the end.
  write_file(machine.desktop() / "Orvanix arena.desktop", shortcut_text(program, "arena"));
  {
    auto launcher = machine.start(program);
    EXPECT_EQ(call(*launcher, "bootstrap_preset"), kAppliedNeon);
  }
  ASSERT_EQ(machine.setting("runtime_preset"), "neon");
  {
    // The program is still named orvanix-neon, so the arguments have to win over the code in its
    // name.
    auto launcher = machine.start(program, {"--setup-completed", "--preset=arena", "--install-locale=en"});
    // The code and the language are already stored when the launcher is up, before any bootstrap
    // call, and are still waiting to be carried out.
    EXPECT_EQ(machine.setting("preset_setup_request"), R"(["arena","en"])");
    const std::string answer = call(*launcher, "bootstrap_preset");
    EXPECT_NE(answer.find(R"("code":"arena","pending":false,"clientPending":false)"), std::string::npos) << answer;
  }
  EXPECT_FALSE(fs::exists(machine.game() / "cstrike/sound/neon.wav"));
  EXPECT_EQ(read_file(machine.game() / "cstrike/sound/arena.wav"), "arena hit");
  // All the requests are empty once carried out, so nothing is left to repeat. The installer's
  // "en" wins over the ru_RU of LANG for the locale.
  for (const auto& [key, value] : std::vector<std::pair<std::string_view, std::string>>{
           {"runtime_preset", "arena"}, {"preset_setup_request", ""}, {"preset_request", ""},
           {"preset_classic_code", ""}, {"preset_installer_language", "en"}, {"locale", "en"}}) {
    EXPECT_EQ(machine.setting(key), value) << key;
  }
  EXPECT_FALSE(fs::exists(machine.sandbox() / "data/preset-assets/neon"));
  const std::string icon = shortcut_icon(read_file(machine.desktop() / "Orvanix arena.desktop"));
  EXPECT_EQ(read_file(icon), launcher_icon());
}

// Every file of the game folder by its path below it, with its bytes.
std::map<std::string, std::string> game_files(const fs::path& game) {
  // Only regular files are listed, so an empty folder left behind makes no difference to a
  // comparison.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(game)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), game).string()] = read_file(entry.path());
  }
  return files;
}

constexpr char kCatalogModId[] = "01J0CATA10GM0D0000000000AA";
constexpr char kStyleModId[] = "01J0STY1EM0D00000000000000";

// Beside the applied preset: a catalog mod over one of the client's files and over the preset's
// own, then a style preset, both from the launcher's site.
void add_mods(const LauncherProcess& launcher, const Machine& machine, MockSite& site) {
  // The catalog archive has its paths without "cstrike/", yet its files land below that folder;
  // the style archive further down spells the folder out.
  const std::string catalog = build_zip({zip_file("maps/de_dust2.bsp", "catalog map"),
                                         zip_file("sound/neon.wav", "catalog hit")});
  site.script("GET", "/files/catalog.zip", {{200, catalog}});
  // Hash and size are taken from the very bytes the site serves, so the announced file and the
  // download match.
  const Json install{{"path", machine.game().string()}, {"owner", kCatalogModId},
                     {"fileUrl", "/files/catalog.zip"}, {"sha256", sha256_hex(catalog)},
                     {"size", catalog.size()}, {"backgroundOnly", false}};
  const std::string answer = call(launcher, "install_catalog_file", install.dump());
  // Both files must really be covered, the client's map and the preset's sound. Otherwise their
  // return to the baseline later would prove nothing.
  ASSERT_EQ(read_file(machine.game() / "cstrike/maps/de_dust2.bsp"), "catalog map") << answer;
  ASSERT_EQ(read_file(machine.game() / "cstrike/sound/neon.wav"), "catalog hit");

  const std::string style = build_zip({zip_file("cstrike/sound/style.wav", "style hit")});
  const auto published = published_preset(
      "style", {{"items", Json::array({preset_item(kStyleModId, sha256_hex(style), style.size(),
                                                   "/files/style.zip")})}});
  site.script("GET", "/manifests/v1/presets/style.json",
              {{200, published.at("/manifests/v1/presets/style.json")}});
  site.script("GET", "/files/style.zip", {{200, style}});
  const Json apply{{"path", machine.game().string()}, {"code", "style"}, {"backgroundOnly", false}};
  call(launcher, "apply_style_preset", apply.dump());
  ASSERT_EQ(read_file(machine.game() / "cstrike/sound/style.wav"), "style hit");
}

// Each round has its own machine. The second adds mods that overlap the client and the preset, so
// that taking everything back has to uncover the client's bytes from below several layers.
TEST(HeadlessPresetBootstrap, TheSwitchToTheClassicVersionTakesThePresetAndEveryModBack) {
  for (const bool with_mods : {false, true}) {
    SCOPED_TRACE(with_mods ? "a catalog mod and a style preset beside the preset" : "the preset alone");
    // Declared ahead of the launcher so that it outlives it; only the round with mods scripts any
    // answers on it.
    MockSite launcher_site;
    Machine machine;
    const fs::path program = machine.install("orvanix-neon", "neon");
    const std::string shortcut = read_file(machine.desktop() / "Orvanix neon.desktop");
    // The client's own files as its archive has them: the preset's sound, its nickname line and
    // its language file go, and so does whatever a mod laid over them.
    const std::map<std::string, std::string> baseline{
        {"cstrike.exe", "MZ client"}, {"cstrike/config.cfg", "exec a.cfg\n"},
        {"cstrike/maps/de_dust2.bsp", std::string(30000, 'm')}, {"valve/docs/en/readme.txt", "hello"}};
    {
      auto launcher = machine.start(program);
      EXPECT_EQ(call(*launcher, "bootstrap_preset"), kAppliedNeon);
      if (with_mods) add_mods(*launcher, machine, launcher_site);
      EXPECT_EQ(call(*launcher, "switch_preset_to_classic", R"({"confirmed":true})"), "null");
    }
    // Whole maps are compared, so a leftover file fails as surely as a missing or changed one.
    EXPECT_EQ(game_files(machine.game()), baseline);
    auto db = open_database(machine.sandbox() / "data" / "launcher.db");
    ASSERT_TRUE(db);
    // The store must forget the mods too: rows left here would describe layers that are no longer
    // on disk.
    for (const char* table : {"mod_transactions", "mod_layers", "mod_originals", "preset_items"}) {
      EXPECT_EQ(count_rows(*db, table), 0) << table;
    }
    // preset_classic_code keeps the code that was given up, and the next start below reports no
    // preset although the program is still named orvanix-neon. The accent leaves the preset's
    // #ff8800.
    for (const auto& [key, value] : std::vector<std::pair<std::string_view, std::string>>{
             {"runtime_preset", ""}, {"preset_request", ""}, {"preset_classic_code", "neon"},
             {"preset_cleanup", ""}, {"accent", "#f4c430"}}) {
      EXPECT_EQ(machine.setting(key), value) << key;
    }
    EXPECT_FALSE(fs::exists(machine.sandbox() / "data/preset-assets/neon"));
    EXPECT_FALSE(fs::exists(machine.sandbox() / "data/downloads/presets/neon.json"));
    // The text is the same as before the first start, so the icon added by the bootstrap is gone
    // again.
    EXPECT_EQ(read_file(machine.desktop() / "Orvanix neon.desktop"), shortcut);
    EXPECT_EQ(machine.journal(), (std::vector<std::pair<std::string, std::string>>{}));

    // A further start must neither fetch anything nor put the preset back: the request counts and
    // the game files have to stay as they are.
    const std::size_t site_requests = machine.site.requests().size();
    const std::size_t update_requests = machine.updates.requests().size();
    {
      auto launcher = machine.start(program);
      const std::string answer = call(*launcher, "bootstrap_preset");
      EXPECT_NE(answer.find(R"("code":null,"pending":false,"clientPending":false)"), std::string::npos) << answer;
    }
    EXPECT_EQ(machine.site.requests().size(), site_requests);
    EXPECT_EQ(machine.updates.requests().size(), update_requests);
    EXPECT_EQ(game_files(machine.game()), baseline);
  }
}

}  // namespace
