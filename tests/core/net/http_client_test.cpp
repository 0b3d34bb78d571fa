/*
 * Checks http_get on its own, below the downloader: chunk size, redirects, the outcome it reports
 * and how a handler can stop it. fetch() collects the head and body that the handlers are given,
 * and following() builds a client with a hop limit and a hop check. The tests then compare the
 * outcome with what the server saw, since a wrong request or an extra connection would not show in
 * the result alone.
 */
#include "core/net/http_client.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/peers/file_server_peer.h"

namespace {

struct Collected {
  HttpExchange exchange;
  // Stays empty when no answer was handed over, which is how the tests tell a missing answer from
  // one with a status.
  std::optional<HttpHead> head;
  std::string body;
  std::size_t largest_chunk = 0;
};

// Both handlers accept whatever comes, so a Refused outcome from here stems from the redirect
// check. They refer to the local `collected`, which works because http_get is done with them when
// it returns.
Collected fetch(const HttpClient& client, const std::string& url, const HttpHeaders& headers = {}) {
  Collected collected;
  HttpHandlers handlers;
  handlers.on_head = [&](const HttpHead& head) -> Result<void> {
    collected.head = head;
    return {};
  };
  handlers.on_chunk = [&](std::string_view chunk) -> Result<void> {
    collected.body += chunk;
    collected.largest_chunk = std::max(collected.largest_chunk, chunk.size());
    return {};
  };
  collected.exchange = http_get(client, url, headers, handlers);
  return collected;
}

HttpClient following(unsigned hops) {
  HttpClient client;
  client.redirects.max_hops = hops;
  // Refuses by a word in the URL, so a redirect table can trigger it with a path such as
  // "/refused".
  client.redirects.check_hop = [](const std::string& url) -> Result<void> {
    if (url.find("refused") != std::string::npos) return CoreError{"hop refused"};
    return {};
  };
  return client;
}

}  // namespace

TEST(HttpGet, BodyComesInChunksOfAtMost64KiBWithNoCookieOrEncodingAsked) {
  std::string file(300000, '\0');
  // Byte 10 is 70 while byte 0 is 0, so a body sent from the start instead of from the asked
  // offset would not match.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7);
  FileServerPeer server({.file = file});
  const auto got = fetch(HttpClient{}, server.url("/f"), {{"Range", "bytes=10-"}});
  ASSERT_EQ(got.exchange.outcome, HttpOutcome::Done);
  ASSERT_TRUE(got.head);
  EXPECT_EQ(got.head->status, 206);
  EXPECT_EQ(got.head->content_length, file.size() - 10);
  EXPECT_EQ(got.head->content_range, "bytes 10-299999/300000");
  EXPECT_EQ(got.body, file.substr(10));
  EXPECT_LE(got.largest_chunk, kHttpChunkBytes);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // An encoded body would make lengths and range offsets count encoded bytes, not those of the
  // file.
  for (const auto& name : requests[0].header_names) {
    EXPECT_NE(name, "accept-encoding");
    EXPECT_NE(name, "cookie");
  }
}

TEST(HttpGet, RedirectsFollowTheClientsPolicy) {
  FileServerBehaviour behaviour{.file = "payload"};
  behaviour.redirects = {{"/one", "two"},
                         {"/two", "/three"},
                         {"/three", "/f"},
                         {"/loop", "/loop"},
                         {"/bad", "/refused"}};
  FileServerPeer server(behaviour);
  const struct {
    const char* name;
    unsigned hops;
    const char* path;
    HttpOutcome outcome;
    long status;  // of the answer handed over, when it came
    // The first request plus the hops followed: /one with two hops allowed asks for /one, /two and
    // /three, and the redirect to /f is then one too many.
    unsigned requests;
  } kCases[] = {
      {"none: the redirect is the answer", 0, "/one", HttpOutcome::Done, 302, 1},
      {"a relative chain of three", 3, "/one", HttpOutcome::Done, 200, 4},
      {"a fourth hop is too many", 2, "/one", HttpOutcome::NotAnswered, 0, 3},
      {"a loop ends", 3, "/loop", HttpOutcome::NotAnswered, 0, 4},
      {"a refused hop is never asked", 3, "/bad", HttpOutcome::Refused, 0, 1},
  };
  unsigned asked = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto got = fetch(following(c.hops), server.url(c.path));
    EXPECT_EQ(got.exchange.outcome, c.outcome);
    // Zero stands for no head at all. In the failing cases it also shows that the 302 answers met
    // on the way were not passed to on_head.
    EXPECT_EQ(got.head ? got.head->status : 0, c.status);
    if (c.outcome == HttpOutcome::Refused) {
      ASSERT_TRUE(got.exchange.refusal);
      EXPECT_EQ(got.exchange.refusal->message, "hop refused");
    }
    if (c.status == 200) {
      EXPECT_EQ(got.body, "payload");
      // The head carries the address that finally answered, not the one first asked for.
      EXPECT_EQ(got.head->url, server.url("/f"));
    }
    // One server serves all the cases, so its counts add up from case to case.
    asked += c.requests;
    EXPECT_EQ(server.requests().size(), asked);
    EXPECT_EQ(server.connections(), asked);
  }
}

TEST(HttpGet, TellsAnAnswerlessServerFromACutBody) {
  const struct {
    const char* name;
    BodyEnd end;
    std::size_t cut_after;
    HttpOutcome outcome;
  } kCases[] = {
      {"closed mid-body", BodyEnd::Close, 3, HttpOutcome::BodyFailed},
      {"reset mid-body", BodyEnd::Reset, 3, HttpOutcome::BodyFailed},
      // Only a stall takes time: the client's stall window, one second here.
      {"stalled mid-body", BodyEnd::Stall, 3, HttpOutcome::BodyFailed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FileServerPeer server({.file = "0123456789", .body_end = c.end, .cut_after = c.cut_after});
    HttpClient client;
    // Bounds the stalled case, which would otherwise wait for the client's default window.
    client.stall_window = std::chrono::seconds(1);
    EXPECT_EQ(fetch(client, server.url("/f")).exchange.outcome, c.outcome);
  }
  HttpClient client;
  std::uint16_t closed_port = 0;
  {
    // Lives only inside this block: the port it had is kept, and the fetch below goes there after
    // the server is gone.
    FileServerPeer gone({});
    closed_port = gone.port();
  }
  EXPECT_EQ(
      fetch(client, "http://127.0.0.1:" + std::to_string(closed_port) + "/f").exchange.outcome,
      HttpOutcome::NotAnswered);
}

TEST(HttpGet, ABodyTimeoutEndsAStalledBody) {
  FileServerPeer server({.file = "0123456789", .body_end = BodyEnd::Stall, .cut_after = 3});
  HttpClient client;
  // Far above body_timeout, so that the total limit is not the one reached first.
  client.total_timeout = std::chrono::seconds(30);
  client.body_timeout = std::chrono::milliseconds(200);
  const auto got = fetch(client, server.url("/f"));
  EXPECT_EQ(got.exchange.outcome, HttpOutcome::BodyFailed);
  // What arrived before the stall was still handed to on_chunk: three bytes, as cut_after says.
  EXPECT_EQ(got.body, "012");
}

TEST(HttpGet, AHandlersRefusalEndsTheExchangeWithItsError) {
  // More than three chunks of 64 KiB (196608 bytes), so the single on_chunk call counted below
  // means that the refusal stopped the rest.
  FileServerPeer server({.file = std::string(200000, 'x')});
  HttpHandlers handlers;
  handlers.on_head = [](const HttpHead&) -> Result<void> { return {}; };
  std::size_t chunks = 0;
  handlers.on_chunk = [&](std::string_view) -> Result<void> {
    ++chunks;
    return CoreError{"enough"};
  };
  const auto exchange = http_get(HttpClient{}, server.url("/f"), {}, handlers);
  EXPECT_EQ(exchange.outcome, HttpOutcome::Refused);
  ASSERT_TRUE(exchange.refusal);
  EXPECT_EQ(exchange.refusal->message, "enough");
  EXPECT_EQ(chunks, 1u);
}
