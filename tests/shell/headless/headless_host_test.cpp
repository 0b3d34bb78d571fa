// The headless host over real loopback HTTP, serving the small page set of
// tests/data/shell_assets, with a store in a temporary folder.
#include "shell/headless/headless_host.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cctype>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "base/version.h"
#include "shell/common/app_config.h"
#include "tests/temp_folder.h"

namespace {

using namespace std::chrono_literals;

// As the page's encodeURIComponent writes a command name into the path.
std::string encode_component(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kDigits[c >> 4];
      encoded += kDigits[c & 0x0f];
    }
  }
  return encoded;
}

class HeadlessHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto data = folder_.path() / "data";
    auto db = open_database(data / "launcher.db", JobMarking::Leave);
    ASSERT_TRUE(db);
    state_.reset(new AppState{data / "launcher.db", data / "downloads", data / "backup", data,
                              std::move(*db), {}});
    host_.app().state = state_.get();
    ASSERT_TRUE(host_.bind(0));
    serving_ = std::thread([this] { host_.serve(); });
    client_ = make_client();
  }

  void TearDown() override {
    host_.stop();
    if (serving_.joinable()) serving_.join();
  }

  std::unique_ptr<httplib::Client> make_client() const {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", host_.port());
    client->set_connection_timeout(5s);
    client->set_read_timeout(10s);
    return client;
  }

  std::string self() const { return "127.0.0.1:" + std::to_string(host_.port()); }

  httplib::Result call(std::string_view command, const std::string& body,
                       httplib::Headers headers = {},
                       const char* content_type = "application/json") {
    if (!headers.count("X-Orvanix-Key")) headers.emplace("X-Orvanix-Key", host_.invoke_key());
    return client_->Post(("/ipc/" + encode_component(command)).c_str(), headers, body,
                         content_type);
  }

  // The error text that a 400 answer carries as a JSON string.
  static std::string refusal(const httplib::Result& result) {
    EXPECT_TRUE(result);
    if (!result) return {};
    EXPECT_EQ(result->status, 400) << result->body;
    return Json::parse(result->body).get<std::string>();
  }

  TempFolder folder_;
  std::unique_ptr<AppState> state_;
  HeadlessHost host_;
  std::thread serving_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(HeadlessHostTest, PageAddressCarriesAFreshKeyInItsFragment) {
  EXPECT_EQ(host_.page_address(), "http://" + self() + "/index.html#key=" + host_.invoke_key());
  EXPECT_EQ(host_.invoke_key().size(), 64u);
  EXPECT_EQ(host_.invoke_key().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(HeadlessHost().invoke_key(), host_.invoke_key());
}

TEST_F(HeadlessHostTest, AnswersACommandWithItsJsonValue) {
  const auto result = call("core_status", "{}");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
  const Json status = Json::parse(result->body);
  EXPECT_EQ(status["version"], std::string(kLauncherVersion));
  EXPECT_EQ(status["dataDir"], state_->data_dir.string());

  const auto name = call("plugin:app|name", "");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->status, 200);
  EXPECT_EQ(name->body, "\"Orvanix\"");
}

TEST_F(HeadlessHostTest, RefusalsAreErrorTextsAsJsonStrings) {
  const struct {
    const char* name;
    std::string_view command;
    std::string body;
    httplib::Headers headers;
    const char* content_type;
    std::string text;
  } kCases[] = {
      {"missing argument", "set_launcher_language", "{}", {}, "application/json",
       "invalid args `language` for command `set_launcher_language`: command "
       "set_launcher_language missing required key language"},
      {"raw byte body", "set_launcher_language", "ru", {}, "application/octet-stream",
       "invalid args `language` for command `set_launcher_language`: command "
       "set_launcher_language expected a value for key language but the IPC call used a bytes "
       "payload"},
      {"not JSON", "set_launcher_language", "{\"language\":", {}, "application/json",
       "invalid JSON in the IPC call"},
      {"no such command", "Core_status", "{}", {}, "application/json",
       "Command Core_status not found"},
      {"shell command not granted", "plugin:window|set_title", "{}", {}, "application/json",
       "Command plugin:window|set_title not allowed by ACL"},
      {"granted command from another window", "plugin:app|name", "{}",
       {{"X-Orvanix-Window", "settings"}}, "application/json",
       "Command plugin:app|name not allowed by ACL"},
      {"granted window command the host has no window for", "plugin:window|is_maximized", "{}",
       {}, "application/json", "Command plugin:window|is_maximized is not available in this shell"},
      {"event name that could end a line", "plugin:event|emit", R"({"event":"a\nb"})", {},
       "application/json",
       "invalid args `event` for command `plugin:event|emit`: event names hold only letters, "
       "digits, '-', '/', ':' and '_'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(call(c.command, c.body, c.headers, c.content_type)), c.text);
  }
}

// The host has no window to fix and no dialog to show.
TEST_F(HeadlessHostTest, WindowFrameCommandsAndTheFolderPickerAnswerNull) {
  const std::pair<std::string_view, std::string> kCalls[] = {
      {"pick_game_folder", "{}"},
      {"suppress_window_border", "{}"},
      {"set_window_corners", R"({"rounded":false})"},
      {"set_window_corners", R"({"rounded":true})"},
  };
  for (const auto& [command, body] : kCalls) {
    SCOPED_TRACE(command);
    const auto result = call(command, body);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "null");
  }
}

TEST_F(HeadlessHostTest, ProgramCommandsAnswerEveryWindowLabel) {
  const auto result = call("core_status", "{}", {{"X-Orvanix-Window", "settings"}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
}

TEST_F(HeadlessHostTest, RefusesForeignOrKeylessRequestsWith403) {
  const std::string key = host_.invoke_key();
  std::string wrong_key = key;
  wrong_key.back() = wrong_key.back() == '0' ? '1' : '0';
  std::string upper_key = key;
  for (char& c : upper_key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper_key == key) upper_key.front() = 'A';
  const struct {
    const char* name;
    const char* method;
    std::string path;
    httplib::Headers headers;
  } kCases[] = {
      {"no key", "POST", "/ipc/core_status", {}},
      {"wrong key", "POST", "/ipc/core_status", {{"X-Orvanix-Key", wrong_key}}},
      {"key in upper case", "POST", "/ipc/core_status", {{"X-Orvanix-Key", upper_key}}},
      {"key given twice", "POST", "/ipc/core_status",
       {{"X-Orvanix-Key", key}, {"X-Orvanix-Key", key}}},
      {"foreign host", "POST", "/ipc/core_status",
       {{"X-Orvanix-Key", key}, {"Host", "evil.example:" + std::to_string(host_.port())}}},
      {"other port", "POST", "/ipc/core_status",
       {{"X-Orvanix-Key", key}, {"Host", "127.0.0.1:1"}}},
      {"foreign origin", "POST", "/ipc/core_status",
       {{"X-Orvanix-Key", key}, {"Origin", "http://evil.example"}}},
      {"opaque origin", "POST", "/ipc/core_status", {{"X-Orvanix-Key", key}, {"Origin", "null"}}},
      {"https origin of this address", "POST", "/ipc/core_status",
       {{"X-Orvanix-Key", key}, {"Origin", "https://" + self()}}},
      {"page for a foreign host", "GET", "/index.html", {{"Host", "evil.example"}}},
      {"events without key", "GET", "/ipc/events", {}},
      {"events with wrong key", "GET", "/ipc/events?key=" + wrong_key, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = std::string(c.method) == "GET"
                            ? client_->Get(c.path.c_str(), c.headers)
                            : client_->Post(c.path.c_str(), c.headers, "{}", "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 403);
  }
}

TEST_F(HeadlessHostTest, AcceptsTheAddressByNameAndItsOwnOrigin) {
  for (const std::string& host : {self(), "localhost:" + std::to_string(host_.port())}) {
    SCOPED_TRACE(host);
    const auto result =
        call("core_status", "{}", {{"Host", host}, {"Origin", "http://" + host}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
  }
}

TEST_F(HeadlessHostTest, ServesPagesWithThePolicyAndOtherFilesWithout) {
  const auto page = client_->Get("/toast.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
            std::string(app_config().content_security_policy));
  EXPECT_NE(page->body.find("toast page"), std::string::npos);

  const auto style = client_->Get("/assets/app.css?v=2");
  ASSERT_TRUE(style);
  EXPECT_EQ(style->status, 200);
  EXPECT_FALSE(style->has_header("Content-Security-Policy"));
  EXPECT_EQ(style->get_header_value("Content-Type"), "text/css; charset=utf-8");

  const auto fallback = client_->Get("/settings/general");
  ASSERT_TRUE(fallback);
  EXPECT_NE(fallback->body.find("main page"), std::string::npos);
}

TEST_F(HeadlessHostTest, SendsEventsToTheEventStream) {
  std::promise<void> opened;
  std::promise<std::string> received;
  // Joined on every way out of the test: the stream ends at the last event or at its timeout.
  std::jthread reader([&] {
    auto stream_client = make_client();
    std::string text;
    bool open = false;
    stream_client->Get(("/ipc/events?key=" + host_.invoke_key()).c_str(),
                       [&](const char* data, std::size_t size) {
                         text.append(data, size);
                         if (!open && text.find(": open\n\n") != std::string::npos) {
                           open = true;
                           opened.set_value();
                         }
                         // Two events: the page's and the launcher's own.
                         const auto second = text.find("event: game-settings-changed");
                         if (second == std::string::npos || !text.ends_with("\n\n")) return true;
                         received.set_value(text);
                         return false;
                       });
  });
  ASSERT_EQ(opened.get_future().wait_for(10s), std::future_status::ready);
  const auto emitted =
      call("plugin:event|emit", R"({"event":"launcher-task","payload":{"label":"x","percent":5}})");
  ASSERT_TRUE(emitted);
  EXPECT_EQ(emitted->status, 200);
  host_.app().emit_event("game-settings-changed", Json());
  auto text = received.get_future();
  ASSERT_EQ(text.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(text.get(),
            ": open\n\n"
            "event: launcher-task\ndata: {\"label\":\"x\",\"percent\":5}\n\n"
            "event: game-settings-changed\ndata: null\n\n");
}

}  // namespace
