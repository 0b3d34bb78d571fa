/*
 * Checks how a client baseline (root folder, version data and file digests) is turned into one
 * JSON line, stored as a setting in the launcher database and read back for a given game folder. A
 * read has three outcomes: a baseline, an empty optional when the stored one belongs to another
 * folder, or an error when the text cannot be accepted. The last test follows the whole path, from
 * serializing through the setting to the installed client's version, branch and update time. Tests
 * that need a database open a new one in their own temporary folder.
 */
#include "core/game_folder/client_baseline.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/temp_folder.h"

namespace fs = std::filesystem;

TEST(SerializeClientBaseline, WritesOneCompactLineWithKeysInByteOrder) {
  ClientBaseline baseline;
  baseline.root = "/games/G \"x\"\\y";
  baseline.version = "1.2";
  // Byte order is decided at the eighth byte of the first two names: '.' is 0x2E and '/' is 0x2F,
  // so cstrike.exe goes before cstrike/config.cfg. The name starting with byte 0xD0 goes last.
  baseline.files = {{"cstrike/config.cfg", "e"}, {"cstrike.exe", "d"}, {"\xD0\x96/\x01", "f"}};
  const auto text = serialize_client_baseline(baseline);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text,
            R"({"root":"/games/G \"x\"\\y","version":"1.2","branch":null,"updatedAt":null,)"
            R"("files":{"cstrike.exe":"d","cstrike/config.cfg":"e",")"
            "\xD0\x96/\\u0001\":\"f\"}}");

  // Byte 0xFF cannot occur in UTF-8, so this root has no JSON text form and the whole baseline is
  // refused.
  baseline.root = "/games/\xFF";
  const auto refused = serialize_client_baseline(baseline);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Не удалось сохранить базовую версию клиента");
}

TEST(ReadClientBaseline, BelongsOnlyToItsOwnFolder) {
  const fs::path game = "/games/Client";
  const std::string files = R"("files":{"cstrike.exe":"d"})";
  const std::string unreadable = "Не удалось прочитать базовую версию клиента";
  const struct {
    const char* name;
    std::string stored;
    // False with an empty `error` means a successful read that yields no baseline, which differs
    // from a failed read.
    bool found;
    std::string error;
  } kCases[] = {
      {"own folder", R"({"root":"/games/Client","version":"1.2","branch":"stable",)"
                     R"("updatedAt":"1700000000",)" + files + "}",
       true, ""},
      {"trailing and doubled separators", R"({"root":"//games//Client/",)" + files + "}", true,
       ""},
      {"another case of a folder name", R"({"root":"/games/client",)" + files + "}", false, ""},
      {"another folder", R"({"root":"/games/Other",)" + files + "}", false, ""},
      {"white space and an extra member",
       " {\n\"root\" : \"/games/Client\", \"next\": [1], " + files + "}\t", true, ""},
      {"key repeated inside files", R"({"root":"/games/Client","files":{"a":"1","a":"2"}})", true,
       ""},
      {"empty text", "", false, unreadable},
      {"second object", R"({"root":"/games/Client",)" + files + "}{}", false, unreadable},
      {"no files", R"({"root":"/games/Client"})", false, unreadable},
      {"no root", "{" + files + "}", false, unreadable},
      {"root twice", R"({"root":"/x","root":"/games/Client",)" + files + "}", false, unreadable},
      {"files twice", R"({"root":"/games/Client",)" + files + "," + files + "}", false,
       unreadable},
      {"digest not a text", R"({"root":"/games/Client","files":{"a":1}})", false, unreadable},
      {"version a number", R"({"root":"/games/Client","version":1,)" + files + "}", false,
       unreadable},
  };
  // A repeated key is judged by its place: twice "a" inside `files` is accepted, while a second
  // `root` or `files` member makes the whole text unreadable.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    // `folder` is declared first, so `db` is destroyed before the folder that holds its file.
    auto db = open_database(folder.path() / "launcher.db");
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE(write_setting(*db, "official_client_baseline", c.stored));
    const auto baseline = read_client_baseline(*db, game);
    if (!c.error.empty()) {
      ASSERT_FALSE(baseline);
      EXPECT_EQ(baseline.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(baseline) << baseline.error().message;
    EXPECT_EQ(baseline->has_value(), c.found);
    EXPECT_EQ(read_setting(*db, "official_client_baseline").value(), c.stored)
        << "a baseline of another folder stays";
  }
}

TEST(ReadClientBaseline, RoundTripsAndFeedsTheInstalledClient) {
  TempFolder folder;
  auto db = open_database(folder.path() / "launcher.db");
  ASSERT_TRUE(db) << db.error().message;
  const fs::path game = folder.path() / "game";

  // Nothing has been stored yet, and that counts as a success with all three fields unset, not as
  // an error.
  const auto none = read_installed_client(*db, game);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->version || none->branch || none->updated_at);

  ClientBaseline written{game, "1.5.0-beta.1", "beta", "1700000000", {{"hl.exe", "ab"}}};
  ASSERT_TRUE(write_setting(*db, "official_client_baseline",
                            serialize_client_baseline(written).value()));
  const auto read = read_client_baseline(*db, game);
  // Two layers are checked: the read succeeded, and the optional inside it holds a baseline.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->files, written.files);
  const auto installed = read_installed_client(*db, game);
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->version, "1.5.0-beta.1");
  EXPECT_EQ(installed->branch, "beta");
  EXPECT_EQ(installed->updated_at, "1700000000");

  // A lone brace is cut-off JSON. The installed client must report it with the baseline reader's
  // own sentence, not pass it off as "nothing installed".
  ASSERT_TRUE(write_setting(*db, "official_client_baseline", "{"));
  const auto broken = read_installed_client(*db, game);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "Не удалось прочитать базовую версию клиента");
}
