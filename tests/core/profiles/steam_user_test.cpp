/*
 * Tests how a Steam profile's name and avatar flag are read from files, and how a running client
 * is found in a process list. The name rules are checked on plain text first; the folder tests
 * then write such text to disk and go through the profile reader. Folder tests work on a fresh
 * temporary folder, one per table row where there is a table, so no row sees another's files.
 */
#include "core/profiles/steam_user.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// One user block of loginusers.vdf as Steam writes it.
std::string user_block(const std::string& id, const std::string& persona, const char* most_recent) {
  std::string block = "\t\"" + id + "\"\n\t{\n\t\t\"AccountName\"\t\t\"acc" + id + "\"\n";
  // An empty persona leaves the whole line out. That differs from a PersonaName with an empty
  // value, which the table covers with raw text.
  if (!persona.empty()) block += "\t\t\"PersonaName\"\t\t\"" + persona + "\"\n";
  if (most_recent) block += "\t\t\"MostRecent\"\t\t\"" + std::string(most_recent) + "\"\n";
  return block + "\t\t\"Timestamp\"\t\t\"1700000000\"\n\t}\n";
}

std::string loginusers(const std::string& blocks) { return "\"users\"\n{\n" + blocks + "}\n"; }

}  // namespace

TEST(SteamUser, ChoosesTheMostRecentUsersName) {
  // The mark takes the last name read before it, even from another block: First in block 1, a
  // nameless marked block 2 and Third in block 3 give First. Without a usable mark the last name
  // of the text wins.
  const struct {
    const char* name;
    std::string text;
    std::string nick;
  } kCases[] = {
      {"only the second is most recent",
       loginusers(user_block("1", "First", "0") + user_block("2", "Second", "1")), "Second"},
      {"the first is most recent",
       loginusers(user_block("1", "First", "1") + user_block("2", "Second", "0")), "First"},
      {"no mark: the last name of the file",
       loginusers(user_block("1", "First", nullptr) + user_block("2", "Second", nullptr)),
       "Second"},
      {"a marked block without a name takes the name before it",
       loginusers(user_block("1", "First", nullptr) + user_block("2", "", "1") +
                  user_block("3", "Third", "0")),
       "First"},
      {"a marked block before any name falls back to the last name",
       loginusers(user_block("1", "", "1") + user_block("2", "Second", "0")), "Second"},
      {"CRLF lines and a name with blanks",
       "\"users\"\r\n{\r\n\"1\"\r\n{\r\n\"PersonaName\" \"  Big Boss \"\r\n"
       "\"MostRecent\" \"1\"\r\n}\r\n}\r\n",
       "Big Boss"},
      {"the mark needs exactly 1",
       loginusers(user_block("1", "First", "01") + user_block("2", "Second", "0")), "Second"},
      {"key letter case counts", "\"personaname\" \"x\"\n", ""},
      {"a key without a value", "\"PersonaName\"\n}\n", ""},
      {"an empty name counts as none", "\"PersonaName\" \"Old\"\n\"PersonaName\" \"\"\n", ""},
      {"invalid UTF-8 replaced", "\"PersonaName\" \"a\xff\"\n", "a\xEF\xBF\xBD"},
      {"empty file", "", ""},
      {"not VDF", "\x01\x02garbage{{{", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(most_recent_persona_name(c.text), c.nick);
  }
}

TEST(SteamUser, ReadsTheProfileFromTheSteamFolder) {
  const std::string named = loginusers(user_block("1", "Gordon", "1"));
  const struct {
    const char* name;
    std::string loginusers;  // empty: no file
    // The bound is 512 * 1024 = 524288 bytes: a file of exactly that size gives no avatar, while
    // one of 10 KiB or of a single byte does.
    std::vector<std::pair<std::string, std::size_t>> cache;  // file names and sizes
    bool cache_subfolder;
    SteamProfile expected;
  } kCases[] = {
      {"name and avatar", named, {{"a.png", 10 * 1024}}, false, {"Gordon", true}},
      {"a file of exactly 512 KiB and a subfolder", named, {{"big.png", 524288}}, true,
       {"Gordon", false}},
      {"one more small file", named, {{"big.png", 524288}, {"small.png", 10 * 1024}}, true,
       {"Gordon", true}},
      {"no loginusers.vdf", "", {{"a.png", 1}}, false, {"", true}},
      {"loginusers.vdf over 512 KiB", named + std::string(524288, ' '), {{"a.png", 1}}, false,
       {"", true}},
      {"no cache", named, {}, false, {"Gordon", false}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder steam;
    if (!c.loginusers.empty()) write_file(steam.path() / "config/loginusers.vdf", c.loginusers);
    for (const auto& [file, size] : c.cache) {
      // These bytes are no image, yet small files count as an avatar: the content is not judged.
      write_file(steam.path() / "config/avatarcache" / file, std::string(size, 'x'));
    }
    if (c.cache_subfolder) fs::create_directories(steam.path() / "config/avatarcache/sub");
    const SteamProfile profile = read_steam_profile(steam.path());
    EXPECT_EQ(profile.nick, c.expected.nick);
    EXPECT_EQ(profile.avatar, c.expected.avatar);
  }
  // ordered_json keeps insertion order, so the dumped text can be compared whole. No Steam folder
  // gives an empty profile, not an error.
  EXPECT_EQ(nlohmann::ordered_json(read_steam_profile(std::nullopt)).dump(),
            R"({"nick":"","avatar":false})");
}

TEST(SteamUser, AFifoInPlaceOfAFileNeverBlocks) {
  TempFolder steam;
  fs::create_directories(steam.path() / "config/avatarcache");
  // Opening a FIFO for reading waits for a writer, and none comes here: a reader that opened it
  // plainly would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((steam.path() / "config/loginusers.vdf").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((steam.path() / "config/avatarcache/pipe").c_str(), 0600), 0);
  const SteamProfile profile = read_steam_profile(steam.path());
  EXPECT_EQ(profile.nick, "");
  EXPECT_FALSE(profile.avatar);
}

TEST(SteamUser, RunningMeansTheWindowsOrTheLinuxClient) {
  const auto process_list = [](const TempFolder& folder, const std::string& comm) {
    const fs::path proc = folder.path() / "proc";
    write_file(proc / "200" / "comm", comm + "\n");
    write_file(proc / "200" / "stat", "200 (" + comm + ") S 1 200 0");
    return proc;
  };
  // The whole name is compared without regard to letter case, so a longer name that merely starts
  // with "steam" does not count.
  const struct {
    const char* name;
    std::string comm;  // empty: no process list at all
    bool running;
  } kCases[] = {
      {"Steam.exe under Wine", "steam.EXE", true},
      {"the Linux client", "steam", true},
      {"a helper of Steam", "steamwebhelper", false},
      {"no list", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    // A process list that does not exist must read as not running.
    const fs::path proc = c.comm.empty() ? folder.path() / "missing" : process_list(folder, c.comm);
    EXPECT_EQ(is_steam_running(proc), c.running);
  }
}
