/*
 * Checks which of two places a server command uses: the launcher's store or the shared list files
 * in the game folder. The tests put different or equal entries in both, call a command, then read
 * the file and the store to see which one changed. Calls made while the store is held separate the
 * two further: a command that needs the store answers that it is busy, while one that works on the
 * file answers normally. Addresses are brought to one form on the way in, but letter case is
 * treated differently in the file and in the store.
 */
#include "app/commands/saved_servers.h"

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "core/store/app_state.h"
#include "tests/app/commands/launcher_fixture.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr const char kFavoritesFile[] = "platform/config/OrvanixSharedFavorites.vdf";
constexpr const char kHistoryFile[] = "platform/config/OrvanixSharedHistory.vdf";
// Expected from a command that needs the store while the test holds it. Any other answer in that
// situation shows that the command did without the store.
constexpr const char kBusy[] = "База лаунчера занята";

// Builds a list file with a single server. It serves both as input and as the exact bytes expected
// after a command has written the file, so its tabs and line breaks must match the writer's
// layout.
std::string shared_file(std::string_view root_key, std::string_view address) {
  return "\"" + std::string(root_key) +
         "\"\n{\n\t\"version\"\t\"1\"\n\t\"servers\"\n\t{\n\t\t\"0\"\n\t\t{\n\t\t\t\"address\"\t\"" +
         std::string(address) + "\"\n\t\t}\n\t}\n}\n";
}

// The favourites file after its last entry is removed: the version and an empty "servers" section
// stay, and the file itself is not deleted.
const std::string kNoServers =
    "\"OrvanixFavorites\"\n{\n\t\"version\"\t\"1\"\n\t\"servers\"\n\t{\n\t}\n}\n";

// The launcher's state over a store of its own, and a game folder beside it.
struct ServersLauncher : Launcher {
  ServersLauncher() : Launcher("name player\n") {}

  void write(std::string_view relative, std::string_view bytes) const {
    write_file(game / relative, bytes);
  }
  std::string read(std::string_view relative) const { return read_file(game / relative); }
};

}  // namespace

// The store holds db.lan:1 and the file holds file.lan:2, so the address in an answer tells where
// it came from. The history file is filled as well, to show that the history list ignores it.
TEST(ServersCommand, FavouritesOfAGameFolderComeFromTheSharedFileWithoutTheStore) {
  ServersLauncher launcher;
  launcher.write(kFavoritesFile, shared_file("OrvanixFavorites", "file.lan:2"));
  launcher.write(kHistoryFile, shared_file("OrvanixHistory", "file.lan:3"));
  ASSERT_EQ(launcher.call("remember_server",
                          {{"listName", "favorite"}, {"address", "db.lan:1"}, {"label", "Mine"}}),
            R"({"id":1,"listName":"favorite","address":"db.lan:1","label":"Mine"})");
  // The shared file has no label for the entry, so the address stands in for it.
  const std::string kFromFile =
      R"([{"id":1,"listName":"favorite","address":"file.lan:2","label":"file.lan:2"}])";
  const std::string kFromStore =
      R"([{"id":1,"listName":"favorite","address":"db.lan:1","label":"Mine"}])";

  EXPECT_EQ(launcher.call_while_store_is_held(
                "servers", {{"listName", "favorite"}, {"path", launcher.game.string()}}),
            kFromFile);
  EXPECT_EQ(launcher.call_while_store_is_held("servers", {{"listName", "favorite"}}), kBusy);

  // A path made only of white space, including the wide space U+3000, counts as absent and leads
  // to the store. A path with a blank in front is not trimmed: it names another folder, which is
  // not found. List names are compared exactly, so "Favorite" is unknown even with a valid path.
  const struct {
    const char* name;
    Json arguments;
    std::string answer;
  } kCases[] = {
      {"path absent", {{"listName", "favorite"}}, kFromStore},
      {"path null", {{"listName", "favorite"}, {"path", nullptr}}, kFromStore},
      {"path empty", {{"listName", "favorite"}, {"path", ""}}, kFromStore},
      {"path of blanks", {{"listName", "favorite"}, {"path", " \t\u3000"}}, kFromStore},
      {"path with blanks around", {{"listName", "favorite"}, {"path", " " + launcher.game.string()}},
       "Папка игры не найдена"},
      {"history reads the store whatever the path",
       {{"listName", "history"}, {"path", launcher.game.string()}}, "[]"},
      {"unknown list", {{"listName", "Favorite"}, {"path", launcher.game.string()}},
       "Неизвестный список серверов"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launcher.call("servers", c.arguments), c.answer);
  }
}

// The path redirects only the favourites: the same path with the list "lan" still ends in the
// store. Forgetting goes to the file only when both the path and the address are given; otherwise
// the id picks a row in the store.
TEST(RememberAndForgetServer, AGameFolderSendsFavouritesToTheSharedFile) {
  ServersLauncher launcher;
  const std::string game = launcher.game.string();

  // The port "+01" is read as a number and written back as 1. The given label is dropped, and the
  // id is 0 because no row was made in the store.
  EXPECT_EQ(launcher.call_while_store_is_held(
                "remember_server",
                {{"listName", "favorite"}, {"address", "a.lan:+01"}, {"label", "Unused"},
                 {"path", game}}),
            R"({"id":0,"listName":"favorite","address":"a.lan:1","label":"a.lan:1"})");
  EXPECT_EQ(launcher.read(kFavoritesFile), shared_file("OrvanixFavorites", "a.lan:1"));
  EXPECT_EQ(launcher.call("remember_server",
                          {{"listName", "lan"}, {"address", "a.lan:1"}, {"label", "LAN"},
                           {"path", game}}),
            R"({"id":1,"listName":"lan","address":"a.lan:1","label":"LAN"})");
  // The store has no favourite, so the first call wrote to the file alone and did not keep a
  // second copy.
  EXPECT_EQ(launcher.call("servers", {{"listName", "favorite"}}), "[]");

  // With a game folder and an address the file loses it; the store's row with that id stays.
  EXPECT_EQ(launcher.call_while_store_is_held(
                "forget_server", {{"id", 1}, {"path", game}, {"address", "A.LAN:1"}}),
            "null");
  // The entry was written as a.lan:1 and removed as A.LAN:1, so the file is searched without
  // regard to letter case.
  EXPECT_EQ(launcher.read(kFavoritesFile), kNoServers);
  EXPECT_EQ(launcher.call("servers", {{"listName", "lan"}}),
            R"([{"id":1,"listName":"lan","address":"a.lan:1","label":"LAN"}])");

  // Either blank, the address or the path, is enough to send the call to the store, which shows as
  // the busy answer.
  for (const Json& arguments : {Json{{"id", 1}, {"path", game}, {"address", "  "}},
                                Json{{"id", 1}, {"path", " "}, {"address", "a.lan:1"}}}) {
    SCOPED_TRACE(arguments.dump());
    EXPECT_EQ(launcher.call_while_store_is_held("forget_server", arguments), kBusy);
  }
  // The same arguments with the store free: now row 1 is deleted, as the next call confirms.
  EXPECT_EQ(launcher.call("forget_server", {{"id", 1}, {"path", " "}, {"address", "a.lan:1"}}),
            "null");
  EXPECT_EQ(launcher.call("servers", {{"listName", "lan"}}), "[]");
  // An id that no row has is answered like a successful removal, so forgetting twice does no harm.
  EXPECT_EQ(launcher.call("forget_server", {{"id", -3}}), "null");
}

TEST(GameFavoriteCommands, AddListAndRemoveInTheSharedFile) {
  ServersLauncher launcher;
  const std::string game = launcher.game.string();
  // A new entry is answered with id 0, while the list below gives its first entry id 1. The id
  // from this answer therefore does not identify the entry; removal uses the address.
  EXPECT_EQ(launcher.call("add_game_favorite", {{"path", game}, {"address", "b.lan:2"}}),
            R"({"id":0,"listName":"favorite","address":"b.lan:2","label":"b.lan:2"})");
  EXPECT_EQ(launcher.call("list_game_favorites", {{"path", game}}),
            R"([{"id":1,"listName":"favorite","address":"b.lan:2","label":"b.lan:2"}])");
  EXPECT_EQ(launcher.call("remove_game_favorite", {{"path", game}, {"address", "B.lan:2"}}),
            "null");
  EXPECT_EQ(launcher.call("list_game_favorites", {{"path", game}}), "[]");

  launcher.write(kHistoryFile, shared_file("OrvanixHistory", "h.lan:5"));
  EXPECT_EQ(launcher.call("list_game_history", {{"path", game}}),
            R"([{"id":1,"listName":"history","address":"h.lan:5","label":"h.lan:5"}])");

  const std::string not_a_game = launcher.folder.path().string();
  for (const char* command : {"list_game_favorites", "list_game_history"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(launcher.call(command, {{"path", not_a_game}}),
              "В папке нет cstrike.exe и cstrike/config.cfg");
  }
  // Port 0 is refused even though it is a number.
  EXPECT_EQ(launcher.call("add_game_favorite", {{"path", game}, {"address", "b.lan:0"}}),
            "Некорректный порт мастер-сервера");
}

// The command removes from the file first and then from the store, so an error in the file leaves
// the store as it was. The test starts with the same address in both places.
TEST(RemoveGameHistoryCommand, TheFileFirstThenTheStore) {
  ServersLauncher launcher;
  const std::string game = launcher.game.string();
  const std::string kStored = R"([{"id":1,"listName":"history","address":"h.lan:5","label":"H"}])";
  launcher.write(kHistoryFile, shared_file("OrvanixHistory", "h.lan:5"));
  ASSERT_EQ(launcher.call("remember_server",
                          {{"listName", "history"}, {"address", "h.lan:5"}, {"label", "H"}}),
            R"({"id":1,"listName":"history","address":"h.lan:5","label":"H"})");

  // A file that cannot be read stops it before the store.
  launcher.write(kHistoryFile, "servers { 0 { address bad } }");
  EXPECT_EQ(launcher.call("remove_game_history", {{"path", game}, {"address", "h.lan:5"}}),
            "Адрес мастер-сервера должен быть host:port");
  EXPECT_EQ(launcher.call("servers", {{"listName", "history"}}), kStored);

  // A blank path leaves the file alone.
  launcher.write(kHistoryFile, shared_file("OrvanixHistory", "h.lan:5"));
  // The store compares exactly, so finding the row h.lan:5 from "h.lan:+5" shows that the address
  // is brought to its normal form before the lookup.
  EXPECT_EQ(launcher.call("remove_game_history", {{"path", " "}, {"address", "h.lan:+5"}}), "null");
  EXPECT_EQ(launcher.call("servers", {{"listName", "history"}}), "[]");
  EXPECT_EQ(launcher.read(kHistoryFile), shared_file("OrvanixHistory", "h.lan:5"));

  // The same server gets id 2 although row 1 is gone: ids of deleted rows are not given out again.
  ASSERT_EQ(launcher.call("remember_server",
                          {{"listName", "history"}, {"address", "h.lan:5"}, {"label", "H"}}),
            R"({"id":2,"listName":"history","address":"h.lan:5","label":"H"})");
  // One call, two outcomes: "H.lan:5" empties the file, which ignores letter case, but matches no
  // row in the store, and the answer is null all the same.
  EXPECT_EQ(launcher.call("remove_game_history", {{"path", game}, {"address", "H.lan:5"}}), "null");
  EXPECT_EQ(launcher.read(kHistoryFile),
            "\"OrvanixHistory\"\n{\n\t\"version\"\t\"1\"\n\t\"servers\"\n\t{\n\t}\n}\n");
  // The store compares exactly: another letter case is another host there.
  EXPECT_EQ(launcher.call("servers", {{"listName", "history"}}),
            R"([{"id":2,"listName":"history","address":"h.lan:5","label":"H"}])");

  // The address is checked even when the blank path means that no file is touched.
  EXPECT_EQ(launcher.call("remove_game_history", {{"path", ""}, {"address", "h.lan"}}),
            "Адрес мастер-сервера должен быть host:port");
}
