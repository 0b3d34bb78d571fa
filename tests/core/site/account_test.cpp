/*
 * Scripted answers from a local MockSite drive fetch_machine_ip, which returns the address as the
 * site spelled it, or a dash when the answer is unusable. The address goes through a
 * MachineAddressCache that the caller owns, so a filled cache ends the call before any request is
 * made. The first test gives each case a cache of its own and also pins the request bytes; the
 * second reuses one cache.
 */
#include "core/site/account.h"

#include <gtest/gtest.h>

#include "tests/peers/mock_site.h"
#include "tests/peers/private_network.h"

namespace {

// Before main, while the process has one thread: every thread started later shares it.
[[maybe_unused]] const bool kInPrivateNetwork = enter_private_network();

}  // namespace

TEST(MachineIp, AnswersOnlyWhatHasTheFormOfAnAddress) {
  MockSite site;
  const struct {
    const char* name;
    SiteAnswer answer;
    std::string result;
  } kCases[] = {
      {"four parts", {200, R"({"ip":"203.0.113.7"})"}, "203.0.113.7"},
      {"leading zeros", {200, R"({"ip":"010.001.000.255"})"}, "010.001.000.255"},
      {"IPv6", {200, R"({"ip":"2001:DB8::1"})"}, "2001:DB8::1"},
      {"IPv4 inside IPv6", {200, R"({"ip":"::ffff:1.2.3.4"})"}, "::ffff:1.2.3.4"},
      {"three parts", {200, R"({"ip":"1.2.3"})"}, "—"},
      {"five parts", {200, R"({"ip":"1.2.3.4.5"})"}, "—"},
      {"part above 255", {200, R"({"ip":"1.2.3.256"})"}, "—"},
      {"four digits", {200, R"({"ip":"1.2.3.0004"})"}, "—"},
      {"empty part", {200, R"({"ip":"1..3.4"})"}, "—"},
      {"letters", {200, R"({"ip":"a.b.c.d"})"}, "—"},
      {"sign", {200, R"({"ip":"+1.2.3.4"})"}, "—"},
      {"IPv6 with a zone", {200, R"({"ip":"fe80::1%eth0"})"}, "—"},
      {"too short", {200, R"({"ip":"::"})"}, "—"},
      {"too long", {200, R"({"ip":")" + std::string(46, ':') + R"("})"}, "—"},
      {"no dot or colon", {200, R"({"ip":"localhost"})"}, "—"},
      {"not a string", {200, R"({"ip":1234})"}, "—"},
      {"refused", {500, R"({"ip":"1.2.3.4"})"}, "—"},
      {"unanswered", {200, "", {}, SiteHold::Close}, "—"},
  };
  // Form is judged, not value: 0004 is refused for its four digits although it equals 4, while 010
  // passes and keeps its zero. The over-long case has 46 characters, one more than the longest
  // text form of an IPv6 address.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MachineAddressCache cache;
    site.script("GET", "/api/v1/ip", {c.answer});
    EXPECT_EQ(fetch_machine_ip(cache, site.origin()), c.result);
    // The dash is a return value only: stored in the cache, it would count as a known address on
    // the next call.
    EXPECT_EQ(cache.address, c.result == "—" ? "" : c.result);
  }
  const auto requests = site.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().bytes,
            "GET /api/v1/ip HTTP/1.1\r\nHost: 127.0.0.1:8000\r\nAccept: application/json\r\n\r\n");
}

TEST(MachineIp, AKnownAddressIsAnsweredWithoutAsking) {
  MockSite site;
  // The second answer differs from the first, so a repeated request would show in the returned
  // text as well as in the count.
  site.script("GET", "/api/v1/ip", {{200, R"({"ip":"198.51.100.1"})"}, {200, R"({"ip":"1.1.1.1"})"}});
  MachineAddressCache cache;
  EXPECT_EQ(fetch_machine_ip(cache, site.origin()), "198.51.100.1");
  EXPECT_EQ(fetch_machine_ip(cache, site.origin()), "198.51.100.1");
  EXPECT_EQ(site.requests().size(), 1u);
}
