/*
 * Takes one catalog mod through its whole life: a one-file zip is served on loopback, installed,
 * listed, uninstalled and listed again. The steps share one launcher and build on each other, so
 * their order matters. The answers are compared as JSON text, and the progress events are recorded
 * on the side through emit_event.
 */
#include "app/commands/mods.h"

#include <gtest/gtest.h>

#include <mutex>

#include "app/dispatcher.h"
#include "core/store/app_state.h"
#include "platform/digest.h"
#include "tests/app/commands/launcher_fixture.h"
#include "tests/peers/file_server_peer.h"
#include "tests/support/zip_builder.h"
#include "tests/test_support.h"

namespace {

// The same identifier is spelled out in the expected JSON below, so the two must change together.
constexpr std::string_view kOwner = "01ARZ3NDEKTSV4RRFFQ69G5FAV";

// The launcher over a store of its own, its events recorded as the page would get them.
struct EventsLauncher : Launcher {
  // Guards events, which may be appended on the task thread while the test reads them.
  std::mutex events_mutex;
  std::vector<std::string> events;

  EventsLauncher() : Launcher("// config\n") {
    app.emit_event = [this](std::string_view name, const Json& payload) {
      std::lock_guard<std::mutex> lock(events_mutex);
      events.push_back(std::string(name) + " " + payload.dump());
    };
  }
};

}  // namespace

TEST(ModCommands, TheCatalogCommandsAnswerThePageAsItExpects) {
  EventsLauncher l;
  const std::string archive = build_zip({zip_file("cstrike/sound/x.wav", "x")});
  write_file(l.folder.path() / "archive.zip", archive);
  const std::string sha = *sha256_file(l.folder.path() / "archive.zip");
  FileServerPeer server(FileServerBehaviour{.file = archive});

  const std::string game = l.game.string();
  EXPECT_EQ(l.call("install_catalog_file", {{"path", game},
                                            {"owner", kOwner},
                                            {"fileUrl", server.url("/files/x.zip")},
                                            {"sha256", sha},
                                            {"size", archive.size()},
                                            {"backgroundOnly", false}}),
            R"({"files":1,"playerModels":false})");
  {
    std::lock_guard<std::mutex> lock(l.events_mutex);
    // Stops the test before front and back could touch an empty list, and asks for at least one
    // step between 2 and 100 percent.
    ASSERT_GE(l.events.size(), 3u);
    EXPECT_EQ(l.events.front(), R"(install-progress {"percent":2,"label":"Подготовка загрузки"})");
    EXPECT_EQ(l.events.back(), R"(install-progress {"percent":100,"label":"Готово"})");
  }
  EXPECT_EQ(l.call("installed_mods", Json::object()), R"(["01ARZ3NDEKTSV4RRFFQ69G5FAV"])");
  EXPECT_EQ(l.call("mod_files", Json::object()),
            R"([{"owner":"01ARZ3NDEKTSV4RRFFQ69G5FAV","path":"cstrike/sound/x.wav"}])");
  // The unknown hash "x" is dropped from the answer without an error.
  EXPECT_EQ(l.call("cached_archives", {{"hashes", {"x", sha}}}), "[\"" + sha + "\"]");
  EXPECT_EQ(l.call("uninstall_catalog_file",
                   {{"path", game}, {"owner", kOwner}, {"archiveSha", nullptr}}),
            "null");
  EXPECT_EQ(l.call("installed_mods", Json::object()), "[]");
  EXPECT_EQ(l.call("mod_files", Json::object()), "[]");
  // With a null archiveSha the uninstall removed the mod but left its downloaded archive in the
  // cache.
  EXPECT_EQ(l.call("cached_archives", {{"hashes", {sha}}}), "[\"" + sha + "\"]");
}
