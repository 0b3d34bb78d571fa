#include "platform/desktop_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace fs = std::filesystem;

using Command = std::optional<std::vector<std::string>>;

TEST(ReadDesktopEntry, SplitsExecAsTheDesktopEntryRulesSay) {
  const std::string head = "[Desktop Entry]\nType=Application\n";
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
    EXPECT_EQ(entry ? Command(entry->command) : std::nullopt, c.command);
  }
}

TEST(WithDesktopEntryIcon, ChangesOnlyTheIconLine) {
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
  EXPECT_EQ(with_desktop_entry_icon(header_last, "n"), "[Desktop Entry]\nIcon=n\n");
}

TEST(ReplaceFileViaTemp, KeepsTheModeAndLeavesNoTemporaryFile) {
  TempFolder folder;
  const fs::path target = folder.path() / "Orvanix beta.desktop";
  write_file(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0750), 0);
  // A name that a run before this one left behind is passed over, never replaced.
  const std::string pid = std::to_string(::getpid());
  for (int n = 0; n < 64; ++n) {
    write_file(folder.path() / (".orvanix-" + pid + "-" + std::to_string(n) + ".desktop"), "left");
  }

  ASSERT_TRUE(replace_file_via_temp(target, "new", "desktop"));
  EXPECT_EQ(read_file(target), "new");
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0750u);
  for (int n = 0; n < 64; ++n) {
    EXPECT_EQ(read_file(folder.path() / (".orvanix-" + pid + "-" + std::to_string(n) + ".desktop")),
              "left");
  }

  const fs::path fresh = folder.path() / "icons" / "a.ico";
  fs::create_directories(fresh.parent_path());
  ASSERT_TRUE(replace_file_via_temp(fresh, "ico", "ico"));
  ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  EXPECT_EQ(snapshot_tree(fresh.parent_path()).size(), 1u) << "no temporary file stays";

  // A folder in the target's place: the error, and nothing left behind.
  fs::create_directories(folder.path() / "icons" / "b.ico");
  EXPECT_FALSE(replace_file_via_temp(folder.path() / "icons" / "b.ico", "x", "ico"));
  EXPECT_FALSE(replace_file_via_temp(folder.path() / "missing" / "c.ico", "x", "ico"));
  EXPECT_EQ(snapshot_tree(fresh.parent_path()).size(), 2u);
}
