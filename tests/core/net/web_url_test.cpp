/*
 * Checks which download addresses are accepted, in what form they come back, and how a reference
 * is resolved against a base address. Both tests are tables compared with the serialised text, so
 * normalisation is checked along with the decision itself.
 */
#include "core/net/web_url.h"

#include <gtest/gtest.h>

#include <string>

TEST(ValidateDownloadUrl, HttpsAnywhereLocalHttpOnlyNoCredentials) {
  const std::string login = "Адрес загрузки не должен содержать логин";
  const std::string scheme = "Разрешены только HTTPS и локальный HTTP";
  const struct {
    const char* name;
    const char* url;
    // The normalised form: scheme and host in lower case, and the port dropped when it is the
    // scheme's own, so ":443" goes from an https address while ":8443" stays.
    std::string serialised;  // empty: refused with `error`
    std::string error;
  } kCases[] = {
      {"https on any port", "https://files.example:8443/a", "https://files.example:8443/a", ""},
      {"https's own port dropped", "https://files.example:443/a", "https://files.example/a", ""},
      {"loopback on any port", "http://127.0.0.1:3999/x", "http://127.0.0.1:3999/x", ""},
      {"capitals lowered", "HTTP://LOCALHOST/x", "http://localhost/x", ""},
      {"a .test host", "http://mirror.test/x", "http://mirror.test/x", ""},
      {"a user name", "https://user@files.example/a", "", login},
      {"only a password", "https://:secret@files.example/a", "", login},
      {"a private address", "http://10.0.0.5/a", "", scheme},
      {"bare .test is no host of it", "http://test/a", "", scheme},
      {"IPv6 loopback", "http://[::1]/a", "", scheme},
      {"another scheme", "ftp://127.0.0.1/a", "", scheme},
      {"relative", "/files/a", "", "Некорректный адрес загрузки"},
      {"not a URL", "not a url", "", "Некорректный адрес загрузки"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto url = validate_download_url(c.url);
    if (c.error.empty()) {
      ASSERT_TRUE(url) << url.error().message;
      EXPECT_EQ(url->text, c.serialised);
    } else {
      ASSERT_FALSE(url);
      EXPECT_EQ(url.error().message, c.error);
    }
  }
}

TEST(ResolveWebUrl, ReferencesResolveAsALocationHeaderDoes) {
  // Port, folders and query are all there for a reason: a path reference must keep the port, a
  // relative one starts from /files/a/, and "?x=1" must not reach any result.
  const auto base = parse_web_url("http://127.0.0.1:8000/files/a/b.zip?x=1");
  ASSERT_TRUE(base);
  const struct {
    const char* name;
    const char* reference;
    // "c.zip" replaces the last segment, and "../d.zip" climbs from /files/a/ to /files/.
    // "//mirror.test/f.zip" keeps only the scheme, so port 8000 is gone.
    const char* resolved;
  } kCases[] = {
      {"sibling", "c.zip", "http://127.0.0.1:8000/files/a/c.zip"},
      {"parent", "../d.zip", "http://127.0.0.1:8000/files/d.zip"},
      {"absolute path", "/e.zip", "http://127.0.0.1:8000/e.zip"},
      {"another host", "//mirror.test/f.zip", "http://mirror.test/f.zip"},
      {"absolute", "HTTPS://CDN.Example/g", "https://cdn.example/g"},
      {"a space encoded", "/h i.zip", "http://127.0.0.1:8000/h%20i.zip"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto url = resolve_web_url(*base, c.reference);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->text, c.resolved);
  }
}
