/*
 * Which site the launcher talks to is settled in steps: build_site_origin picks an origin,
 * validate_site_origin accepts or refuses it, and resolve_site_origin applies that rule and
 * records the result in the settings. When the recorded origin changes to another site, the login
 * state and the installation id go with it. The last test covers joining an origin with a path,
 * where file addresses are held to stricter rules than endpoints. Expected values are built from
 * the build's own origin where possible, so most cases do not name the host.
 */
#include "core/site/site_origin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/site/installation_id.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The build's own origin, with nothing in the environment.
std::string built_in_origin() { return build_site_origin(std::nullopt); }

// Two failures are kept apart: a read that fails is reported as a test failure, while a missing
// row is an ordinary nullopt. EXPECT is used because ASSERT can only return from a void function.
std::optional<std::string> setting(Connection& db, const char* key) {
  auto value = read_setting(db, key);
  EXPECT_TRUE(value);
  return value ? *value : std::nullopt;
}

}  // namespace

TEST(ValidateSiteOrigin, LocalSitesOverHttpTheBuiltInHostOverHttps) {
  const std::string origin = built_in_origin();
  ASSERT_TRUE(origin.starts_with("https://"));
  const std::string host = origin.substr(8);
  const std::string refused =
      "Адрес сайта может быть локальным (localhost, 127.0.0.1 или *.test) или " + host;
  const struct {
    const char* name;
    std::string origin;
    std::string error;  // empty: accepted
  } kCases[] = {
      {"localhost on 8000", "http://localhost:8000", ""},
      {"letters in capitals", "HTTP://LOCALHOST", ""},
      {"a .test host on 8080", "http://maps.test:8080", ""},
      {"loopback on 8000", "http://127.0.0.1:8000", ""},
      {"localhost on 3000", "http://localhost:3000", refused},
      {"IPv6 loopback", "http://[::1]:8000", refused},
      {"a private address", "http://10.0.0.5", refused},
      {"the built-in host over http", "http://" + host, refused},
      {"the built-in host", origin, ""},
      {"its own port named", origin + ":443", ""},
      {"another port", origin + ":8443", refused},
      {"a subdomain", "https://api." + host, ""},
      {"a host merely ending like it", "https://evil" + host, refused},
      {"another scheme", "ftp://localhost", refused},
      {"not a URL", "not a url", "Некорректный адрес сайта"},
  };
  // Scheme, host and port are judged together. Plain http passes for local names without a port or
  // on 8000 or 8080, but not on 3000, and not for the built-in host. Over https the built-in host
  // may name 443 but not 8443. A subdomain needs the dot before the host: "api." plus the host
  // passes, while "evil" run straight into it is refused.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto valid = validate_site_origin(c.origin);
    if (c.error.empty()) {
      EXPECT_TRUE(valid) << valid.error().message;
    } else {
      // This has to end the test on an accepted origin, because the next line reads an error that
      // would not exist.
      ASSERT_FALSE(valid);
      EXPECT_EQ(valid.error().message, c.error);
    }
  }
}

TEST(ResolveSiteOrigin, ADifferentStoredOriginClearsTheLoginState) {
  const std::string origin = built_in_origin();
  const std::string uid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const struct {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> origin_after;
    bool cleared;
  } kCases[] = {
      {"fresh store", std::nullopt, origin, false},
      {"only a trailing slash more", " " + origin + "/ ", " " + origin + "/ ", false},
      {"only a slash", "/", origin, false},
      {"only blanks", "  ", origin, false},
      {"another site", "http://localhost:8000", origin, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    auto db = open_database(folder.path() / "launcher.db");
    ASSERT_TRUE(db);
    if (c.stored) {
      ASSERT_TRUE(write_setting(*db, "origin", *c.stored));
    }
    for (const char* key : {"access_token", "refresh_token", "installation_secret"}) {
      ASSERT_TRUE(write_setting(*db, key, "kept"));
    }
    ASSERT_TRUE(write_setting(*db, "installation_uid", uid));
    // The id file has to exist before the call, otherwise its absence afterwards would not show
    // that resolving removed it.
    sync_installation_uid_file(*db);

    auto resolved = resolve_site_origin(*db, origin);
    ASSERT_TRUE(resolved) << resolved.error().message;
    EXPECT_EQ(*resolved, origin);
    EXPECT_EQ(setting(*db, "origin"), c.origin_after);
    EXPECT_EQ(setting(*db, "origin_choice"), "production");
    // Clearing leaves the rows in place with empty text; a deleted row would read as nullopt and
    // fail the comparison.
    const std::string left = c.cleared ? "" : "kept";
    for (const char* key : {"access_token", "refresh_token", "installation_secret"}) {
      EXPECT_EQ(setting(*db, key), left) << key;
    }
    EXPECT_EQ(setting(*db, "installation_uid"), c.cleared ? "" : uid);
    EXPECT_EQ(fs::exists(folder.path() / "installation.uid"), !c.cleared);
  }
}

TEST(BuildSiteOrigin, TheVariableNamesTheSiteOnlyInABuildForTests) {
  const std::string origin = built_in_origin();
  TempFolder folder;
  auto db = open_database(folder.path() / "launcher.db");
  ASSERT_TRUE(db);
  const struct {
    const char* name;
    std::optional<std::string> variable;
    std::string resolved;  // empty: refused
  } kCases[] = {
      {"unset", std::nullopt, origin},
#ifdef ORVANIX_ORIGIN_FROM_ENVIRONMENT
      {"trimmed, slashes dropped", "  http://localhost:8000//  ", "http://localhost:8000"},
      {"only slashes", "///", origin},
      {"only blanks", " \t ", origin},
      {"not UTF-8", "http://localhost\xff:8000", origin},
      {"refused by the rule", "http://localhost:3000", ""},
#else
      {"a release keeps its own site", "http://localhost:8000", origin},
#endif
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The database is shared by the cases, so the stored origin is reset each time. It differs
    // from the expected results, which makes both a write and a missing write visible.
    ASSERT_TRUE(write_setting(*db, "origin", "http://127.0.0.1:8080"));
    auto resolved = resolve_site_origin(*db, build_site_origin(c.variable));
    if (c.resolved.empty()) {
      ASSERT_FALSE(resolved);
      EXPECT_TRUE(resolved.error().message.starts_with("Адрес сайта может быть локальным "));
      // A refusal must come before anything is stored, so the earlier origin is still there.
      EXPECT_EQ(setting(*db, "origin"), "http://127.0.0.1:8080");
      continue;
    }
    ASSERT_TRUE(resolved) << resolved.error().message;
    EXPECT_EQ(*resolved, c.resolved);
    EXPECT_EQ(setting(*db, "origin"), c.resolved);
  }
}

TEST(SiteUrls, EndpointsAndFilesJoinAnOriginWithoutAPath) {
  const std::string origin = built_in_origin();
  const std::string bad_origin = "Некорректный адрес сайта";
  const std::string bad_file = "Некорректный адрес файла";
  const struct {
    const char* name;
    std::string origin;
    std::string path;
    std::string endpoint;  // site_endpoint_url's URL or error
    std::string file;      // resolve_site_file_url's URL or error
  } kCases[] = {
      {"the built-in site", origin, "/api/v1/x", origin + "/api/v1/x", origin + "/api/v1/x"},
      {"a slash ends the origin", "http://localhost:8000/", "/a", "http://localhost:8000/a",
       "http://localhost:8000/a"},
      {"blanks around the origin", " http://localhost:8000 ", "/a", "http://localhost:8000/a",
       "Некорректный адрес загрузки"},
      {"an origin with a path", "http://localhost:8000/site", "/a", bad_origin, bad_origin},
      {"an origin with a query", "http://localhost:8000/?q=1", "/a", "http://localhost:8000/a",
       bad_origin},
      {"an origin with a fragment", "http://localhost:8000#top", "/a", "http://localhost:8000/a",
       bad_origin},
      {"a refused origin", "http://10.0.0.5", "/a", "Разрешены только HTTPS и локальный HTTP",
       "Разрешены только HTTPS и локальный HTTP"},
      {"a space is encoded", "http://localhost:8000", "/p/a b.zip",
       "http://localhost:8000/p/a%20b.zip", "http://localhost:8000/p/a%20b.zip"},
      {"the file's own query is kept", "http://localhost:8000", "/p/a.zip?v=2",
       "http://localhost:8000/p/a.zip?v=2", "http://localhost:8000/p/a.zip?v=2"},
      {"a lone slash", "http://localhost:8000", "/", "http://localhost:8000/",
       "http://localhost:8000/"},
      {"no leading slash", "http://localhost:8000", "a.zip", "http://localhost:8000/a.zip",
       bad_file},
      {"another host", "http://localhost:8000", "//evil.test/a", "http://evil.test/a", bad_file},
      {"a backslash", "http://localhost:8000", "/a\\b", "", bad_file},
      {"a NUL", "http://localhost:8000", std::string("/a\0b", 4), "", bad_file},
      {"a C1 control", "http://localhost:8000", "/a\xc2\x85", "", bad_file},
  };
  // For files the origin must be bare: "/?q=1" and "#top" are refused there, while an endpoint
  // simply drops them. The path must start with one slash, since "//evil.test/a" would name
  // another host. The NUL case passes its length of 4 explicitly, because a plain literal would
  // end at the NUL and test only "/a". The bytes c2 85 are U+0085, a control character in UTF-8.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto file = resolve_site_file_url(c.origin, c.path);
    EXPECT_EQ(file ? *file : file.error().message, c.file);
    // An empty expectation means that the case applies to file addresses only.
    if (c.endpoint.empty()) continue;
    auto endpoint = site_endpoint_url(c.origin, c.path);
    EXPECT_EQ(endpoint ? *endpoint : endpoint.error().message, c.endpoint);
  }
}
