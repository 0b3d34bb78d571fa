/*
 * Checks that protected text opens only with the key file that made it, and that protection never
 * damages what is already stored. The tests call protect_text and unprotect_text on key files in a
 * temporary folder, the first call creating the key where none exists. A refusal is nullopt, which
 * keeps it apart from an empty value.
 */
#include "platform/data_protection.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

namespace fs = std::filesystem;

TEST(DataProtection, ASecretComesBackOnlyUnderItsOwnKey) {
  TempFolder folder;
  const fs::path key_file = folder.path() / "config" / "orvanix" / "protection.key";
  const auto stored = protect_text(key_file, "пароль 1");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->starts_with("orvanix-protected:v1:"));
  EXPECT_EQ(stored->find("пароль"), std::string::npos);
  EXPECT_NE(*protect_text(key_file, "пароль 1"), *stored) << "each protection has a new nonce";
  EXPECT_EQ(unprotect_text(key_file, *stored), "пароль 1");

  // The key was created by the first call above, along with its missing folders; both must be
  // closed to other users.
  EXPECT_EQ(fs::status(key_file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(key_file.parent_path()).permissions(), fs::perms::owner_all);

  const fs::path other_key = folder.path() / "other" / "protection.key";
  // Makes a real second key, so that the first case below fails for the wrong key and not for a
  // missing file.
  ASSERT_TRUE(protect_text(other_key, "theirs"));
  std::string flipped = *stored;
  // The fifth character from the end lies before the last Base64 group, so the change hits data
  // and not padding. Choosing between A and B makes sure the character really changes.
  flipped[flipped.size() - 5] = flipped[flipped.size() - 5] == 'A' ? 'B' : 'A';
  // Cutting 4 characters removes one whole Base64 group, so the shortened text still has a valid
  // length and must be refused for its content.
  const struct {
    const char* name;
    fs::path key_file;
    std::string stored;
  } kUnopened[] = {
      {"another user's key", other_key, *stored},
      {"no key file", folder.path() / "missing.key", *stored},
      {"one character changed", key_file, flipped},
      {"cut short", key_file, stored->substr(0, stored->size() - 4)},
      {"not Base64", key_file, "orvanix-protected:v1:!!!!"},
      {"nothing after the marker", key_file, "orvanix-protected:v1:"},
  };
  for (const auto& c : kUnopened) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unprotect_text(c.key_file, c.stored), std::nullopt);
  }
}

TEST(DataProtection, PlainAndEmptyValuesPassAsTheyAre) {
  TempFolder folder;
  const fs::path key_file = folder.path() / "protection.key";
  EXPECT_EQ(protect_text(key_file, ""), "");
  EXPECT_FALSE(fs::exists(key_file)) << "an empty value needs no key";
  EXPECT_EQ(unprotect_text(key_file, ""), "");
  // Text without the marker is taken as stored before protection existed and is returned
  // unchanged.
  EXPECT_EQ(unprotect_text(key_file, "stored plain before"), "stored plain before");
  EXPECT_EQ(protect_text("", "secret"), std::nullopt) << "no config folder, no key";
}

// A key file that is not a key is never replaced: what it protected would be lost.
TEST(DataProtection, AKeyFileOfTheWrongSizeIsNeitherUsedNorReplaced) {
  TempFolder folder;
  const fs::path key_file = folder.path() / "protection.key";
  write_file(key_file, "short");
  EXPECT_EQ(protect_text(key_file, "secret"), std::nullopt);
  EXPECT_EQ(read_file(key_file), "short");
}

// The stored form pads its last group by the length: every remainder, and bytes of every value,
// must come back exactly.
TEST(DataProtection, EveryLengthComesBackWhole) {
  TempFolder folder;
  const fs::path key_file = folder.path() / "protection.key";
  std::string plain;
  for (int length = 1; length <= 50; ++length) {
    // The text grows by one byte each turn: 37, 74, 111, 148, and at length 7 259 % 256 = 3.
    // Control bytes and bytes above 127 are therefore both covered.
    plain += static_cast<char>((length * 37) % 256);
    SCOPED_TRACE(length);
    const auto stored = protect_text(key_file, plain);
    ASSERT_TRUE(stored);
    EXPECT_EQ(unprotect_text(key_file, *stored), plain);
  }
}
