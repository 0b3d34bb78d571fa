// apply_client_release as the page calls it over the headless host: the task's answer, the
// "launcher-task" events on the event stream and the journal line, then a refusal while the
// game runs.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/headless/headless_host.h"
#include "tests/core/releases/client_update_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace client_update_fixture;

// The launcher-task payloads of an event stream's text, in order.
std::vector<Json> launcher_tasks(const std::string& text) {
  std::vector<Json> tasks;
  const std::string head = "event: launcher-task\ndata: ";
  for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at)) {
    // Moves from the event's head to its payload, which runs to the next line end. With ":
    // open\n\n" first in the text, the head is found at 8 and its 27 characters put the payload at
    // 35. The next search starts from there, so no head is found twice.
    at += head.size();
    tasks.push_back(Json::parse(text.substr(at, text.find('\n', at) - at)));
  }
  return tasks;
}

TEST(HeadlessClientUpdate, AnswersTheCountsAfterTheTaskEventsAndJournalsTheVersion) {
  PublishedUpdate f;
  HeadlessHost host;
  // The host gets a plain pointer. The fixture is declared before the host and so outlives it.
  host.app().state = f.state.get();
  ASSERT_TRUE(host.bind(0));
  ASSERT_TRUE(host.start_serving());

  std::promise<void> opened;
  std::promise<std::string> finished;
  // Declared after both promises, so on every return the thread is joined before they are
  // destroyed.
  std::jthread reader([&] {
    httplib::Client stream("127.0.0.1", host.port());
    stream.set_read_timeout(60s);
    std::string text;
    bool open = false;
    stream.Get(("/ipc/events?key=" + host.invoke_key()).c_str(),
               [&](const char* data, std::size_t size) {
                 text.append(data, size);
                 // A promise can be set only once, and the opening text stays in the buffer for
                 // every later chunk, hence the flag.
                 if (!open && text.find(": open\n\n") != std::string::npos) {
                   open = true;
                   opened.set_value();
                 }
                 // The search covers all text so far, since a chunk may end inside an event. The
                 // closing quote ties the match to the end of the label, and the blank line shows
                 // that the event is complete. Returning false then ends the request.
                 if (text.find("Клиент обновлён\"") == std::string::npos ||
                     !text.ends_with("\n\n")) {
                   return true;
                 }
                 finished.set_value(text);
                 return false;
               });
  });
  // The update is posted only once the stream is open, so that its first event has a reader.
  ASSERT_EQ(opened.get_future().wait_for(10s), std::future_status::ready);

  httplib::Client client("127.0.0.1", host.port());
  client.set_read_timeout(60s);
  const httplib::Headers key{{"X-Orvanix-Key", host.invoke_key()}};
  const auto answer = client.Post("/ipc/apply_client_release", key,
                                  R"({"version":"1.1.0","automatic":false})", "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"changedFiles":3,"preservedFiles":0})");

  auto stream_text = finished.get_future();
  ASSERT_EQ(stream_text.wait_for(30s), std::future_status::ready);
  const std::vector<Json> tasks = launcher_tasks(stream_text.get());
  // The first event, the one at 90, the one at 92 and the last are checked separately below, which
  // takes at least four.
  ASSERT_GE(tasks.size(), 4u);
  EXPECT_EQ(tasks.front().dump(), R"({"label":"Скачивание обновления клиента…","percent":1})");
  // Runs from the second event through the third from last. With six events that is 1 to 3,
  // leaving out the two closing ones, whose labels carry no percentage.
  for (std::size_t i = 1; i + 2 < tasks.size(); ++i) {
    EXPECT_EQ(tasks[i]["label"], "Скачивание обновления клиента… " +
                                     std::to_string(tasks[i]["percent"].get<int>()) + "%");
  }
  EXPECT_EQ(tasks[tasks.size() - 3]["percent"], 90);
  EXPECT_EQ(tasks[tasks.size() - 2].dump(), R"({"label":"Применение обновления клиента…","percent":92})");
  EXPECT_EQ(tasks.back().dump(), R"({"label":"Клиент обновлён","percent":100})");

  using Line = std::pair<std::string, std::string>;
  EXPECT_EQ(f.journal(), (std::vector<Line>{{"info", "Клиент обновлён до 1.1.0"}}));
  f.expect_new_release();
  EXPECT_TRUE(f.downloads_are_clean());

  // The same request as before, so the running game is what changes the answer.
  f.start_game();
  const auto refused = client.Post("/ipc/apply_client_release", key,
                                   R"({"version":"1.1.0","automatic":false})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body, R"("Закройте CS 1.6 перед обновлением клиента")");
  host.stop();
}

}  // namespace
