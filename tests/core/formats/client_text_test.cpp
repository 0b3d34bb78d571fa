/*
 * Covers reading and editing the game's text settings without disturbing the bytes around them.
 * Search functions find blocks and values in VDF text, edit functions change one key in a section,
 * and cfg_cvar_value reads a value from a cfg file. Most VDF cases share one sample text, and
 * expected results are made from it by replacing a single passage, so a comparison also proves
 * that the rest stayed as it was. Two kinds of search exist side by side, one by exact token and
 * one by line, and their answers differ on purpose.
 */
#include "core/formats/client_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

const std::string kUnreadableVdf = "Не удалось прочитать конфигурацию VDF игры";

// A settings file as the client and the player leave it: CRLF lines, a comment with quotes, a
// key without quotes, bytes that are not UTF-8, a nested block with braces in a value, the same
// key twice in other letter cases, and a section on one line.
const std::string kClientVdf =
    "\"VelmoraClient\"\r\n"
    "{\r\n"
    "\t// kept by the player: \"quoted\" words\r\n"
    "\t\"General\"\r\n"
    "\t{\r\n"
    "\t\t\"Language\"\t\t\"english\"\r\n"
    "\t\tunquoted_key\tvalue\r\n"
    "\t\t\"player\"\t\t\"\xFF\xFE name\"\r\n"
    "\t\t\"Nested\"\r\n"
    "\t\t{\r\n"
    "\t\t\t\"deep\"\t\"1 { \\\" }\"\r\n"
    "\t\t}\r\n"
    "\t\t\"language\"\t\t\"russian\"\r\n"
    "\t}\r\n"
    "\r\n"
    "\t\"Unknown\"  { \"x\" \"y\" }\r\n"
    "}\r\n";

// `text` with the one occurrence of `from` replaced.
std::string replaced(const std::string& text, const std::string& from, const std::string& to) {
  // The passage must occur exactly once, or the expected text would be ambiguous. If it is absent,
  // at + 1 wraps round to 0 and the second search finds nothing either, so a single failure is
  // recorded and the text comes back unchanged.
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  std::string out = text;
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

std::string block_text(const std::string& text, std::string_view name) {
  const auto block = find_vdf_block(text, name);
  if (!block) return "<none>";
  return text.substr(block->begin, block->end - block->begin);
}

}  // namespace

TEST(VdfSearch, BlocksAreFoundByTheirQuotedNameAndMatchingBrace) {
  EXPECT_EQ(block_text(kClientVdf, "Unknown"), " \"x\" \"y\" ");
  // The braces inside the quoted value are not counted, so the block ends at its real closing
  // brace. White space before that brace belongs to the content.
  EXPECT_EQ(block_text(kClientVdf, "Nested"), "\r\n\t\t\t\"deep\"\t\"1 { \\\" }\"\r\n\t\t");
  EXPECT_EQ(block_text(kClientVdf, "General").substr(0, 4), "\r\n\t\t");
  EXPECT_TRUE(block_text(kClientVdf, "General").ends_with("\"russian\"\r\n\t"));
  EXPECT_TRUE(block_text(kClientVdf, "VelmoraClient").ends_with("{ \"x\" \"y\" }\r\n"));

  // A quoted name opens a block if a brace follows before another quoted token or a closing brace.
  // In the third case "S" is first a value, followed by "T", so the search goes on and returns " 2
  // ". Text without quotes in between, such as [$WIN32], is skipped.
  const struct {
    const char* name;
    std::string text;
    const char* block;
    const char* content;  // "<none>": not found
  } kCases[] = {
      {"letter case counts", kClientVdf, "general", "<none>"},
      {"unquoted key is no name", kClientVdf, "unquoted_key", "<none>"},
      {"name given as a value first", "\"a\" \"S\"\n\"T\" { 1 }\n\"S\" { 2 }", "S", " 2 "},
      {"name given as a key first", "\"S\" \"v\"\n\"T\" { 1 }\n\"S\" { 2 }", "S", " 2 "},
      {"name ending an inner block", "\"R\" { \"S\" } { 1 }", "S", "<none>"},
      {"anything but quotes between name and brace", "\"S\" [$WIN32]\n{ 2 }", "S", " 2 "},
      {"no brace after the name", "\"S\"", "S", "<none>"},
      {"never closed", "\"S\" { { }", "S", "<none>"},
      {"brace inside a token", "\"S\" { \"}\" }", "S", " \"}\" "},
      {"escaped quote inside a token", "\"S\" { \"\\\"}\" }", "S", " \"\\\"}\" "},
      {"unclosed token", "\"S\" { \"} ", "S", "<none>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(block_text(c.text, c.block), c.content);
  }
}

TEST(VdfSearch, ValuesByExactKeyAnywhereOrByLineIgnoringCase) {
  const struct {
    const char* name;
    std::string text;
    const char* key;
    std::optional<std::string> exact;  // find_vdf_value
    std::optional<std::string> row;    // vdf_row_value
  } kCases[] = {
      {"case as written", kClientVdf, "Language", "english", "english"},
      {"other case: exact finds the later row", kClientVdf, "language", "russian", "english"},
      {"not UTF-8 value", kClientVdf, "player", "\xFF\xFE name", "\xFF\xFE name"},
      {"raw escapes, inside a nested block", kClientVdf, "deep", "1 { \\\" }", "1 { \\"},
      {"block name has no value", kClientVdf, "Nested", std::nullopt, std::nullopt},
      {"unquoted key", kClientVdf, "unquoted_key", std::nullopt, std::nullopt},
      {"pair in the middle of a line", "\"A\" \"1\" \"K\" \"2\"", "K", "2", std::nullopt},
      {"white space of every kind between", "\"K\"\r\n\f \"v\"", "K", "v", std::nullopt},
      {"row value on its own line is passed over", "\"K\"\n\"v\"\n\t\"k\"  \"w\"", "K", "v", "w"},
      {"escaped quote inside a key", "\"a\\\"K\" \"1\" \"K\" \"2\"", "K", "2", std::nullopt},
      {"unclosed value ends the search", "\"K\" \"v", "K", std::nullopt, std::nullopt},
      {"empty value", "\"K\" \"\"", "K", "", ""},
      {"quote in a comment counts", "// \"K\" \"c\"\n\"K\" \"v\"", "K", "c", "v"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_vdf_value(c.text, c.key), c.exact);
    EXPECT_EQ(vdf_row_value(c.text, c.key), c.row);
  }
}

TEST(VdfEdit, ReplacesTheKeysFirstLineDropsTheOthersAndKeepsEveryOtherByte) {
  // The key's first line matches in spite of its capital and is rewritten with the key as given
  // and a plain line feed; the second line goes. In the value the quote and the backslash are
  // escaped, and the trailing line break is dropped.
  const std::string expected = replaced(
      replaced(kClientVdf, "\t\t\"Language\"\t\t\"english\"\r\n",
               "\t\t\"language\"\t\t\"pol\\\"ish\\\\\"\n"),
      "\t\t\"language\"\t\t\"russian\"\r\n", "");
  EXPECT_EQ(set_vdf_key(kClientVdf, "General", "language", "pol\"ish\\\r\n"), expected);
  // The rooted edit returns a Result because it can fail, but for a section that exists it must
  // give the same bytes as the plain one.
  const auto rooted = set_rooted_vdf_key(kClientVdf, "VelmoraClient", "General", "language",
                                         "pol\"ish\\\r\n");
  ASSERT_TRUE(rooted);
  EXPECT_EQ(*rooted, expected);
}

TEST(VdfEdit, AppendsAMissingKeyAfterTheSectionsLastLine) {
  // The closing brace's indentation is the content's last line, so the brace follows the row.
  const std::string appended = replaced(kClientVdf, "\"russian\"\r\n\t}\r\n",
                                        "\"russian\"\r\n\t\n\t\t\"Scheme\"\t\t\"x.res\"\n}\r\n");
  // The content ends in the tab before the closing brace, so a line feed follows that tab, then
  // the new row, and the brace lands at the start of its own line.
  EXPECT_EQ(set_vdf_key(kClientVdf, "General", "Scheme", "x.res"), appended);
  EXPECT_EQ(*set_rooted_vdf_key(kClientVdf, "VelmoraClient", "General", "Scheme", "x.res"),
            appended);

  // Both edits insert a row the same way: on a line of its own, also in an empty block.
  const struct {
    const char* name;
    std::string text;
    std::string edited;
  } kCases[] = {
      {"empty section", "\"S\"{}", "\"S\"{\n\t\t\"K\"\t\t\"v\"\n}"},
      {"section of blanks", "\"S\"{ }", "\"S\"{ \n\t\t\"K\"\t\t\"v\"\n}"},
      {"section ending in a line feed", "\"S\"{\n}", "\"S\"{\n\t\t\"K\"\t\t\"v\"\n}"},
      {"key inside a nested block", "\"S\"{\"N\"{\n\"k\" \"1\"\n}}",
       "\"S\"{\"N\"{\n\t\t\"K\"\t\t\"v\"\n}}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(set_vdf_key(c.text, "S", "K", "v"), c.edited);
    // None of these texts has a root named "R", yet the edit succeeds: the root matters only when
    // the section has to be created.
    EXPECT_EQ(*set_rooted_vdf_key(c.text, "R", "S", "K", "v"), c.edited);
  }
}

TEST(VdfEdit, MissingSectionsAndRemovedKeys) {
  // The plain edit does not create a section, and removing a key from a section that is not there
  // changes nothing either.
  EXPECT_EQ(set_vdf_key(kClientVdf, "Hud", "roster", "1"), kClientVdf);
  EXPECT_EQ(*set_rooted_vdf_key(kClientVdf, "VelmoraClient", "Hud", "roster", std::nullopt),
            kClientVdf);

  // With a value to write, the missing section is created just before the root's closing brace.
  // The line feed at the end of the value is dropped.
  const auto created = set_rooted_vdf_key(kClientVdf, "VelmoraClient", "Hud", "roster", "1\n");
  ASSERT_TRUE(created);
  EXPECT_EQ(*created, replaced(kClientVdf, "}\r\n}\r\n",
                               "}\r\n\n\t\"Hud\"\n\t{\n\t\t\"roster\"\t\t\"1\"\n\t}\n}\r\n"));

  // Removing takes out both lines with their line breaks, although the key is written in neither
  // of them as it is given here.
  const auto removed =
      set_rooted_vdf_key(kClientVdf, "VelmoraClient", "General", "LANGUAGE", std::nullopt);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, replaced(replaced(kClientVdf, "\t\t\"Language\"\t\t\"english\"\r\n", ""),
                               "\t\t\"language\"\t\t\"russian\"\r\n", ""));

  // The section is absent and so is the root that would have to hold it, so the edit fails and
  // returns no text.
  const auto no_root = set_rooted_vdf_key(kClientVdf, "Other", "Hud", "roster", "1");
  ASSERT_FALSE(no_root);
  EXPECT_EQ(no_root.error().message, kUnreadableVdf);
}

TEST(VdfEdit, EnsureRootAndEscape) {
  // Empty text gets a new root block, while text that already has the root comes back byte for
  // byte, without any tidying.
  EXPECT_EQ(*ensure_vdf_root("", "VelmoraClient"), "\"VelmoraClient\"\n{\n}\n");
  EXPECT_EQ(*ensure_vdf_root("\"VelmoraClient\" {}", "VelmoraClient"), "\"VelmoraClient\" {}");
  // Its bytes that are not UTF-8 are rows the client wrote in its own code page.
  EXPECT_EQ(*ensure_vdf_root(kClientVdf, "VelmoraClient"), kClientVdf);
  // Text with another root, or with the root's name but no block, is refused, so a file of unknown
  // shape is not replaced by a fresh one.
  for (const std::string& refused : {std::string("\"Other\"\n{\n}\n"),
                                    std::string("\"VelmoraClient\"")}) {
    SCOPED_TRACE(refused);
    const auto ensured = ensure_vdf_root(refused, "VelmoraClient");
    ASSERT_FALSE(ensured);
    EXPECT_EQ(ensured.error().message, kUnreadableVdf);
  }

  // Line breaks are dropped because a value has to stay on one line; the tab, the control byte and
  // the letter outside ASCII pass unchanged.
  EXPECT_EQ(escape_vdf_value("a\"b\\c\r\nd\te\x01ж"), "a\\\"b\\\\cd\te\x01ж");
}

TEST(ClientText, CvarValuesOfCfgText) {
  // Quotes are taken off both ends, however many there are, and those inside stay. A blank at the
  // end shields the quotes behind it, as in the third pair.
  const std::pair<const char*, const char*> kQuotes[] = {
      {"\"\"a\"b\"\"", "a\"b"}, {"\"\"\"", ""}, {" \"a\" ", " \"a\" "}, {"a", "a"}, {"", ""}};
  for (const auto& [text, trimmed] : kQuotes) {
    SCOPED_TRACE(text);
    EXPECT_EQ(trim_quotes(text), trimmed);
  }

  const std::string cfg =
      "// name \"commented\"\r\n"
      "\r\n"
      "  NAME   \"Игрок \xFF\"  \r\n"
      "\"sensitivity\" 2.5 // slow\r\n"
      "bind \"a\" \"+left\"\r\n"
      "volume\r\n"
      "volume 0.5\n"
      "rate\t\"\"\n"
      "cl_hud\n";
  // The first line with the name decides: "volume" without a value gives none, and the later 0.5
  // is not looked at. Names match without letter case, and a comment after a value stays part of
  // it. For "bind" only the outer quotes go, which leaves a" "+left. An empty quoted value is
  // still a value.
  const struct {
    const char* name;
    std::optional<std::string> value;
  } kCases[] = {
      {"name", "Игрок \xFF"},
      {"sensitivity", "2.5 // slow"},
      {"bind", "a\" \"+left"},
      {"volume", std::nullopt},
      {"rate", ""},
      {"cl_hud", std::nullopt},
      {"missing", std::nullopt},
      {"//", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cfg_cvar_value(cfg, c.name), c.value);
  }
  // The two bytes are a no-break space in UTF-8, which must part the name from the value like an
  // ordinary blank.
  EXPECT_EQ(cfg_cvar_value("name\xC2\xA0Player", "name"), "Player");
}
