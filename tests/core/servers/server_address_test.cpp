/*
 * Checks the parser for host:port text and the cleaner for user-entered text through two tables of
 * cases. The parser either yields a host and a port number or fails with one of three sentences,
 * depending on whether the colon, the host or the port is at fault. The cleaner has no failure: it
 * always gives a text, possibly an empty one. Several of its cases exist only to fix the order of
 * its steps.
 */
#include "core/servers/server_address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kNoColon = "Адрес мастер-сервера должен быть host:port";
const std::string kBadHost = "Некорректный адрес мастер-сервера";
const std::string kBadPort = "Некорректный порт мастер-сервера";

}  // namespace

TEST(ParseServerAddress, AcceptsAndRefusesByTheRule) {
  // 251 letters and ".b" make 253 bytes, the longest host accepted; one letter more makes the
  // first one refused.
  const std::string host_253 = std::string(251, 'a') + ".b";
  const std::string host_254 = std::string(252, 'a') + ".b";
  // An empty `error` marks a case that must parse, and host and port are compared only then. The
  // split is at the last colon, so "a:b:27015" has a valid port but the host "a:b", and is refused
  // for the host. One plus sign and leading zeros are allowed in the port: "+027015" gives 27015.
  // Blanks are never trimmed on either side.
  const struct {
    const char* name;
    std::string text;
    std::string host;
    int port;
    std::string error;
  } kCases[] = {
      {"plain address", "1.2.3.4:27015", "1.2.3.4", 27015, ""},
      {"name keeps its case", "Game-1.Example.lan:27016", "Game-1.Example.lan", 27016, ""},
      {"plus and leading zero", "a.lan:+027015", "a.lan", 27015, ""},
      {"lowest port", "a.lan:1", "a.lan", 1, ""},
      {"highest port", "a.lan:65535", "a.lan", 65535, ""},
      {"host of 253 bytes", host_253 + ":80", host_253, 80, ""},
      {"no colon", "a.lan", "", 0, kNoColon},
      {"empty text", "", "", 0, kNoColon},
      {"split at the last colon", "a:b:27015", "", 0, kBadHost},
      {"IPv6 literal", "[::1]:27015", "", 0, kBadHost},
      {"empty host", ":27015", "", 0, kBadHost},
      {"host of 254 bytes", host_254 + ":80", "", 0, kBadHost},
      {"leading dot", ".a.lan:27015", "", 0, kBadHost},
      {"trailing dot", "a.lan.:27015", "", 0, kBadHost},
      {"two dots in a row", "a..lan:27015", "", 0, kBadHost},
      {"blank in host", "a lan:27015", "", 0, kBadHost},
      {"blank before host, not trimmed", " a.lan:27015", "", 0, kBadHost},
      {"underscore in host", "a_b.lan:27015", "", 0, kBadHost},
      {"non-ASCII host", "сервер.lan:27015", "", 0, kBadHost},
      {"nothing after colon", "a.lan:", "", 0, kBadPort},
      {"port zero", "a.lan:0", "", 0, kBadPort},
      {"port zero with zeros", "a.lan:+000", "", 0, kBadPort},
      {"port 65536", "a.lan:65536", "", 0, kBadPort},
      {"port far too large", "a.lan:99999999999999999999", "", 0, kBadPort},
      {"plus alone", "a.lan:+", "", 0, kBadPort},
      {"two signs", "a.lan:++27015", "", 0, kBadPort},
      {"minus sign", "a.lan:-1", "", 0, kBadPort},
      {"blank after port, not trimmed", "a.lan:27015 ", "", 0, kBadPort},
      {"letters in port", "a.lan:27o15", "", 0, kBadPort},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto address = parse_server_address(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(address) << address.error().message;
      EXPECT_EQ(address->host, c.host);
      EXPECT_EQ(address->port, c.port);
    } else {
      ASSERT_FALSE(address);
      EXPECT_EQ(address.error().message, c.error);
    }
  }
}

TEST(CleanText, RemovesControlsThenCutsThenTrims) {
  // " abcd" with limit 3 is cut to " ab" and then trimmed to "ab"; trimming first would give
  // "abc". Leading control characters are gone before the cut, so they use up none of the limit.
  // The case with an embedded zero passes its length, 9, because the string would otherwise end at
  // that zero.
  const struct {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string cleaned;
  } kCases[] = {
      {"plain text unchanged", "/home/player/game", 260, "/home/player/game"},
      {"C0 controls and DEL removed", std::string("a\tb\nc\0d\x7f" "e", 9), 260, "abcde"},
      {"C1 controls removed", "a\u0085b\u009fc\u0080d", 260, "abcd"},
      {"neighbours of C1 kept", "a\u00a0b\u007e", 260, "a\u00a0b~"},
      {"white space trimmed", " \u3000 game\u2003 ", 260, "game"},
      {"controls removed before the cut", "\x01\x02\x03" "abcdef", 3, "abc"},
      {"cut counts characters, not bytes", "жжжжж", 3, "жжж"},
      {"cut before the trim", " abcd", 3, "ab"},
      {"trimmed after the cut", "ab   cd", 4, "ab"},
      {"blank left at the front by removal is trimmed", "\x01 x", 260, "x"},
      {"invalid bytes shown as replacement", "a\xff" "b", 260, "a\ufffdb"},
      {"nothing left", "\x01\x02 \n", 260, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_text(c.text, c.limit), c.cleaned);
  }
}
