/*
 * Checks the text helpers on UTF-8 input, mostly through tables of named cases whose name is
 * traced on failure. Malformed bytes are included, since trimming and display must cope with them
 * too.
 */
#include "text.h"

#include <gtest/gtest.h>

TEST(Text, TrimTakesUnicodeWhiteSpaceOnly) {
  const struct {
    const char* name;
    std::string_view text;
    std::string_view trimmed;
  } kCases[] = {
      {"ascii blanks and line ends", " \t a b \r\n", "a b"},
      {"no-break and ideographic spaces", "\xC2\xA0имя\xE3\x80\x80", "имя"},
      {"only blanks", "   ", ""},
      {"invalid byte at the end stays", " x\xFF ", "x\xFF"},
      {"letters around stay", "жж", "жж"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim(c.text), c.trimmed);
  }
}

TEST(Text, CutsAndCountsScalarValues) {
  EXPECT_EQ(cut_to_scalar_values("жжж", 2), "жж");
  // The emoji is four bytes but one scalar value, so a limit of 2 keeps five bytes.
  EXPECT_EQ(cut_to_scalar_values("a😀b", 2), "a😀");
  EXPECT_EQ(cut_to_scalar_values("ab", 5), "ab");
  EXPECT_EQ(count_scalar_values("a😀ж"), 3u);
}

// EF BF BD is U+FFFD, expected here once per invalid byte: the three-byte surrogate becomes three
// of them, not one.
TEST(Text, Utf8ChecksAndDisplayForm) {
  const struct {
    const char* name;
    std::string_view bytes;
    bool valid;
    std::string_view display;
  } kCases[] = {
      {"plain", "abc", true, "abc"},
      {"cyrillic", "ж", true, "ж"},
      {"lone continuation", "a\x80", false, "a\xEF\xBF\xBD"},
      {"overlong slash", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"truncated sequence", "\xD0", false, "\xEF\xBF\xBD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(to_display_text(c.bytes), c.display);
  }
  EXPECT_TRUE(equals_ignoring_ascii_case("CSTRIKE.exe", "cstrike.EXE"));
  // Only ASCII letters fold, so Cyrillic case still tells two strings apart.
  EXPECT_FALSE(equals_ignoring_ascii_case("Ж", "ж"));
  EXPECT_EQ(ascii_lower("ABC-Жx"), "abc-Жx");
}
