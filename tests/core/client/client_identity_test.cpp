/*
 * Checks how read_client_identity gathers a nickname and password from two cfg files under a
 * folder's cstrike directory. A table writes small launcher.cfg and config.cfg texts and compares
 * the answer, while the other tests put something oversized, a directory or a FIFO in a file's
 * place. Each table case and each test starts from a fresh TempFolder, so no files carry over
 * between them.
 */
#include "core/client/client_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

}  // namespace

TEST(ClientIdentity, ReadsLauncherCfgFirstThenConfigCfg) {
  const struct {
    const char* name;
    std::optional<std::string> launcher;  // nothing: no file
    std::string config;
    // An empty string here and in password means that neither file gave a value, which is still a
    // successful read.
    std::string nick;
    std::string password;
  } kCases[] = {
      {"no launcher.cfg", std::nullopt, "name \"Cfg\"\nsetinfo _pw secret\n", "Cfg", "secret"},
      {"neither holds a value", "echo hi\n", "bind w +forward\n", "", ""},
      {"launcher.cfg wins", "name \"Launcher\"\r\n", "name \"Cfg\"\n", "Launcher", ""},
      {"empty quoted password falls through to the unquoted form",
       "setinfo \"_pw\" \"\"\nsetinfo _pw plain\n", "setinfo \"_pw\" \"cfg\"\n", "", "plain"},
      {"empty quoted password falls through to config.cfg", "setinfo \"_pw\" \"\"\n",
       "setinfo \"_pw\" \"cfg\"\n", "", "cfg"},
      {"a cvar that begins with the key is another one", "namex \"L-Nick\"\nsetinfo _pwx y\n",
       "name\t\"Cfg\"\n", "Cfg", ""},
      {"a quote may follow the key", "name\"Q\"\n", "", "Q", ""},
      {"all outer quotes go, inner ones stay", "  name \"\"a\"b\"\"  \n", "", "a\"b", ""},
      {"a line naming no value is passed over", "name \"\"\nname Second\n", "", "Second", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    if (c.launcher) write_file(folder.path() / "cstrike/launcher.cfg", *c.launcher);
    write_file(folder.path() / "cstrike/config.cfg", c.config);
    const auto identity = read_client_identity(folder.path());
    ASSERT_TRUE(identity) << identity.error().message;
    EXPECT_EQ(identity->nick, c.nick);
    EXPECT_EQ(identity->password, c.password);
  }
}

TEST(ClientIdentity, AnOversizedFileFailsTheReadAndAFolderReadsEmpty) {
  TempFolder folder;
  write_file(folder.path() / "cstrike/launcher.cfg", "name Launcher\nsetinfo _pw x\n");
  // launcher.cfg already gives both values, so the refusal shows that config.cfg is size-checked
  // even when nothing is needed from it. 262145 is 256 * 1024 + 1, one byte over the limit.
  write_file(folder.path() / "cstrike/config.cfg", std::string(262145, 'a'));
  const auto oversized = read_client_identity(folder.path());
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().message, "Конфиг клиента слишком большой");

  // Exactly 262144 bytes still passes, so the limit is inclusive.
  write_file(folder.path() / "cstrike/config.cfg", std::string(262144, 'a'));
  EXPECT_TRUE(read_client_identity(folder.path()));

  // The regular file has to go first, since create_directories cannot make a directory where a
  // file stands.
  fs::remove(folder.path() / "cstrike/launcher.cfg");
  fs::create_directories(folder.path() / "cstrike/launcher.cfg");
  write_file(folder.path() / "cstrike/config.cfg", "name Cfg\n");
  const auto identity = read_client_identity(folder.path());
  ASSERT_TRUE(identity);
  EXPECT_EQ(nlohmann::ordered_json(*identity).dump(), R"({"nick":"Cfg","password":""})");
}

TEST(ClientIdentity, AFifoInPlaceOfACfgReadsEmptyWithoutBlocking) {
  TempFolder folder;
  write_file(folder.path() / "cstrike/config.cfg", "name Cfg\n");
  // Opening a FIFO for reading normally waits for a writer, and none exists here, so a plain
  // blocking open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((folder.path() / "cstrike/launcher.cfg").c_str(), 0600), 0);
  const auto identity = read_client_identity(folder.path());
  ASSERT_TRUE(identity) << identity.error().message;
  EXPECT_EQ(identity->nick, "Cfg");
}
