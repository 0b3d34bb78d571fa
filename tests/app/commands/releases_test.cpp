// The release command arms as the page calls them, the progress event every long task sends,
// and the client update's download as the task bar shows it.
#include "app/commands/releases.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/version.h"
#include "core/releases/client_archive.h"
#include "core/releases/launcher_task.h"
#include "tests/peers/file_server_peer.h"
#include "tests/sha256_text.h"
#include "tests/test_support.h"

namespace {

// Lets a test call a command function directly, without the dispatcher. The commands here give
// their result as a Reply, so the answer channel only drops what it is sent.
Request request(std::string command, std::string_view json) {
  auto arguments = parse_arguments(json);
  EXPECT_TRUE(arguments) << json;
  return Request{std::move(command), std::move(*arguments), "main",
                 std::make_shared<AnswerChannel>([](Answer) {})};
}

}  // namespace

// The three commands share one state: the preferences set first must come back from the status and
// again from the check. A check that reaches no server is still a successful reply, with the
// failure listed under "errors".
TEST(ReleaseCommands, AnswerTheStatusAndTheCheckAsJsonText) {
  TempFolder folder;
  auto state = make_state(folder.path());
  // Nothing listens here: both manifests fail alike.
  state->environment.update_origin = "http://127.0.0.1:1";
  // The context gets only a raw pointer. The state is declared before it and so outlives it.
  AppContext app;
  app.state = state.get();

  const Request set = request("set_release_preferences", R"({"autoUpdate":false,"branch":"beta"})");
  const Reply changed = commands::set_release_preferences(CommandCall{app, set});
  ASSERT_TRUE(changed) << changed.error().message;
  // Left without its closing brace on purpose: the first two answers add "}", while the check's
  // answer continues the same object with further members.
  const std::string status = R"({"autoUpdate":false,"selectedBranch":"beta","launcherVersion":")" +
                             std::string(kLauncherVersion) +
                             R"(","launcherUpdatedAt":null,"clientVersion":null,)"
                             R"("clientBranch":null,"clientUpdatedAt":null,)"
                             R"("clientManaged":false,"clientPresent":false)";
  EXPECT_EQ(to_json_text(*changed), status + "}");

  const Request get = request("get_release_status", "{}");
  const Reply read = commands::get_release_status(CommandCall{app, get});
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(to_json_text(*read), status + "}");

  const Request check = request("check_releases", "{}");
  // Two manifests fail but the list holds one message, so equal errors are reported once.
  const Reply checked = commands::check_releases(CommandCall{app, check});
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(to_json_text(*checked),
            status + R"(,"launcher":null,"launcherAvailable":false,"client":null,)"
                     R"("clientAvailable":false,"branches":null,)"
                     R"("errors":["Официальный сервер обновлений недоступен"]})");

  // An unknown branch is refused as an error of the call itself, unlike the failed check above,
  // which answers with a value.
  const Request refused = request("set_release_preferences", R"({"autoUpdate":true,"branch":"B"})");
  const Reply refusal = commands::set_release_preferences(CommandCall{app, refused});
  ASSERT_FALSE(refusal);
  EXPECT_EQ(refusal.error().message, "Некорректная ветка клиента");
}

// The label and the percent are independent: the first label says 5% while the percent sent is 0,
// and neither is adjusted to the other.
TEST(EmitLauncherTask, SendsTheLabelAndPercentAsGivenAndNeverFails) {
  std::vector<std::pair<std::string, std::string>> sent;
  AppContext app;
  // Copies the name and the serialized payload, because the view and the reference are only sure
  // to be valid during the call.
  app.emit_event = [&](std::string_view event, const Json& payload) {
    sent.emplace_back(std::string(event), to_json_text(payload));
  };
  // The quotes and the backslash in the label show that it is escaped as JSON and not just pasted
  // between quotes.
  emit_launcher_task(app, "Скачивание \"клиента\" \\ 5%", 0);
  emit_launcher_task(app, "Клиент обновлён", 100);
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{
                      {"launcher-task", R"({"label":"Скачивание \"клиента\" \\ 5%","percent":0})"},
                      {"launcher-task", R"({"label":"Клиент обновлён","percent":100})"}}));

  // No windows to send to, or a host that fails to send: the task goes on.
  AppContext windowless;
  emit_launcher_task(windowless, "x", 1);
  AppContext failing;
  failing.emit_event = [](std::string_view, const Json&) { throw std::runtime_error("closed"); };
  // The host's exception must end inside emit_launcher_task; if it came out here, the test would
  // fail.
  emit_launcher_task(failing, "x", 1);
}

// The update's bar from its first report to its last, whatever share of the file an earlier run
// left: 1 % for a fresh start, 300 of 500 bytes at 54 % (the bar's position, not 60 % of the
// bytes), never past 90, the rest left to the update's later steps.
TEST(ClientUpdateDownload, MovesTheTaskBarFromWhereThePartialFileIsToNinety) {
  // The bytes differ from one place to the next, so a resume that joined the parts at a wrong
  // offset would normally show in the content. Byte 300, for example, is 'o', since 300 % 26 = 14.
  std::string bytes;
  for (int i = 0; i < 500; ++i) bytes += static_cast<char>('a' + i % 26);
  // A straight line from 1 with no bytes to 90 with all of them puts 300 of 500 at 1 + 0.6 × 89 =
  // 54.4, shown as 54.
  const struct {
    const char* name;
    std::size_t existing;
    std::string first;
  } kCases[] = {
      {"a fresh download", 0, "Скачивание обновления клиента… 1%"},
      {"resumed from 300 of 500", 300, "Скачивание обновления клиента… 54%"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    FileServerPeer server(FileServerBehaviour{bytes});
    std::vector<LauncherTaskProgress> events;
    ClientRelease release;
    release.sha256 = sha256_text(bytes);
    release.size_bytes = bytes.size();
    release.url = "/downloads/client/stable/1.0.1/client.zip";
    if (c.existing > 0) {
      // The partial file is named after the release's hash, which is how the download finds the
      // bytes that belong to this very archive.
      write_file(folder.path() / "partial" / ("client-" + release.sha256 + ".part"),
                 bytes.substr(0, c.existing));
    }
    auto download = download_client_archive(
        folder.path(), server.url(""), release, [&](std::uint64_t done, std::uint64_t total) {
          events.push_back(update_download_progress(done, total));
        });
    ASSERT_TRUE(download) << download.error().message;
    EXPECT_EQ(read_file(download->file()), bytes);
    // front() and back() on an empty vector are undefined, so the test stops here if no progress
    // was reported.
    ASSERT_FALSE(events.empty());
    // The first report must already count the bytes on disk; a resumed download that began at 1%
    // would make the bar start too low.
    EXPECT_EQ(events.front().label, c.first);
    EXPECT_EQ(events.back().label, "Скачивание обновления клиента… 90%");
    EXPECT_EQ(events.back().percent, 90);
    int last = 0;
    for (const LauncherTaskProgress& event : events) {
      // Equal neighbours are allowed, since several reports can round to the same percent, but the
      // bar must not move back.
      EXPECT_GE(event.percent, last);
      EXPECT_LE(event.percent, 90);
      EXPECT_EQ(event.label, "Скачивание обновления клиента… " + std::to_string(event.percent) + "%");
      last = event.percent;
    }
  }
}
