// The long operations as the page calls them over the headless host, each held at its slowest
// step: meanwhile the page's short commands answer as on an idle launcher, and once let go the
// long one gives its usual answer.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/formats/manifest_revision.h"
#include "core/mods/catalog_commands.h"
#include "core/releases/launcher_update.h"
#include "core/site/site_session.h"
#include "platform/registry.h"
#include "shell/headless/headless_host.h"
#include "tests/core/presets/client_bootstrap_fixture.h"
#include "tests/core/presets/preset_bootstrap_fixture.h"
#include "tests/core/presets/preset_restore_fixture.h"
#include "tests/core/presets/preset_run_fixture.h"
#include "tests/core/releases/client_update_fixture.h"
#include "tests/core/releases/launcher_update_fixture.h"
#include "tests/file_call_hold.h"
#include "tests/peers/master_server_peer.h"
#include "tests/peers/mock_site.h"
#include "tests/peers/private_network.h"
#include "tests/sha256_text.h"
#include "tests/support/zip_builder.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Before main, while the process has one thread: the site peer takes port 8000, which the site
// rule wants, and every thread started later shares the namespace.
[[maybe_unused]] const bool kInPrivateNetwork = enter_private_network();

// The direct install in catalog_delete and the uninstall command pass this same owner, so the
// delete names exactly what the install recorded.
constexpr const char kOwner[] = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
// Both the file's name inside the archives and the name given to FileCallHold. The two have to
// agree: a hold on another name would not be reached and is_held would stay false until the wait
// runs out.
constexpr const char kHeldFile[] = "held.wav";

// One long operation, set up and ready to be called: what it runs on, how to tell it is held
// and how to let it go, and the answer it gives afterwards.
struct HeldOperation {
  // The void pointer lets scenes of unrelated types fit one struct; the shared pointer still
  // destroys the real type. The raw state pointer, and the references caught in the lambdas, point
  // into this object, so they are good only as long as it lives.
  std::shared_ptr<void> keep;  // the fixture and the peers the operation talks to
  AppState* state = nullptr;
  std::string game;  // the game folder the short commands name
  std::string command;
  std::string arguments;
  std::function<bool()> is_held;
  std::function<void()> release;
  std::string answer;
};

// Whether the server has been asked for `path`: a download held there has reached its gate.
bool has_asked_for(const FileServerPeer& server, const std::string& path) {
  // The match is exact, so the path has to be spelled just as the server records it. The test
  // polls this through is_held until it turns true.
  for (const RecordedRequest& request : server.requests()) {
    if (request.path == path) return true;
  }
  return false;
}

// Fills the part common to every operation. The caller still has to set the command, arguments,
// answer, is_held and release; calling an empty std::function throws.
HeldOperation holding(std::shared_ptr<void> keep, AppState* state, const fs::path& game) {
  HeldOperation operation;
  operation.keep = std::move(keep);
  operation.state = state;
  operation.game = game.string();
  return operation;
}

// An operation whose download of `path` from `server` waits at `gate`.
HeldOperation held_at_download(std::shared_ptr<void> keep, AppState* state, const fs::path& game,
                               const FileServerPeer& server, std::string path, Gate& gate) {
  auto operation = holding(std::move(keep), state, game);
  // The server and the gate are caught by reference because they belong to the scene that keep
  // holds. The path is copied, since the parameter is gone once this function returns.
  operation.is_held = [&server, path] { return has_asked_for(server, path); };
  operation.release = [&gate] { gate.open(); };
  return operation;
}

// A game folder and a catalog archive that brings kHeldFile, served by a file server of its
// own; the hold is installed once the scene stands.
struct CatalogScene {
  // Members are built in this order and destroyed in reverse: the state and the game folder need
  // the temporary folder, the server needs the archive, and the folder goes last, after everything
  // that uses it.
  TempFolder folder;
  std::unique_ptr<AppState> state = make_state(folder.path());
  fs::path game = fs::canonical(make_game_folder(folder.path() / "game", "// stock config\n"));
  std::string archive = build_zip({zip_file(std::string("cstrike/sound/") + kHeldFile, "mod")});
  FileServerPeer server{FileServerBehaviour{.file = archive}};
  std::optional<FileCallHold> hold;

  CatalogInstallRequest request() const {
    // Hash and size are taken from the same bytes the server hands out, so the request describes
    // the download correctly even when the archive's contents are changed.
    return {game.string(), kOwner, server.url("/files/mod.zip"), sha256_text(archive),
            archive.size(), ArchivePart::Whole};
  }
};

HeldOperation held_in_file_work(std::shared_ptr<CatalogScene> scene, std::string command,
                                Json arguments, std::string answer) {
  // Installed here, after the caller's own preparation. In catalog_delete that preparation
  // installs kHeldFile on the test's own thread, and a hold already in place could stop it with
  // nobody left to release it.
  scene->hold.emplace(kHeldFile);
  auto operation = holding(scene, scene->state.get(), scene->game);
  operation.command = std::move(command);
  operation.arguments = arguments.dump();
  // Each lambda shares ownership of the scene. The scene does not store the operation, so no cycle
  // keeps it alive. The optional hold can be dereferenced because it was filled above.
  operation.is_held = [scene] { return scene->hold->is_reached(); };
  operation.release = [scene] { scene->hold->release(); };
  operation.answer = std::move(answer);
  return operation;
}

HeldOperation catalog_install() {
  auto scene = std::make_shared<CatalogScene>();
  const CatalogInstallRequest r = scene->request();
  // The arguments are read from the same request that catalog_delete passes directly. The archive
  // has one entry, hence "files":1 in the answer.
  return held_in_file_work(scene, "install_catalog_file",
                           Json{{"path", r.path}, {"owner", r.owner}, {"fileUrl", r.file_url},
                                {"sha256", r.sha256}, {"size", r.size}, {"backgroundOnly", false}},
                           R"({"files":1,"playerModels":false})");
}

HeldOperation catalog_delete() {
  auto scene = std::make_shared<CatalogScene>();
  // The install calls the core function directly, without a host, so there is something to delete
  // before the long operation starts. Its progress reports are dropped.
  const auto installed =
      install_catalog_file(*scene->state, scene->request(), [](const InstallProgress&) {});
  // The error is read only when the check fails, because gtest evaluates the streamed text on
  // failure alone. ASSERT_TRUE would not compile here, as it needs a function returning void.
  EXPECT_TRUE(installed) << installed.error().message;
  return held_in_file_work(scene, "uninstall_catalog_file",
                           Json{{"path", scene->game.string()}, {"owner", kOwner}}, "null");
}

struct PresetRestoreScene {
  // Declared before the fixture, which receives its address, so the gate is built first and
  // outlives it.
  Gate gate;
  PresetRestoreFixture fixture{&gate};
};

HeldOperation full_restore_with_preset() {
  auto scene = std::make_shared<PresetRestoreScene>();
  PresetRestoreFixture& f = scene->fixture;
  f.lay();
  auto operation = held_at_download(scene, f.state.get(), f.game, *f.site,
                                    PresetRestoreFixture::held_archive_path(), scene->gate);
  operation.command = "restore_game";
  operation.arguments = Json{{"path", f.game.string()}}.dump();
  operation.answer = "3";
  return operation;
}

// The edition's preset published on the launcher's site.
struct PresetSiteScene : PresetRunFixture {
  MockSite site;
  // This hold stands from construction, unlike the one in CatalogScene, so the constructor body
  // already runs under it. A step added there that does the held file work could wait with no one
  // to release it.
  FileCallHold hold{kHeldFile};

  // The base fixture is complete before this body runs, so state, db() and package() can be used.
  // The name neon has to be the same in the setting, the package, the manifest path and the
  // expected answer.
  PresetSiteScene() {
    state->environment.site_origin = site.origin();
    EXPECT_TRUE(write_setting(db(), "preset", "neon"));
    const std::vector<PackageArchive> archives = {
        {kArchiveId, {{std::string("cstrike/sound/") + kHeldFile, "preset"}}}};
    const PresetPackage made = package("neon", archives);
    site.script("GET", "/manifests/v1/presets/neon.json", {{200, made.manifest_text}});
    // The list above has a single archive, so index 0 is the one published under kArchiveId. Its
    // single file is why the answer counts one file and one item.
    site.script("GET", std::string("/files/") + kArchiveId + ".zip",
                {{200, read_file(made.archive_paths[0])}});
  }
};

HeldOperation preset_install() {
  auto scene = std::make_shared<PresetSiteScene>();
  auto operation = holding(scene, scene->state.get(), scene->game);
  operation.command = "install_preset";
  operation.arguments =
      Json{{"path", scene->game.string()}, {"origin", scene->site.origin()}}.dump();
  operation.is_held = [scene] { return scene->hold.is_reached(); };
  operation.release = [scene] { scene->hold.release(); };
  operation.answer = R"({"preset":"neon","files":1,"items":1})";
  return operation;
}

struct ClientUpdateScene {
  // Comes before the update for the same reason as in PresetRestoreScene: the update takes the
  // gate's address.
  Gate gate;
  client_update_fixture::PublishedUpdate update{&gate};
};

HeldOperation client_update() {
  auto scene = std::make_shared<ClientUpdateScene>();
  auto& f = scene->update;
  auto operation = held_at_download(scene, f.state.get(), f.game, *f.server,
                                    client_update_fixture::kArchivePath, scene->gate);
  operation.command = "apply_client_release";
  operation.arguments = R"({"version":"1.1.0","automatic":false})";
  operation.answer = R"({"changedFiles":3,"preservedFiles":0})";
  return operation;
}

// A first start with no client: the bootstrap fetches the standard client from the update
// server, its download held.
struct BootstrapScene {
  TempFolder folder;
  std::unique_ptr<AppState> state = make_state(folder.path());
  fs::path game = make_game_folder(folder.path() / "game", "// stock config\n");
  // Declared ahead of the update server, whose initializer copies it. The same string later tells
  // has_asked_for which request to look for, so the held path and the watched path cannot drift
  // apart.
  std::string client_path = "/downloads/client/stable/1.0.0/client.zip";
  Gate gate;
  FileServerPeer site{
      FileServerBehaviour{.files = preset_bootstrap_fixture::published_preset("neon")}};
  FileServerPeer updates{FileServerBehaviour{
      .files = client_bootstrap_fixture::served_files({"stable"}), .holds_until = &gate,
      .held_path = client_path}};

  // The origins can be set only now, because the addresses come from the two servers built as
  // members above.
  BootstrapScene() {
    state->environment.builtin_site_origin = site.url("");
    state->environment.update_origin = updates.url("");
    fs::create_directories(state->environment.desktop_dir);
  }
};

HeldOperation bootstrap() {
  auto scene = std::make_shared<BootstrapScene>();
  auto operation = held_at_download(scene, scene->state.get(), scene->game, scene->updates,
                                    scene->client_path, scene->gate);
  operation.command = "bootstrap_preset";
  operation.arguments = "{}";
  // Two adjacent literals joined into one JSON text, split after the theme field. The body is
  // compared as text, so the order of fields counts as well as their values.
  operation.answer = R"({"code":null,"pending":false,"clientPending":false,"theme":null,)"
                     R"("accent":null,"items":[],"wallpapers":[false,false]})";
  return operation;
}

// A registered installation and a newer launcher published on the update server.
struct LauncherUpdateScene {
  TempFolder folder;
  std::unique_ptr<AppState> state = make_state(folder.path());
  fs::path game = make_game_folder(folder.path() / "game", "// stock config\n");
  Gate gate;
  // Optional because its behaviour includes the setup script and manifest, which are put together
  // in the constructor body.
  std::optional<FileServerPeer> server;
  // Used as the key of the served file, as the held path and as the path watched by is_held; all
  // three must match for the download to be seen waiting.
  std::string setup_path =
      "/downloads/launcher/" + launcher_update_fixture::kOffered + "/Orvanix.exe";

  LauncherUpdateScene() {
    using namespace launcher_update_fixture;
    AppEnvironment& environment = state->environment;
    environment.program_dir = folder.path() / "Orvanix Launcher";
    fs::create_directories(environment.program_dir);
    // The value goes into the environment's registry file and names the same folder as
    // program_dir, with a slash added at the end, so both sources agree on the installation.
    EXPECT_EQ(set_registry_value(environment.registry_file, kLauncherUninstallKey,
                                 "InstallLocation", environment.program_dir.string() + "/"),
              RegistryStatus::Done);
    const std::string setup = setup_script(folder.path() / "record.txt", "published");
    FileServerBehaviour behaviour;
    // The manifest carries the hash of the very script served at setup_path. Changing the script
    // after this point would make the two disagree.
    behaviour.files = {{"/manifests/v1/launcher-update.json",
                        launcher_manifest(kOffered, setup, sha256_hex(setup))},
                       {setup_path, setup}};
    behaviour.holds_until = &gate;
    behaviour.held_path = setup_path;
    // The behaviour is moved into the server, so it has to be complete by now, gate and held path
    // included. The address on the next line exists only once the server does.
    server.emplace(std::move(behaviour));
    environment.update_origin = server->url("");
  }
};

HeldOperation launcher_update_preparation() {
  auto scene = std::make_shared<LauncherUpdateScene>();
  auto operation = held_at_download(scene, scene->state.get(), scene->game, *scene->server,
                                    scene->setup_path, scene->gate);
  operation.command = "apply_launcher_release";
  operation.arguments =
      Json{{"version", launcher_update_fixture::kOffered}, {"automatic", false}}.dump();
  operation.answer = R"({"changedFiles":null,"preservedFiles":null})";
  return operation;
}

// A signed-in player whose site is slow to answer.
struct AccountScene {
  TempFolder folder;
  MockSite site;
  std::unique_ptr<AppState> state = make_state(folder.path());
  fs::path game = make_game_folder(folder.path() / "game", "// stock config\n");

  AccountScene() {
    state->environment.site_origin = site.origin();
    // The stored origin and the environment's site origin are both the mock site's, so the saved
    // token and the call concern one and the same site.
    EXPECT_TRUE(write_setting(state->db, "origin", site.origin()));
    EXPECT_TRUE(write_protected_setting(state->db, state->environment.protection_key_file,
                                        "access_token", "a1"));
    // SiteHold::Release keeps this reply back until site.release() is called. The request itself
    // is recorded meanwhile, which is how account_call knows that the operation is held.
    site.script("GET", "/api/v1/me", {{200, R"({"data":{"id":7}})", {}, SiteHold::Release}});
  }
};

HeldOperation account_call() {
  auto scene = std::make_shared<AccountScene>();
  auto operation = holding(scene, scene->state.get(), scene->game);
  operation.command = "account_call";
  operation.arguments = R"({"method":"GET","path":"/api/v1/me","body":null})";
  operation.is_held = [scene] { return !scene->site.requests_for("/api/v1/me").empty(); };
  operation.release = [scene] { scene->site.release(); };
  operation.answer = R"({"data":{"id":7}})";
  return operation;
}

struct MasterScene {
  TempFolder folder;
  std::unique_ptr<AppState> state = make_state(folder.path());
  fs::path game = make_game_folder(folder.path() / "game", "// stock config\n");
  Gate gate;
  // The peer takes the gate's address, so the gate is declared first. Two servers are offered,
  // which gives the two addresses in the expected answer.
  MasterServerPeer master{{.servers = 2, .waits_for = &gate, .wait_limit = 1min}};
};

HeldOperation master_query() {
  auto scene = std::make_shared<MasterScene>();
  auto operation = holding(scene, scene->state.get(), scene->game);
  operation.command = "master_servers";
  operation.arguments = Json{{"master", scene->master.address()}, {"list", "internet"}}.dump();
  // A datagram received by the peer means the query is out and its reply is waiting at the gate.
  operation.is_held = [scene] { return !scene->master.received().empty(); };
  operation.release = [scene] { scene->gate.open(); };
  operation.answer = R"(["10.0.0.1:27015","10.0.0.2:27015"])";
  return operation;
}

TEST(LongOperations, ShortCommandsAnswerWhileALongOneIsHeldAtItsSlowestStep) {
  // The table stores functions, not finished operations, so each scene is built in its own turn
  // and gone before the next. Scenes built together would compete for the one port the site peer
  // takes.
  const struct {
    const char* name;
    HeldOperation (*make)();
  } kOperations[] = {
      {"catalog install, held in its file work", catalog_install},
      {"catalog delete, held in its file work", catalog_delete},
      {"full restore with a preset, held at the archive download", full_restore_with_preset},
      {"preset install, held in its file work", preset_install},
      {"bootstrap, held at the client download", bootstrap},
      {"client update, held at the archive download", client_update},
      {"launcher update preparation, held at the installer download",
       launcher_update_preparation},
      {"account call, held at the site", account_call},
      {"master query, held at the master server", master_query},
  };
  for (const auto& o : kOperations) {
    SCOPED_TRACE(o.name);
    // Declared before the host, so it is destroyed after it: the host works on a raw pointer to
    // the state this operation keeps alive.
    HeldOperation operation = o.make();
    HeadlessHost host;
    host.app().state = operation.state;
    // Port 0 lets the system choose a free port; the calls below read the chosen one from
    // host.port().
    ASSERT_TRUE(host.bind(0));
    ASSERT_TRUE(host.start_serving());
    const httplib::Headers key{{"X-Orvanix-Key", host.invoke_key()}};
    const auto post = [&](const std::string& command, const std::string& arguments) {
      // Every call gets a client of its own. Over a shared client the short commands could queue
      // behind the long call and the test would measure the client, not the host.
      httplib::Client client("127.0.0.1", host.port());
      // Longer than the 60 seconds allowed for reaching the hold, so the long call does not time
      // out while it is meant to be waiting.
      client.set_read_timeout(120s);
      return client.Post(("/ipc/" + command).c_str(), key, arguments, "application/json");
    };

    // The async policy is needed: a deferred call would not start before get(), and is_held would
    // not turn true. The future's destructor waits for the call, so it is declared after the host
    // and the operation that the call uses.
    auto long_answer = std::async(std::launch::async,
                                  [&] { return post(operation.command, operation.arguments); });
    // Without this wait the short commands could be answered before the long one had even begun,
    // and the test would prove nothing.
    ASSERT_TRUE(wait_until(operation.is_held, 60s));

    // Dumping the path as JSON adds the quotes and escapes, so /tmp/game becomes "/tmp/game" with
    // its quotes and is pasted below without any more.
    const std::string game = Json(operation.game).dump();
    const std::pair<const char*, std::string> kShortCommands[] = {
        {"core_status", "{}"},
        {"read_preferences", "{}"},
        {"installed_mods", "{}"},
        {"servers", R"({"listName":"history"})"},
        {"list_game_favorites", R"({"path":)" + game + "}"},
        {"read_client", R"({"path":""})"},
        {"list_activity", "{}"},
    };
    for (const auto& [command, arguments] : kShortCommands) {
      SCOPED_TRACE(command);
      const auto answer = post(command, arguments);
      // The result is empty when no response came at all, so this has to stop the test before the
      // status is read.
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 200) << answer->body;
    }
    // Still held: every answer above came while it waited.
    EXPECT_NE(long_answer.wait_for(0s), std::future_status::ready);

    // Has to come before get(), which blocks until the long call returns.
    operation.release();
    const auto answer = long_answer.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // Compared character by character, so spacing and field order are part of the expected answer.
    EXPECT_EQ(answer->body, operation.answer);
    // Stops serving while the operation's state still exists, before the next round builds a new
    // scene and host.
    host.stop();
  }
}

}  // namespace
