/*
 * Checks how a desktop entry is read into a command and how its icon is changed without disturbing
 * the rest of the text. The first table feeds whole entries to read_desktop_entry and compares the
 * split Exec, or nullopt for a refusal. The second passes the entry that was read on to
 * with_desktop_entry_icon and compares the full text, so a stray change on another line fails too.
 */
#include "platform/desktop_entry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using Command = std::optional<std::vector<std::string>>;

TEST(ReadDesktopEntry, SplitsExecAsTheDesktopEntryRulesSay) {
  const std::string head = "[Desktop Entry]\nType=Application\n";
  // Quoted arguments are unescaped twice, first as a string value and then by the quoting rules.
  // In the escapes case a\\"b\\$c\\\\d becomes a\"b\$c\\d and then a"b$c\d. The two refused
  // escapes fail at different stages: \x is no string escape, while \\a passes as \a and is then
  // refused inside the quotes.
  const struct {
    const char* name;
    std::string text;
    Command command;
  } kCases[] = {
      {"plain", head + "Exec=/opt/orvanix --preset=beta\n",
       std::vector<std::string>{"/opt/orvanix", "--preset=beta"}},
      {"blanks around = and between arguments", head + "Exec = /opt/orvanix   --preset=beta  \n",
       std::vector<std::string>{"/opt/orvanix", "--preset=beta"}},
      {"a quoted program with a blank", head + "Exec=\"/opt/Orvanix Games/orvanix\" -x\n",
       std::vector<std::string>{"/opt/Orvanix Games/orvanix", "-x"}},
      {"escapes inside quotes (the backslash itself escaped as a string)",
       head + R"(Exec="/opt/a\\"b\\$c\\\\d" -x)" "\n",
       std::vector<std::string>{"/opt/a\"b$c\\d", "-x"}},
      {"\\s stands for a blank", head + "Exec=\"/opt/a\\sb\"\n",
       std::vector<std::string>{"/opt/a b"}},
      {"%% stands for %", head + "Exec=/opt/100%%/orvanix\n",
       std::vector<std::string>{"/opt/100%/orvanix"}},
      {"the first Exec of the group wins", head + "Exec=/a\nExec=/b\n",
       std::vector<std::string>{"/a"}},
      {"a comment is no key", head + "#Exec=/a\nExec=/b\n", std::vector<std::string>{"/b"}},
      {"the last line without a line break", head + "Exec=/a", std::vector<std::string>{"/a"}},
      {"Exec of another group only",
       "[Desktop Entry]\nName=x\n[Desktop Action a]\nExec=/a\n", std::nullopt},
      {"no Desktop Entry group", "[Other]\nExec=/a\n", std::nullopt},
      {"an empty Exec", head + "Exec=\n", std::nullopt},
      {"an unclosed quote", head + "Exec=\"/opt/a\n", std::nullopt},
      {"a reserved character unquoted", head + "Exec=/opt/a;b\n", std::nullopt},
      {"a bad escape inside quotes", head + R"(Exec="/opt/\\a")" "\n", std::nullopt},
      {"an unknown string escape", head + "Exec=/opt/\\x\n", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto entry = read_desktop_entry(c.text);
    // Both sides are optionals, so a refused entry and a split command are compared by the same
    // line.
    EXPECT_EQ(entry ? Command(entry->command) : std::nullopt, c.command);
  }
}

TEST(WithDesktopEntryIcon, ChangesOnlyTheIconLine) {
  // The first case surrounds the Icon line with things that must survive: a CRLF line ending, a
  // localised Icon[de] and the Icon of another group. In the last case the leading blank is
  // written as \s, the backslash is doubled and the line break becomes \n, so the value stays on
  // one line and keeps its blank.
  const struct {
    const char* name;
    std::string text;
    std::string icon;
    std::string changed;
  } kCases[] = {
      {"an Icon line replaced",
       "# made by setup\r\n[Desktop Entry]\nName=O\nIcon = old.ico\nExec=/a\nIcon[de]=x\n"
       "[Desktop Action b]\nIcon=keep\n",
       "/icons/n.ico",
       "# made by setup\r\n[Desktop Entry]\nName=O\nIcon=/icons/n.ico\nExec=/a\nIcon[de]=x\n"
       "[Desktop Action b]\nIcon=keep\n"},
      {"a line added after the header", "[Desktop Entry]\nExec=/a", "name",
       "[Desktop Entry]\nIcon=name\nExec=/a"},
      {"a header ending the file", "Exec=/x\n[Desktop Entry]", "n", ""},
      {"escaped as a string value", "[Desktop Entry]\nExec=/a\nIcon=o\n", " a\\b\nc",
       "[Desktop Entry]\nExec=/a\nIcon=\\sa\\\\b\\nc\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto entry = read_desktop_entry(c.text);
    // An empty expected text marks input that must be refused: there the only Exec stands before
    // the group header.
    if (c.changed.empty()) {
      // No Exec in the group: not an entry this layer changes.
      EXPECT_FALSE(entry);
      continue;
    }
    ASSERT_TRUE(entry);
    EXPECT_EQ(with_desktop_entry_icon(*entry, c.icon), c.changed);
  }
  // The header last without a line break still gets a line of its own.
  DesktopEntry header_last{"[Desktop Entry]", {"/a"}, 15, 15};
  // The entry is built by hand because read_desktop_entry refuses a text without Exec in the
  // group. The header is 15 characters long, so both positions point at the end of the text, and
  // the line break before Icon has to be added.
  EXPECT_EQ(with_desktop_entry_icon(header_last, "n"), "[Desktop Entry]\nIcon=n\n");
}
