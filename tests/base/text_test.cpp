/*
 * Pins down the text helpers, mostly with tables of input and expected output. The cases sit at
 * the edges of each rule: which blanks are trimmed, where a character or a line ends, which bytes
 * are valid UTF-8, and which numbers and digests are accepted. Helpers that look alike, such as
 * the two trims and the two line splitters, differ in details that callers can depend on.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

TEST(Text, TrimTakesUnicodeWhiteSpaceOnly) {
  const struct {
    const char* name;
    std::string_view text;
    // U+00A0 is the bytes C2 A0 and U+3000 is E3 80 80, so trimming has to go by whole characters.
    // A lone FF byte is no white space: it stops the trim, and only the blank after it goes.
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
  // The emoji takes four bytes but counts as one scalar value, so a cut at 2 falls right behind
  // it.
  EXPECT_EQ(cut_to_scalar_values("a😀b", 2), "a😀");
  EXPECT_EQ(cut_to_scalar_values("ab", 5), "ab");
  EXPECT_EQ(count_scalar_values("a😀ж"), 3u);
}

TEST(Text, Utf8ChecksAndDisplayForm) {
  const struct {
    const char* name;
    std::string_view bytes;
    bool valid;
    // Each U+FFFD is EF BF BD. The overlong form gives two and the surrogate three, one for each
    // byte, because no two of those bytes begin a valid sequence together.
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
  // Folding covers A to Z only, so a Cyrillic pair that differs in case stays unequal.
  EXPECT_FALSE(equals_ignoring_ascii_case("Ж", "ж"));
  EXPECT_EQ(ascii_lower("ABC-Жx"), "abc-Жx");
}

TEST(Text, TrimAsciiLeavesOtherSpaces) {
  const struct {
    const char* name;
    std::string_view text;
    std::string_view trimmed;
  } kCases[] = {
      {"tab, LF, FF, CR and space", "\t\n\f\r a b \r\n", "a b"},
      {"vertical tab stays", "\va\v", "\va\v"},
      {"no-break space stays", "\xC2\xA0x ", "\xC2\xA0x"},
      {"only blanks", " \t ", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The last space of the no-break case goes but its leading U+00A0 stays, where trim would take
    // both.
    EXPECT_EQ(trim_ascii(c.text), c.trimmed);
  }
}

// Joining what was split gives the text back with each line ended by LF.
TEST(Text, SplitsLinesAtLineFeeds) {
  using Lines = std::vector<std::string_view>;
  const struct {
    const char* name;
    std::string_view text;
    Lines lines;
  } kCases[] = {
      {"empty", "", {}},
      {"final LF opens no line", "a\nb\n", {"a", "b"}},
      {"last line without LF", "a\nb", {"a", "b"}},
      {"CR before LF dropped", "a\r\nb\r\n", {"a", "b"}},
      {"CR without LF stays", "a\rb\r", {"a\rb\r"}},
      {"blank lines kept", "\n\na", {"", "", "a"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_lines(c.text), c.lines);
  }
  // Here the ends stay on the lines, CR included, so putting the pieces together gives the exact
  // input back.
  EXPECT_EQ(split_lines_keeping_ends("a\r\n\nb"), (Lines{"a\r\n", "\n", "b"}));
  EXPECT_EQ(split_lines_keeping_ends(""), Lines{});
  // Validity is judged line by line: the first and third lines hold broken sequences and are
  // dropped whole, while the other two survive with an LF between them.
  EXPECT_EQ(valid_utf8_lines("name \"\xC2\xE0\xF1\xFF\"\r\nrate 1\n\xD0\njoin \xD0\xB6"),
            "rate 1\njoin \xD0\xB6");
  // The last line gets its LF too, while an empty list gives no text at all.
  EXPECT_EQ(join_lines({"a", "", "b"}), "a\n\nb\n");
  EXPECT_EQ(join_lines({}), "");
}

TEST(Text, ParsesDecimalDigitsOnly) {
  const struct {
    const char* name;
    std::string_view text;
    std::optional<std::uint64_t> value;
  } kCases[] = {
      {"zero", "0", 0},
      {"leading zeros", "007", 7},
      {"largest", "18446744073709551615", 18446744073709551615u},
      {"too large", "18446744073709551616", std::nullopt},
      {"empty", "", std::nullopt},
      {"plus", "+1", std::nullopt},
      {"minus", "-1", std::nullopt},
      {"space", " 1", std::nullopt},
      {"letter", "1a", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The largest value is 2^64 - 1; one more must give nullopt and not wrap round to 0.
    EXPECT_EQ(parse_decimal(c.text), c.value);
  }
}

TEST(Text, WritesBytesAsLowerCaseHexHighDigitFirst) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xf0, 0xff};
  // Each byte gives two digits, so 0x0f keeps its leading zero as `0f`.
  EXPECT_EQ(hex_lower(bytes), "000fa5f0ff");
  EXPECT_EQ(hex_lower({}), "");
}

TEST(Text, TellsTheTextOfASha256Digest) {
  // The base for the cases: substr(16) leaves 48 digits, which the 16 in front bring back to 64,
  // and substr(1) leaves 63, so one added character tests the alphabet and not the length.
  const std::string lower(64, 'a');
  const struct {
    const char* name;
    std::string text;
    bool digest;
  } kCases[] = {
      {"64 lower-case digits", "0123456789abcdef" + lower.substr(16), true},
      {"upper case", "0123456789ABCDEF" + lower.substr(16), true},
      {"63 digits", lower.substr(1), false},
      {"65 digits", lower + "a", false},
      {"a letter past f", lower.substr(1) + "g", false},
      {"a space", lower.substr(1) + " ", false},
      {"empty", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_sha256_text(c.text), c.digest);
  }
}
