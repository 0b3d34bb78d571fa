// Runs against the small page set of tests/data/shell_assets, embedded by the same build step
// as the front end.
#include "shell/common/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "shell/common/app_config.h"

namespace {

// Reads one file of the page set from the source tree, in binary so that pictures compare byte for
// byte. A file that cannot be opened gives an empty string, so a misspelt name shows up as unequal
// bytes.
std::string fixture(const std::string& relative) {
  std::ifstream in(std::filesystem::path(ORVANIX_SOURCE_DIR) / "tests/data/shell_assets" / relative,
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ShellAssets, LookupGivesTheBuiltFileByItsExactKey) {
  const struct {
    const char* name;
    std::string_view path;
    const char* file;  // nullptr: no entry
  } kCases[] = {
      {"page", "/index.html", "index.html"},
      {"without the leading slash", "toast.html", "toast.html"},
      {"nested", "/assets/app.css", "assets/app.css"},
      {"a folder is no entry", "/docs", nullptr},
      {"no fallback in the lookup", "/guide", nullptr},
      {"letter case counts", "/Index.html", nullptr},
      {"trailing slash", "/index.html/", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto bytes = lookup_asset(c.path);
    if (c.file == nullptr) {
      EXPECT_FALSE(bytes);
    } else {
      // The assertion leaves the test before an empty result could be dereferenced, so the cases
      // after a missing entry do not run.
      ASSERT_TRUE(bytes);
      EXPECT_EQ(*bytes, fixture(c.file));
    }
  }
}

TEST(ShellAssets, EqualFilesAnswerEqualBytes) {
  const auto first = lookup_asset("/wallpaper.webp");
  const auto second = lookup_asset("/fon/classic.webp");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, fixture("wallpaper.webp"));
  // Only the first answer is compared with the disk. The second is compared with the first, which
  // ties both paths to the same content.
  EXPECT_EQ(*second, *first);
}

TEST(ShellAssets, ServingFallsBackToPagesAndCarriesThePolicyOnPagesOnly) {
  const std::string policy(app_config().content_security_policy);
  const struct {
    const char* name;
    std::string_view path;
    const char* file;
    const char* content_type;
    bool with_policy;
  } kCases[] = {
      {"page", "/toast.html", "toast.html", "text/html; charset=utf-8", true},
      {"style sheet", "/assets/app.css", "assets/app.css", "text/css; charset=utf-8", false},
      {"picture", "/wallpaper.webp", "wallpaper.webp", "image/webp", false},
      {"path with .html added", "/guide", "guide.html", "text/html; charset=utf-8", true},
      {"folder with /index.html added", "/docs", "docs/index.html", "text/html; charset=utf-8", true},
      {"unknown path", "/settings/general", "index.html", "text/html; charset=utf-8", true},
      {"root", "/", "index.html", "text/html; charset=utf-8", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const AssetResponse response = serve_asset(c.path);
    // Unknown paths are expected to answer 200 as well, with the body of index.html, so the body
    // and not the status tells which rule applied.
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, fixture(c.file));
    EXPECT_EQ(response.content_type, c.content_type);
    // For other files the policy must be an empty string.
    EXPECT_EQ(response.content_security_policy, c.with_policy ? policy : "");
  }
}

// Each directive's sources, by the directive's name.
std::map<std::string, std::string> directives_of(std::string_view policy) {
  std::map<std::string, std::string> directives;
  while (!policy.empty()) {
    // The last directive has no "; " after it, so min turns npos into the remaining length. For
    // "default-src 'self'; base-uri 'none'" the first end is 18 and 20 characters are removed. The
    // second end is 15, and the min below removes 15 instead of 17, which empties the view and
    // ends the loop.
    const auto end = std::min(policy.find("; "), policy.size());
    const std::string_view directive = policy.substr(0, end);
    const auto blank = directive.find(' ');
    directives[std::string(directive.substr(0, blank))] = std::string(directive.substr(blank + 1));
    policy.remove_prefix(std::min(end + 2, policy.size()));
  }
  return directives;
}

TEST(ShellAssets, PolicyAdmitsNoInlineScriptNoForeignBaseNoPluginsAndNoFraming) {
  // The map is not const because operator[] inserts what it does not find. A directive missing
  // from the policy therefore reads as an empty string and fails its comparison below.
  auto directives = directives_of(app_config().content_security_policy);
  EXPECT_EQ(directives["default-src"], "'self'");
  EXPECT_EQ(directives["script-src"], "'self'");
  EXPECT_EQ(directives["style-src"], "'self' 'unsafe-inline'");
  EXPECT_EQ(directives["base-uri"], "'none'");
  EXPECT_EQ(directives["form-action"], "'none'");
  EXPECT_EQ(directives["object-src"], "'none'");
  EXPECT_EQ(directives["frame-ancestors"], "'none'");
}

}  // namespace
