// The headless host over real loopback HTTP, serving the small page set of
// tests/data/shell_assets, with a store in a temporary folder.
#include "shell/headless/headless_host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "base/version.h"
#include "core/store/app_state.h"
#include "shell/common/app_config.h"
#include "tests/test_support.h"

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

// This process's resident memory, which the host shares with the test.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string field;
  while (status >> field) {
    long value = 0;
    if (field == "VmRSS:" && status >> value) return value;
  }
  return -1;
}

constexpr long kFlatMemoryKib = 16 * 1024;

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

// A loopback connection that sends what a well-behaved client never would. Every send and
// read gives up after a deadline, so a host that stops reading cannot hang the test. The read's
// is long: under the sanitizers on a busy machine a megabyte of arguments takes seconds to parse.
class RawConnection {
 public:
  // `from`: the loopback address the connection comes from.
  explicit RawConnection(std::uint16_t port, const char* from = "127.0.0.1")
      : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const timeval send_deadline{10, 0};
    set_read_deadline(90s);
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &send_deadline, sizeof send_deadline);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::bind(socket_, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
                 ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection() { ::close(socket_); }

  bool connected() const { return connected_; }

  void set_read_deadline(std::chrono::seconds deadline) {
    const timeval read_deadline{static_cast<time_t>(deadline.count()), 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &read_deadline, sizeof read_deadline);
  }

  // No more bytes from this side; the host may still send.
  void hang_up() { ::shutdown(socket_, SHUT_WR); }

  // Reads until `text` has come; what came, or nothing at the read deadline or the end.
  std::optional<std::string> read_until(std::string_view text) {
    std::string received;
    while (received.find(text) == std::string::npos) {
      char buffer[4096];
      const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
      if (got <= 0) return std::nullopt;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    return received;
  }

  // Reads to the end; how many bytes came, and whether the host closed before the deadline.
  std::pair<std::size_t, bool> read_to_end() {
    std::size_t received = 0;
    for (;;) {
      char buffer[65536];
      const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
      if (got == 0) return {received, true};
      if (got < 0) return {received, errno != EAGAIN && errno != EWOULDBLOCK};
      received += static_cast<std::size_t>(got);
    }
  }

  // False once the host stops taking bytes.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Sends `block` up to `times` times, stopping as soon as the host answers or stops reading;
  // how many were sent whole.
  std::size_t flood(std::string_view block, std::size_t times) {
    std::size_t sent = 0;
    while (sent < times && !has_answer() && send(block)) ++sent;
    return sent;
  }

  // One answer: status and body, or status 0 when the host closed without one.
  std::pair<int, std::string> read_answer() {
    std::string text;
    std::size_t head_end = std::string::npos;
    std::size_t body_size = 0;
    while (head_end == std::string::npos || text.size() < head_end + 4 + body_size) {
      char buffer[4096];
      const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
      if (head_end == std::string::npos && (head_end = text.find("\r\n\r\n")) != std::string::npos) {
        const auto length = text.find("Content-Length: ");
        if (length != std::string::npos && length < head_end) {
          body_size = std::stoul(text.substr(length + 16));
        }
      }
    }
    if (!text.starts_with("HTTP/1.1 ") || head_end == std::string::npos) return {0, text};
    return {std::stoi(text.substr(9, 3)), text.substr(head_end + 4)};
  }

  // Whether an answer's first byte has arrived, without waiting for one.
  bool has_answer() const {
    char byte = 0;
    return ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  // Whether the host closed the connection (or reset it) before the read deadline.
  bool is_closed_by_host() {
    char byte = 0;
    const ssize_t got = ::recv(socket_, &byte, 1, 0);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int socket_;
  bool connected_ = false;
};

class HeadlessHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto data = folder_.path() / "data";
    std::filesystem::create_directories(data);
    state_ = make_state(data);
    host_.app().state = state_.get();
    ASSERT_TRUE(host_.bind(0));
    ASSERT_TRUE(host_.start_serving());
    client_ = make_client();
  }

  void TearDown() override { host_.stop(); }

  std::unique_ptr<httplib::Client> make_client() const {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", host_.port());
    client->set_connection_timeout(5s);
    client->set_read_timeout(10s);
    return client;
  }

  std::string self() const { return "127.0.0.1:" + std::to_string(host_.port()); }

  // A call's head as the page sends it, up to the blank line that ends it.
  std::string call_head(std::string_view command, std::string_view framing) const {
    return "POST /ipc/" + std::string(command) + " HTTP/1.1\r\nHost: " + self() +
           "\r\nX-Orvanix-Key: " + host_.invoke_key() +
           "\r\nContent-Type: application/json\r\n" + std::string(framing) + "\r\n";
  }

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
      {"command name with an escaped NUL after a real one",
       std::string_view("core_status\0x", 13), "{}", {}, "application/json",
       "Command core_status%00x not found"},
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
      {"events with the key and an escaped NUL after it", "GET",
       "/ipc/events?key=" + key + "%00x", {}},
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

// A head without the key must not take memory without bound: too many lines, or too many
// bytes in a few of them, end at once in 431 and a closed connection.
TEST_F(HeadlessHostTest, RefusesAnOversizedRequestHeadWith431AndFlatMemory) {
  const struct {
    const char* name;
    std::string line;
    std::size_t lines;
  } kCases[] = {
      {"a flood of short lines", "X-Flood: 0123456789\r\n", 100000},
      {"a few long lines", "X-Long: " + std::string(60000, 'a') + "\r\n", 2000},
      {"more lines than a page sends, in little room", "X-A: b\r\n", 65},
  };
  const long before = resident_kib();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(host_.port());
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send("GET /index.html HTTP/1.1\r\nHost: " + self() + "\r\n"));
    connection.flood(c.line, c.lines);
    connection.send("\r\n");
    EXPECT_EQ(connection.read_answer().first, 431);
    EXPECT_TRUE(connection.is_closed_by_host());
    EXPECT_LT(resident_kib() - before, kFlatMemoryKib);
  }
  const auto page = client_->Get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

// Slow and idle connections and open event streams hold no thread that answers calls.
TEST_F(HeadlessHostTest, AnswersACallWhileManyConnectionsAreSlow) {
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<RawConnection>(host_.port()));
    ASSERT_TRUE(slow.back()->connected());
    // Idle ones, heads cut short, and bodies cut short.
    if (i % 3 == 1) {
      ASSERT_TRUE(slow.back()->send("POST /ipc/core_status HTTP/1.1\r\nHost: "));
    }
    if (i % 3 == 2) {
      ASSERT_TRUE(slow.back()->send(call_head("core_status", "Content-Length: 100\r\n") + "{"));
    }
  }
  std::vector<std::unique_ptr<RawConnection>> streams;
  for (int i = 0; i < 16; ++i) {
    streams.push_back(std::make_unique<RawConnection>(host_.port()));
    ASSERT_TRUE(streams.back()->send("GET /ipc/events?key=" + host_.invoke_key() +
                                     " HTTP/1.1\r\nHost: " + self() + "\r\n\r\n"));
  }
  for (int i = 0; i < 4; ++i) {
    const auto result = call("core_status", "{}");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
  }
}

// Any process here can open connections without the key, from any loopback address: they
// share places of their own, and the page's files, calls and streams are still served.
TEST_F(HeadlessHostTest, IdleConnectionsWithoutTheKeyLeaveThePageRoom) {
  const struct {
    const char* from;
    int count;
  } kIdle[] = {{"127.0.0.1", 128}, {"127.0.0.2", 86}, {"127.0.0.3", 85}, {"127.0.0.4", 85}};
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (const auto& peer : kIdle) {
    for (int i = 0; i < peer.count; ++i) {
      idle.push_back(std::make_unique<RawConnection>(host_.port(), peer.from));
      ASSERT_TRUE(idle.back()->connected()) << peer.from;
    }
  }
  RawConnection stream(host_.port());
  ASSERT_TRUE(stream.send("GET /ipc/events?key=" + host_.invoke_key() + " HTTP/1.1\r\nHost: " +
                          self() + "\r\n\r\n"));
  EXPECT_TRUE(stream.read_until(": open\n\n"));
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    client_ = make_client();
    const auto page = client_->Get("/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    const auto result = call("core_status", "{}");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
  }
}

// A stream whose reader stopped reading holds at most its byte budget: then it is dropped,
// and the bytes emitted meanwhile are not kept for it.
TEST_F(HeadlessHostTest, AStreamThatNeverReadsIsDroppedAtItsByteBudget) {
  const std::string payload(200 * 1024, 'p');
  constexpr int kEmits = 200;  // 40 MiB for each stream
  std::vector<std::unique_ptr<RawConnection>> streams;
  for (int i = 0; i < 4; ++i) {
    streams.push_back(std::make_unique<RawConnection>(host_.port()));
    ASSERT_TRUE(streams.back()->send("GET /ipc/events?key=" + host_.invoke_key() +
                                     " HTTP/1.1\r\nHost: " + self() + "\r\n\r\n"));
    ASSERT_TRUE(streams.back()->read_until(": open\n\n"));
  }
  const long before = resident_kib();
  for (int i = 0; i < kEmits; ++i) host_.app().emit_event("big", Json(payload));
#ifndef UNDER_ADDRESS_SANITIZER
  // AddressSanitizer keeps freed memory in quarantine, so there the 160 MiB of events emitted
  // stay resident however little the host holds; what each stream received still shows the bound.
  EXPECT_LT(resident_kib() - before, kFlatMemoryKib);
#endif
  for (auto& stream : streams) {
    stream->set_read_deadline(30s);
    const auto [received, closed] = stream->read_to_end();
    EXPECT_TRUE(closed);
    EXPECT_LT(received, payload.size() * kEmits / 2);
  }
}

// A reader that hangs up is noticed while its stream waits for events, not at the next one.
TEST_F(HeadlessHostTest, AStreamWhoseReaderHangsUpEndsWithoutWaitingForAnEvent) {
  RawConnection stream(host_.port());
  ASSERT_TRUE(stream.send("GET /ipc/events?key=" + host_.invoke_key() + " HTTP/1.1\r\nHost: " +
                          self() + "\r\n\r\n"));
  ASSERT_TRUE(stream.read_until(": open\n\n"));
  stream.hang_up();
  // Well short of the keep-alive interval, which would also end it.
  stream.set_read_deadline(5s);
  EXPECT_TRUE(stream.read_to_end().second);
}

// A head that never ends is cut at its deadline even while bytes keep it from going idle.
TEST(HeadlessHostHeadDeadline, ClosesAConnectionWhoseHeadIsLate) {
  HeadlessHost host(AnswerTrace::Off, std::chrono::milliseconds(200));
  ASSERT_TRUE(host.bind(0));
  ASSERT_TRUE(host.start_serving());
  RawConnection late(host.port());
  ASSERT_TRUE(late.send("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  EXPECT_TRUE(late.is_closed_by_host());

  RawConnection prompt(host.port());
  ASSERT_TRUE(prompt.send("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(host.port()) + "\r\n\r\n"));
  EXPECT_EQ(prompt.read_answer().first, 200);
}

// A body is read only up to its command's limit: a longer declared length is refused at the
// head, and a chunked body ends its connection as soon as it passes the limit.
TEST_F(HeadlessHostTest, RefusesABodyOverItsCommandsLimitAndReadsNoFurther) {
  std::string avatar_body = R"({"path":"x","bytes":[)";
  for (int i = 0; i < 500000; ++i) avatar_body += "7,";
  avatar_body.back() = ']';
  avatar_body += '}';
  const std::string too_large = "the IPC call's arguments are larger than 16 KiB";
  const std::size_t kBlock = 0x10000;
  const struct {
    const char* name;
    std::string_view command;
    std::string framing;
    std::string body;
    std::size_t repeats;
    int status;  // 0: the connection ends without an answer
    std::string text;
  } kCases[] = {
      {"chunked, past a small limit", "core_status", "Transfer-Encoding: chunked\r\n",
       "10000\r\n" + std::string(kBlock, ' ') + "\r\n", 4096, 0, ""},
      {"declared past a small limit", "core_status", "Content-Length: 1073741824\r\n", "", 0,
       400, too_large},
      {"picture bytes within their own limit", "store_avatar",
       "Content-Length: " + std::to_string(avatar_body.size()) + "\r\n", avatar_body, 1, 400,
       "Папка игры не найдена"},
      {"the same bytes to a small command", "core_status",
       "Content-Length: " + std::to_string(avatar_body.size()) + "\r\n", avatar_body, 1, 400,
       too_large},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const long before = resident_kib();
    RawConnection connection(host_.port());
    ASSERT_TRUE(connection.send(call_head(c.command, c.framing)));
    const std::size_t sent = connection.flood(c.body, c.repeats);
    const auto [status, body] = connection.read_answer();
    EXPECT_EQ(status, c.status);
    if (status == 400) {
      EXPECT_EQ(Json::parse(body).get<std::string>(), c.text);
    }
    // What the sockets' buffers took in, not the 256 MiB offered.
    if (c.repeats > 1) {
      EXPECT_LT(sent * kBlock, std::size_t{64} << 20);
    }
    // The picture's list is parsed, and takes its room.
    if (c.command != "store_avatar") {
      EXPECT_LT(resident_kib() - before, kFlatMemoryKib);
    }
  }
}

// The folder picker stands in for any command that takes its time: it waits on the command
// thread until the test lets it go, while its connection is out of the event loop.
class HeldCommandTest : public HeadlessHostTest {
 protected:
  void SetUp() override {
    host_.app().pick_folder = [this](std::string_view) {
      entered_.set_value();
      released_.wait();
      return std::optional<std::string>("/games/held");
    };
    HeadlessHostTest::SetUp();
  }

  void TearDown() override {
    release();
    HeadlessHostTest::TearDown();
  }

  // A held call on a connection of its own, once its command runs.
  std::unique_ptr<RawConnection> send_held_call() {
    auto connection = std::make_unique<RawConnection>(host_.port());
    EXPECT_TRUE(connection->send(call_head("pick_game_folder", "Content-Length: 2\r\n") + "{}"));
    EXPECT_EQ(entered_.get_future().wait_for(10s), std::future_status::ready);
    return connection;
  }

  void release() {
    if (!is_released_) release_.set_value();
    is_released_ = true;
  }

  std::promise<void> entered_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  bool is_released_ = false;
};

// The client may be gone by the time its answer comes: the host must not wake a connection
// that no longer exists.
TEST_F(HeldCommandTest, AnswerAfterTheClientLeftEndsOnlyThatCall) {
  send_held_call().reset();
  release();
  const auto status = call("core_status", "{}");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
}

// The program ends right after finish_calls: by then the held call's answer has been sent.
TEST_F(HeldCommandTest, FinishCallsReturnsOnceTheHeldAnswerIsSent) {
  const auto connection = send_held_call();
  auto finishing = std::async(std::launch::async, [this] { return host_.finish_calls(60s); });
  release();
  EXPECT_TRUE(finishing.get());
  EXPECT_TRUE(connection->has_answer());
  const auto [status, body] = connection->read_answer();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "\"/games/held\"");
}

// A picture's list costs many times its size once parsed: while one large call is read,
// waits or runs, another is refused at its head; once the first has its answer the next is
// taken.
TEST_F(HeldCommandTest, TakesOneLargeCallAtATime) {
  const auto held = send_held_call();
  const std::string picture = R"({"path":"x","bytes":[7,7,7]})";
  const auto send_picture = [&] {
    auto connection = std::make_unique<RawConnection>(host_.port());
    EXPECT_TRUE(connection->send(
        call_head("store_avatar", "Content-Length: " + std::to_string(picture.size()) + "\r\n") +
        picture));
    return connection;
  };
  std::vector<std::unique_ptr<RawConnection>> pictures;
  pictures.push_back(send_picture());
  pictures.push_back(send_picture());
  // The one refused answers at once; the other waits behind the held command.
  ASSERT_TRUE(wait_until([&] { return pictures[0]->has_answer() || pictures[1]->has_answer(); }));
  const std::size_t refused = pictures[0]->has_answer() ? 0 : 1;
  const auto [status, body] = pictures[refused]->read_answer();
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body, Json(std::string(kLargeCallBusyText)).dump());
  release();
  const std::pair<int, std::string> kAnswered{400, Json("Папка игры не найдена").dump()};
  EXPECT_EQ(pictures[1 - refused]->read_answer(), kAnswered);
  EXPECT_EQ(send_picture()->read_answer(), kAnswered);
}

TEST_F(HeadlessHostTest, ClosingAnswersNewCallsAndLetsRoutedOnesFinish) {
  EXPECT_TRUE(host_.finish_calls(std::chrono::milliseconds(0)));
  const auto refused = call("core_status", "{}");
  EXPECT_EQ(refusal(refused), std::string(kClosingText));
}

}  // namespace
