/*
 * Checks the ordering and parsing of release versions, the rules for branch codes, and what the
 * launcher records about itself when it starts. The ordering decides the record: a stored version
 * older than the running one means an update, which is stamped with the clock's time. The start
 * tests open a real database in a temporary folder, place an earlier value if the case has one,
 * observe once and read the setting back.
 */
#include "core/releases/releases.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/version.h"
#include "tests/temp_folder.h"
#include "tests/test_clock.h"

TEST(IsNewerVersion, OrdersReleasesAndPreReleases) {
  // The largest unsigned 64-bit number, followed by the next one up. A core component above the
  // limit makes the version unreadable, while pre-release numbers are still ordered beyond it.
  const std::string max = "18446744073709551615";
  const std::string over = "18446744073709551616";
  // Missing components count as zero, so 1.2 and 1.2.0 are equal, and components compare as
  // numbers: 1.02 is above 1.1 because 2 is above 1. A pre-release is below its release, a numeric
  // part is below a word, and Beta is below alpha because capitals come first in ASCII. False can
  // mean equal, older or unreadable, so some pairs appear in both directions.
  const struct {
    std::string candidate;
    std::string reference;
    bool newer;
  } kCases[] = {
      {"1.5.14", "1.5.13", true},
      {"1.5.13", "1.5.13", false},
      {"1.5.12", "1.5.13", false},
      {"2.0", "1.99.99.99", true},
      {"1.2.0", "1.2", false},
      {"1.2", "1.2.0", false},
      {"1.0.0.0", "1.0", false},
      {"1.2.3.4", "1.2.3", true},
      {"1.0.0.1", "1.0", true},
      {"1.02", "1.1", true},
      {"1.10", "1.9", true},
      {"1.5.13", "1.5.13-beta", true},
      {"1.5.13-beta", "1.5.13", false},
      {"1.5.13-rc.1", "1.5.12", true},
      {"1.5.13-beta.10", "1.5.13-beta.2", true},
      {"1.5.13-beta", "1.5.13-alpha", true},
      {"1.5.13-alpha.1", "1.5.13-alpha", true},
      {"1.5.13-alpha", "1.5.13-alpha.1", false},
      {"1.5.13-alpha", "1.5.13-1", true},
      {"1.5.13-1", "1.5.13-alpha", false},
      {"1.5.13-Beta", "1.5.13-alpha", false},
      {"1.2.3-01", "1.2.3-1", false},
      {"1.2.3-1", "1.2.3-01", false},
      {"1.2.3-" + over, "1.2.3-" + max, true},
      {max + ".0", "1.0", true},
      {over + ".0", "1.0", false},
      {"1.0", over + ".0", false},
      // Unreadable texts are neither newer nor older than anything.
      {"", "1.0", false},
      {"2", "1.0", false},
      {"v1.2", "1.0", false},
      {" 1.2", "1.0", false},
      {"1.2.", "1.0", false},
      {".1.2", "1.0", false},
      {"1..2", "1.0", false},
      {"1.2-", "1.0", false},
      {"1.2-rc-1", "1.0", false},
      {"1.2-rc..1", "1.0", false},
      {"1.2.3+build", "1.0", false},
      {"1.2.3.4.5", "1.0", false},
      {"9.0", "", false},
      {"1.0.0-" + std::string(27, 'a'), "0.1", false},  // 33 bytes
      {"1.0.0-" + std::string(26, 'a'), "0.1", true},   // 32 bytes
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.candidate + " over " + c.reference);
    EXPECT_EQ(is_newer_version(c.candidate, c.reference), c.newer);
  }
}

TEST(ObserveLauncherRelease, RecordsTheRunningVersionAndTheFirstLanguage) {
  const std::string running(kLauncherVersion);
  // A marker and not a stored value: the check below sees it and looks at the record's parts
  // instead of comparing the text.
  const std::string stamped = "[\"" + running + "\",\"<now>\"]";
  const std::string cleared = "[\"" + running + "\",null]";
  using Setting = std::optional<std::string>;
  // A time is set only when the stored version is older than the running one. A record with the
  // same version keeps its exact text, including its blanks, so it is not rewritten. A newer
  // version such as 99.0, or a record that cannot be read, is replaced by the running version
  // without a time.
  const struct {
    const char* name;
    Setting observed;
    std::string observed_after;
  } kCases[] = {
      {"first start", std::nullopt, cleared},
      {"after an update", "[\"1.5.12\",null]", stamped},
      {"same version keeps its time", "[\"" + running + "\",\"1700000000\"]",
       "[\"" + running + "\",\"1700000000\"]"},
      {"same version in another form", "[ \"" + running + "\" , null ]",
       "[ \"" + running + "\" , null ]"},
      {"an older launcher runs again", "[\"99.0\",\"1700000000\"]", cleared},
      {"unreadable version", "[\"next\",null]", cleared},
      {"not a pair", "[\"1.5.12\"]", cleared},
      {"time of another type", "[\"1.5.12\",5]", cleared},
      {"not JSON", "1.5.12", cleared},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    auto db = open_database(folder.path() / "launcher.db");
    ASSERT_TRUE(db) << db.error().message;
    if (c.observed) {
      ASSERT_TRUE(write_setting(*db, "launcher_release_observed", *c.observed));
    }
    ASSERT_TRUE(observe_launcher_release(*db, fixed_clock(), "ru-RU"));
    const auto stored = read_setting(*db, "launcher_release_observed");
    // The read has two layers, success and presence, and both are needed before the text is used.
    ASSERT_TRUE(stored && *stored);
    if (c.observed_after == stamped) {
      const auto record = nlohmann::json::parse(**stored);
      ASSERT_TRUE(record.is_array() && record.size() == 2 && record[1].is_string()) << **stored;
      EXPECT_EQ(record[0], running);
      // This is the time that fixed_clock is expected to give, stored as a string and not as a
      // number.
      EXPECT_EQ(record[1], "1700000000");
      // Dumping the parsed record again must give the same bytes, so the stored text has no extra
      // blanks.
      EXPECT_EQ(**stored, record.dump()) << "compact";
    } else {
      EXPECT_EQ(**stored, c.observed_after);
    }
  }

  // The part before the dash or underscore decides, in either case: RU and ru_UA give "ru", while
  // rus and uk-UA give "en". A locale that is already stored wins over the tag, even an empty one.
  const struct {
    std::string tag;
    std::optional<std::string> stored;
    std::string locale;
  } kLanguages[] = {
      {"ru-RU", std::nullopt, "ru"}, {"RU", std::nullopt, "ru"},
      {"ru_UA", std::nullopt, "ru"}, {"ru", std::nullopt, "ru"},
      {"en-US", std::nullopt, "en"}, {"rus", std::nullopt, "en"},
      {"uk-UA", std::nullopt, "en"}, {"", std::nullopt, "en"},
      {"ru-RU", "en", "en"},         {"ru-RU", "", ""},
  };
  for (const auto& c : kLanguages) {
    SCOPED_TRACE(c.tag + (c.stored ? " over " + *c.stored : std::string()));
    TempFolder folder;
    auto db = open_database(folder.path() / "launcher.db");
    ASSERT_TRUE(db) << db.error().message;
    if (c.stored) {
      ASSERT_TRUE(write_setting(*db, "locale", *c.stored));
    }
    ASSERT_TRUE(observe_launcher_release(*db, fixed_clock(), c.tag));
    EXPECT_EQ(read_setting(*db, "locale").value(), c.locale);
  }
}

TEST(ObserveLauncherRelease, StoreFailureEndsIt) {
  TempFolder folder;
  auto db = open_database(folder.path() / "launcher.db");
  ASSERT_TRUE(db) << db.error().message;
  // The database stays open but the settings cannot be read, so the observation must report the
  // failure instead of treating it as a first start.
  ASSERT_TRUE(execute_sql(*db, "DROP TABLE settings"));
  const auto observed = observe_launcher_release(*db, fixed_clock(), "ru");
  ASSERT_FALSE(observed);
  EXPECT_EQ(observed.error().message, "Не удалось прочитать настройку");
}

TEST(ParseReleaseVersion, FillsMissingComponentsWithZeroAndKeepsThePreRelease) {
  // The core parts become numbers, so 02 is 2 and the two missing parts are 0. Pre-release parts
  // stay text, and 007 keeps its zeros.
  const auto version = parse_release_version("1.02-rc.007");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->core, (std::array<std::uint64_t, 4>{1, 2, 0, 0}));
  ASSERT_TRUE(version->pre_release);
  EXPECT_EQ(*version->pre_release, (std::vector<std::string>{"rc", "007"}));
  EXPECT_FALSE(parse_release_version("1.2.3")->pre_release);
}

TEST(IsValidBranchCode, AcceptsLowerCaseRunsBetweenSingleDashes) {
  // The length limit is tried on both sides, 64 and 65 bytes. Digits alone are a valid code, while
  // a dash at either end, two in a row, capitals and letters outside ASCII are refused.
  const struct {
    std::string code;
    bool valid;
  } kCases[] = {
      {"stable", true},
      {"beta-2", true},
      {"2025", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"-beta", false},
      {"beta-", false},
      {"beta--2", false},
      {"Beta", false},
      {"beta_2", false},
      {"beta.2", false},
      {"bêta", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(is_valid_branch_code(c.code), c.valid);
  }
}
