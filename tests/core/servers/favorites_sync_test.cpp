/*
 * Exercises the favourites and history server lists, which live as VDF text files under a game
 * folder. The tests climb from splitting text into tokens, through picking normalised addresses
 * out of the servers block, to the calls that find the file, read it, change the list and write it
 * back whole in one fixed layout. File tests set up a temporary game folder, make a call and
 * compare bytes or folder snapshots, because a refused change has to leave the disk as it was. The
 * final test passes written files to a separate parser run by node, so it needs that tool
 * installed.
 */
#include "core/servers/favorites_sync.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/process_start.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using Addresses = std::vector<std::string>;

constexpr const char kFavoritesFile[] = "platform/config/OrvanixSharedFavorites.vdf";
constexpr const char kHistoryFile[] = "platform/config/OrvanixSharedHistory.vdf";

// A game folder as resolve_game_folder accepts it; `root` is canonical, as the paths in the
// write errors are.
struct GameFolder {
  // Must stay declared before root: members are initialised in declaration order, and root is
  // computed from temp.
  TempFolder temp;
  fs::path root = fs::canonical(temp.path());

  GameFolder() {
    make_game_folder(root, "name player\n");
  }

  std::string path() const { return root.string(); }
  // An absolute path given here would replace root altogether, so callers pass paths relative to
  // the game folder.
  fs::path file(std::string_view relative) const { return root / relative; }
  void write(std::string_view relative, std::string_view bytes) const {
    write_file(file(relative), bytes);
  }
  std::string read(std::string_view relative) const { return read_file(file(relative)); }

  // Compared before and after a refused write. Because it covers the folder and not one file, a
  // leftover temporary file shows up as a difference too.
  std::map<std::string, std::string> config_folder() const {
    return snapshot_tree(root / "platform" / "config");
  }
};

// The launcher's layout for these addresses under the favourites' root key.
std::string favorites_layout(const Addresses& addresses) {
  // Addresses go in without escaping, so this helper suits texts with no quote or backslash.
  // Entries are numbered from 0, and an empty list still gives a servers block with nothing
  // between its braces.
  std::string text = "\"OrvanixFavorites\"\n{\n\t\"version\"\t\"1\"\n\t\"servers\"\n\t{\n";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    text += "\t\t\"" + std::to_string(i) + "\"\n\t\t{\n\t\t\t\"address\"\t\"" + addresses[i] +
            "\"\n\t\t}\n";
  }
  return text + "\t}\n}\n";
}

Addresses addresses_of(const std::vector<ServerEntry>& entries) {
  Addresses addresses;
  for (const ServerEntry& entry : entries) addresses.push_back(entry.address);
  return addresses;
}

// A function that returns a value cannot use ASSERT_TRUE, so a failed read is recorded with
// EXPECT_TRUE and answered with an empty list, which keeps the caller from dereferencing an error.
Addresses listed_favorites(const GameFolder& game) {
  auto entries = read_favorite_entries(fs::path(), game.path());
  EXPECT_TRUE(entries) << (entries ? "" : entries.error().message);
  return entries ? addresses_of(*entries) : Addresses{};
}


}  // namespace

TEST(SplitVdfTokens, ReadsTheClientsTextTolerantly) {
  // Quoting leaves no trace in the result: a quoted brace and a bare one give the same token. It
  // does matter for invalid bytes: E9 inside quotes is taken as Latin-1 and becomes C3 A9, while
  // in a bare token it turns into the replacement character EF BF BD.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> tokens;
  } kCases[] = {
      {"quoted, bare and braces", "\"Root\"\n{\n\tkey value\n}", {"Root", "{", "key", "value", "}"}},
      {"backslash takes the next byte", R"("a\"b\\c\d")", {"a\"b\\cd"}},
      {"backslash as the last byte stays", "\"ab\\", {"ab\\"}},
      {"unclosed quote runs to the end", "\"ab cd\n{", {"ab cd\n{"}},
      {"empty quoted token", "\"\" x", {"", "x"}},
      {"quoted brace", "\"{\" \"}\"", {"{", "}"}},
      {"comment to the line end", "a // b \"c\n d", {"a", "d"}},
      {"comment to the text end", "a //b", {"a"}},
      {"slashes inside a bare token", "a//b /c", {"a//b", "/c"}},
      {"bare token ends at quote and brace", "ab\"cd\"e{f}", {"ab", "cd", "e", "{", "f", "}"}},
      {"form feed and carriage return are blanks", "a\f\r\nb", {"a", "b"}},
      {"vertical tab is not a blank", "a\vb", {"a\vb"}},
      {"quoted byte E9 is Latin-1", "\"caf\xE9\"", {"caf\xC3\xA9"}},
      {"quoted UTF-8 stays", "\"Сервер №1\"", {"Сервер №1"}},
      {"bare invalid UTF-8 is replaced", "a\xE9z", {"a\xEF\xBF\xBDz"}},
      {"nothing but blanks and comments", " \t// only\n", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The splitter has no error result. An unclosed quote simply yields one long token here, and
    // refusing such a text is left to the calls that read the files.
    EXPECT_EQ(split_vdf_tokens(c.text), c.tokens);
  }
}

TEST(ParseSharedServerVdf, FindsTheAddressesOfTheServersBlock) {
  // An address counts when it sits at least one block deeper than servers: "servers { address ..."
  // is skipped, "0 { more { address ..." is taken. Scanning stops at the brace that closes
  // servers, so b.lan:2 under "other" is not listed. The servers key matches in any letter case,
  // the address key does not.
  const struct {
    const char* name;
    std::string text;
    // Addresses come out normalised, with the host's letter case kept. "Play.lan:+027015" becomes
    // "Play.lan:27015"; "play.LAN:27015" then equals it when case is ignored and is dropped, so
    // the first spelling wins.
    Addresses addresses;
    // One bad address fails the whole text instead of being skipped. The token after address is
    // taken as its value whatever it is, so in "address }" the value is "}", which has no port and
    // gives the host:port error. With no token after address there is no entry and no error.
    std::string error;  // empty: the text reads
  } kCases[] = {
      {"the launcher's layout", favorites_layout({"10.0.0.1:27015", "play.lan:27016"}),
       {"10.0.0.1:27015", "play.lan:27016"}, ""},
      {"empty text", "", {}, ""},
      {"root key without servers", "\"OrvanixFavorites\"\n{\n\t\"version\"\t\"1\"\n}\n", {}, ""},
      {"servers key in capitals", "\"SERVERS\" { \"0\" { \"address\" \"a.lan:1\" } }",
       {"a.lan:1"}, ""},
      {"Address with a capital is another key", "servers { 0 { Address a.lan:1 } }", {}, ""},
      {"addresses directly in the block are not entries",
       "servers { address a.lan:1 0 { address b.lan:2 } }", {"b.lan:2"}, ""},
      {"deeper entries count", "servers { 0 { more { address a.lan:1 } } }", {"a.lan:1"}, ""},
      {"servers without a block is passed over",
       "servers x servers { 0 { address a.lan:1 } }", {"a.lan:1"}, ""},
      {"the block ends at its brace",
       "servers { 0 { address a.lan:1 } } other { 0 { address b.lan:2 } }", {"a.lan:1"}, ""},
      {"root and version are not looked at",
       "\"Other\" { \"version\" \"9\" servers { 0 { address a.lan:1 } } }", {"a.lan:1"}, ""},
      {"addresses normalised, repeats in any case dropped",
       "servers { 0 { address Play.lan:+027015 } 1 { address play.LAN:27015 } 2 { address "
       "b.lan:2 } }",
       {"Play.lan:27015", "b.lan:2"}, ""},
      {"an escaped key", R"(servers { 0 { "addr\ess" "a.lan:1" } })", {"a.lan:1"}, ""},
      {"a commented-out entry",
       "servers { 0 { // address bad\n address a.lan:1 } }", {"a.lan:1"}, ""},
      {"address as the last token", "servers { 0 { address", {}, ""},
      {"one bad address fails all",
       "servers { 0 { address a.lan:1 } 1 { address a.lan } }", {},
       "Адрес мастер-сервера должен быть host:port"},
      {"a blank in the value", "servers { 0 { address \" a.lan:1\" } }", {},
       "Некорректный адрес мастер-сервера"},
      {"the brace after address is its value", "servers { 0 { address } }", {},
       "Адрес мастер-сервера должен быть host:port"},
      {"port out of range", "servers { 0 { address a.lan:65536 } }", {},
       "Некорректный порт мастер-сервера"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_shared_server_vdf(c.text);
    if (c.error.empty()) {
      // ASSERT leaves the whole test, so a failed result is never dereferenced below; later rows
      // do not run in that case.
      ASSERT_TRUE(parsed) << parsed.error().message;
      EXPECT_EQ(*parsed, c.addresses);
    } else {
      expect_error(parsed, c.error);
    }
  }
}

TEST(WriteSharedServerVdf, WritesTheFixedLayout) {
  GameFolder game;
  // The folder platform/config does not exist yet, so the call has to create it. The expected text
  // is spelled out in full here and not taken from favorites_layout, which pins down the layout
  // that helper repeats elsewhere.
  ASSERT_TRUE(write_shared_server_vdf(game.root, game.file(kFavoritesFile), "OrvanixFavorites",
                                      {"10.0.0.1:27015", "Play.lan:27016"}));
  EXPECT_EQ(game.read(kFavoritesFile),
            "\"OrvanixFavorites\"\n"
            "{\n"
            "\t\"version\"\t\"1\"\n"
            "\t\"servers\"\n"
            "\t{\n"
            "\t\t\"0\"\n"
            "\t\t{\n"
            "\t\t\t\"address\"\t\"10.0.0.1:27015\"\n"
            "\t\t}\n"
            "\t\t\"1\"\n"
            "\t\t{\n"
            "\t\t\t\"address\"\t\"Play.lan:27016\"\n"
            "\t\t}\n"
            "\t}\n"
            "}\n");

  // The root key comes from the caller, and an empty list still writes the version and an empty
  // servers block.
  ASSERT_TRUE(write_shared_server_vdf(game.root, game.file(kHistoryFile), "OrvanixHistory", {}));
  EXPECT_EQ(game.read(kHistoryFile),
            "\"OrvanixHistory\"\n{\n\t\"version\"\t\"1\"\n\t\"servers\"\n\t{\n\t}\n}\n");
}

TEST(WriteSharedServerVdf, AwkwardTextsReadBackTheSame) {
  GameFolder game;
  // The text ends in a backslash. Written without escaping, that backslash would take the closing
  // quote with it and the key would run on into the rest of the file.
  const std::string root = "Корень \"x\" \\y\\";
  // The writer accepts these although none is a host:port, so checking addresses is up to its
  // callers. For the same reason the result is compared as tokens and not through
  // parse_shared_server_vdf, which would reject them.
  const Addresses texts = {"quote\"inside", "back\\slash", "ends in a backslash\\", "\\\"",
                           "Сервер Привет", "", "//not a comment", "two  blanks\t"};
  ASSERT_TRUE(write_shared_server_vdf(game.root, game.file(kFavoritesFile), root, texts));

  // Six tokens open the file, each text adds five and two braces close it: 6 + 8 * 5 + 2 = 48 for
  // the eight texts. The empty text has to survive as an empty token, or the tokens after it would
  // shift.
  std::vector<std::string> expected = {root, "{", "version", "1", "servers", "{"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    expected.insert(expected.end(), {std::to_string(i), "{", "address", texts[i], "}"});
  }
  expected.insert(expected.end(), {"}", "}"});
  EXPECT_EQ(split_vdf_tokens(game.read(kFavoritesFile)), expected);
}

TEST(ReadFavoriteEntries, NumbersTheFilesAddressesFromOne) {
  GameFolder game;
  game.write(kFavoritesFile, favorites_layout({"10.0.0.1:27015", "play.lan:27016"}));
  // Uses bare keys and no version, unlike the launcher's layout, and still reads. Its entry gets
  // id 1 again below because the two lists are numbered separately.
  game.write(kHistoryFile, "\"OrvanixHistory\" { servers { 0 { address h.lan:5 } } }");

  const auto favorites = read_favorite_entries(fs::path(), game.path());
  ASSERT_TRUE(favorites);
  ASSERT_EQ(favorites->size(), 2u);
  // ordered_json keeps the fields in the order they were added, so the dump checks their order as
  // well as their values.
  const nlohmann::ordered_json answer = *favorites;
  EXPECT_EQ(answer.dump(),
            R"([{"id":1,"listName":"favorite","address":"10.0.0.1:27015","label":"10.0.0.1:27015"},)"
            R"({"id":2,"listName":"favorite","address":"play.lan:27016","label":"play.lan:27016"}])");

  const auto history = read_history_entries(fs::path(), game.path());
  ASSERT_TRUE(history);
  const nlohmann::ordered_json history_answer = *history;
  EXPECT_EQ(history_answer.dump(),
            R"([{"id":1,"listName":"history","address":"h.lan:5","label":"h.lan:5"}])");
}

TEST(ReadFavoriteEntries, WhatIsNoFileListsNothingAndUnreadableFilesFail) {
  const std::string kFavoritesUnreadable = "Не удалось прочитать общее избранное";
  // Rows with an empty error treat the path as holding no list yet. The others refuse. A quoted E9
  // byte would pass split_vdf_tokens as Latin-1, yet as part of a file it is refused because the
  // file is not UTF-8.
  const struct {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; what they need comes
    // through the GameFolder argument.
    void (*prepare)(const GameFolder&);
    std::string error;  // empty: lists nothing
  } kCases[] = {
      {"no file", [](const GameFolder&) {}, ""},
      {"a folder in its place",
       [](const GameFolder& g) { fs::create_directories(g.file(kFavoritesFile)); }, ""},
      {"a link that leads nowhere",
       [](const GameFolder& g) {
         // create_symlink does not make missing parent folders, so they have to exist first.
         fs::create_directories(g.file("platform/config"));
         fs::create_symlink(g.file("missing.vdf"), g.file(kFavoritesFile));
       },
       ""},
      {"not UTF-8",
       [](const GameFolder& g) { g.write(kFavoritesFile, "servers { 0 { address \"\xE9\" } }"); },
       kFavoritesUnreadable},
      {"over 1 MiB",
       [](const GameFolder& g) { g.write(kFavoritesFile, std::string(1048577, ' ')); },
       kFavoritesUnreadable},
      {"two spellings of the file",
       [](const GameFolder& g) {
         g.write(kFavoritesFile, favorites_layout({"a.lan:1"}));
         // On a case-sensitive file system this is a second file. A lookup that ignores letter
         // case then finds two matches and refuses instead of picking one.
         g.write("platform/config/orvanixsharedfavorites.vdf", favorites_layout({"b.lan:1"}));
       },
       "Некорректный путь"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so that what one row prepares cannot affect the next.
    GameFolder game;
    c.prepare(game);
    const auto entries = read_favorite_entries(fs::path(), game.path());
    if (c.error.empty()) {
      ASSERT_TRUE(entries) << entries.error().message;
      EXPECT_TRUE(entries->empty());
    } else {
      expect_error(entries, c.error);
    }
  }

  GameFolder game;
  // 1048577 is 1024 * 1024 + 1, one byte over 1 MiB. Blanks alone would parse as an empty list, so
  // the error can come from the size and not from the contents.
  game.write(kHistoryFile, std::string(1048577, ' '));
  expect_error(read_history_entries(fs::path(), game.path()), "Не удалось прочитать общую историю");
}

TEST(ReadFavoriteEntries, FindsTheFileInAnyLetterCase) {
  GameFolder game;
  game.write("Platform/CONFIG/orvanixsharedfavorites.VDF", favorites_layout({"a.lan:1"}));
  EXPECT_EQ(listed_favorites(game), Addresses{"a.lan:1"});

  // The write has to go to the file the lookup found, whatever its spelling.
  ASSERT_TRUE(add_shared_favorite(fs::path(), game.path(), "b.lan:2"));
  EXPECT_EQ(game.read("Platform/CONFIG/orvanixsharedfavorites.VDF"),
            favorites_layout({"a.lan:1", "b.lan:2"}));
  // Writing to the constant's own spelling would have left a second folder tree beside the first
  // on a case-sensitive file system.
  EXPECT_FALSE(fs::exists(game.file("platform")));
}

TEST(SharedFavorites, RefusesWhatIsNotAGameFolder) {
  TempFolder empty;
  const std::string kNoLayout = "В папке нет cstrike.exe и cstrike/config.cfg";
  // The favourites and history calls that take the folder as text check it before touching the
  // lists. A folder that exists but lacks the game files and a folder that does not exist give
  // different messages.
  expect_error(read_favorite_entries(fs::path(), empty.path().string()), kNoLayout);
  expect_error(read_history_entries(fs::path(), empty.path().string()), kNoLayout);
  expect_error(add_shared_favorite(fs::path(), empty.path().string(), "a.lan:1"), kNoLayout);
  expect_error(remove_shared_favorite(fs::path(), empty.path().string(), "a.lan:1"), kNoLayout);
  expect_error(remove_shared_history(fs::path(), empty.path().string(), "a.lan:1"), kNoLayout);
  expect_error(read_favorite_entries(fs::path(), (empty.path() / "missing").string()),
               "Папка игры не найдена");
  // The refused add and remove calls must not have created platform/config on the way.
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

TEST(AddSharedFavorite, AppendsOnceAndAnswersTheEntryWithIdZero) {
  GameFolder game;
  const auto added = add_shared_favorite(fs::path(), game.path(), "Play.lan:+027015");
  ASSERT_TRUE(added) << added.error().message;
  const nlohmann::ordered_json answer = *added;
  // Id 0 marks an entry answered by an add; listed entries are numbered from 1, so the two cannot
  // be mixed up. The address is the normalised one, which is also what goes into the file.
  EXPECT_EQ(answer.dump(),
            R"({"id":0,"listName":"favorite","address":"Play.lan:27015","label":"Play.lan:27015"})");
  ASSERT_TRUE(add_shared_favorite(fs::path(), game.path(), "10.0.0.1:27015"));
  EXPECT_EQ(game.read(kFavoritesFile), favorites_layout({"Play.lan:27015", "10.0.0.1:27015"}));

  // Already there in another letter case: the client's own text stays as it is.
  const std::string client_text =
      "// the client's\n\"OrvanixFavorites\" { \"servers\" { \"0\" { \"address\" \"A.lan:1\" } } "
      "\"extra\" \"1\" }";
  // This text holds a comment and an extra key that a rewrite would lose, so finding the same
  // bytes afterwards shows that nothing was written.
  game.write(kFavoritesFile, client_text);
  const auto again = add_shared_favorite(fs::path(), game.path(), "a.LAN:1");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, 0);
  // The answer carries the caller's spelling, not the "A.lan:1" that the file keeps.
  EXPECT_EQ(again->address, "a.LAN:1");
  EXPECT_EQ(game.read(kFavoritesFile), client_text);
}

TEST(SharedFavorites, ABadAddressGivenOrInTheFileChangesNothing) {
  GameFolder game;
  // The first entry is fine and the second has a port that is not a number. Removing a.lan:1 still
  // fails, because the whole file has to parse before the list is changed.
  const std::string kBadFile = "servers { 0 { address a.lan:1 } 1 { address \"a.lan:x\" } }";
  game.write(kFavoritesFile, kBadFile);
  const std::string kBadPort = "Некорректный порт мастер-сервера";
  expect_error(read_favorite_entries(fs::path(), game.path()), kBadPort);
  expect_error(add_shared_favorite(fs::path(), game.path(), "b.lan:2"), kBadPort);
  expect_error(remove_shared_favorite(fs::path(), game.path(), "a.lan:1"), kBadPort);
  EXPECT_EQ(game.read(kFavoritesFile), kBadFile);

  // Now the file is good and the given address is bad: "b.lan" lacks a port and "a..lan" has an
  // empty part between its dots.
  game.write(kFavoritesFile, favorites_layout({"a.lan:1"}));
  expect_error(add_shared_favorite(fs::path(), game.path(), "b.lan"),
               "Адрес мастер-сервера должен быть host:port");
  expect_error(remove_shared_favorite(fs::path(), game.path(), "a..lan:1"), "Некорректный адрес мастер-сервера");
  EXPECT_EQ(game.read(kFavoritesFile), favorites_layout({"a.lan:1"}));
}

// Part of a file listed and then written back would drop the rest of the player's servers.
TEST(SharedFavorites, AFileNotReadToItsEndIsRefusedAndLeftAsItIs) {
  Addresses hundred_and_one;
  for (int i = 1; i <= 101; ++i) hundred_and_one.push_back("s" + std::to_string(i) + ".lan:1");
  const std::string whole = favorites_layout(hundred_and_one);
  // Entries count from 0, so this is the start of the 51st of 101 entries, with 50 whole ones
  // before it.
  const std::size_t middle = whole.find("\t\t\"50\"");
  // Each text breaks at entry 50 in its own way. The stray brace closes the servers block early,
  // so a reader that stopped there would see 50 addresses, and adding one would write 51 back in
  // place of 102. The extra quote makes the number of quotes odd, so the last one opens a token
  // that is never closed.
  const struct {
    const char* name;
    std::string text;
  } kCases[] = {
      {"a stray closing brace in the middle", std::string(whole).insert(middle, "\t}\n")},
      {"an opening brace too many", std::string(whole).insert(middle, "\t{\n")},
      {"cut short", whole.substr(0, middle)},
      {"a quote left open", std::string(whole).insert(middle, "\"")},
  };
  const std::string kUnreadable = "Не удалось прочитать общее избранное";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    GameFolder game;
    game.write(kFavoritesFile, c.text);
    // parse_shared_server_vdf itself accepts a text that stops right after "address" with its
    // braces still open, so the check for a complete text belongs to reading the file.
    expect_error(read_favorite_entries(fs::path(), game.path()), kUnreadable);
    expect_error(add_shared_favorite(fs::path(), game.path(), "new.lan:1"), kUnreadable);
    expect_error(remove_shared_favorite(fs::path(), game.path(), "s1.lan:1"), kUnreadable);
    EXPECT_EQ(game.read(kFavoritesFile), c.text);
  }

  GameFolder game;
  // Three braces open and four close. The servers block is complete before the extra one, and the
  // file is refused all the same.
  game.write(kHistoryFile, "\"OrvanixHistory\" { servers { 0 { address h.lan:5 } } } }");
  expect_error(add_shared_history(game.root, "new.lan:1"), "Не удалось прочитать общую историю");
}

TEST(RemoveSharedFavorite, DropsEverySpellingAndRewritesInTheLaunchersLayout) {
  GameFolder game;
  game.write(kFavoritesFile,
             "// the client's\n\"OrvanixFavorites\" { \"version\" \"1\" \"servers\" { "
             "\"0\" { \"address\" \"A.lan:1\" \"note\" \"x\" } \"1\" { \"address\" \"b.lan:2\" } } }");
  // "a.LAN:+1" is normalised to "a.LAN:1" and then matches "A.lan:1" without regard to case. The
  // rewrite drops the comment and the note, and b.lan:2 moves from number 1 to 0.
  ASSERT_TRUE(remove_shared_favorite(fs::path(), game.path(), "a.LAN:+1"));
  EXPECT_EQ(game.read(kFavoritesFile), favorites_layout({"b.lan:2"}));

  game.write(kFavoritesFile, "// kept?\nservers { 0 { address b.lan:2 } }");
  // Removing an address that is not listed succeeds and still rewrites the file in the launcher's
  // layout. Adding one that is already listed, by contrast, leaves the file untouched.
  ASSERT_TRUE(remove_shared_favorite(fs::path(), game.path(), "c.lan:3"));
  EXPECT_EQ(game.read(kFavoritesFile), favorites_layout({"b.lan:2"}));
}

TEST(SharedHistory, AddsOnceAndRemovesWithItsOwnRootKey) {
  GameFolder game;
  // Takes the folder as a path and answers the normalised address itself, not an entry as
  // add_shared_favorite does.
  const auto first = add_shared_history(game.root, "h.lan:+05");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, "h.lan:5");
  // The same server in another letter case: the call succeeds, but the list keeps the single
  // "h.lan:5" at number 0.
  ASSERT_TRUE(add_shared_history(game.root, "H.LAN:5"));
  ASSERT_TRUE(add_shared_history(game.root, "10.0.0.1:27015"));
  const std::string two =
      "\"OrvanixHistory\"\n{\n\t\"version\"\t\"1\"\n\t\"servers\"\n\t{\n"
      "\t\t\"0\"\n\t\t{\n\t\t\t\"address\"\t\"h.lan:5\"\n\t\t}\n"
      "\t\t\"1\"\n\t\t{\n\t\t\t\"address\"\t\"10.0.0.1:27015\"\n\t\t}\n\t}\n}\n";
  EXPECT_EQ(game.read(kHistoryFile), two);
  // Port 0 is refused just as 65536 is in the parser's cases, while port 1 is accepted throughout
  // these tests.
  expect_error(add_shared_history(game.root, "h.lan:0"), "Некорректный порт мастер-сервера");
  EXPECT_FALSE(fs::exists(game.file(kFavoritesFile)));

  ASSERT_TRUE(remove_shared_history(fs::path(), game.path(), "H.lan:5"));
  const auto history = read_history_entries(fs::path(), game.path());
  ASSERT_TRUE(history);
  EXPECT_EQ(addresses_of(*history), Addresses{"10.0.0.1:27015"});
}

TEST(SharedFavorites, AFailedReplaceLeavesTheOldFileInPlace) {
  const std::string old_list = favorites_layout({"a.lan:1", "b.lan:2", "c.lan:3"});
  const std::string kWriteFailed = "Не удалось записать общее избранное";

  {
    SCOPED_TRACE("the new file does not fit on the disk");
    GameFolder game;
    game.write(kFavoritesFile, old_list);
    const auto before = game.config_folder();
    {
      // The limit equals the size of the old list, so the new text with a fourth entry cannot fit.
      // The inner block ends the limit's lifetime before the folder is compared.
      const FileSizeLimit limit(old_list.size());
      expect_error(add_shared_favorite(fs::path(), game.path(), "d.lan:4"), kWriteFailed);
    }
    // Equality here means the old bytes survived and no partly written file was left beside them.
    EXPECT_EQ(game.config_folder(), before);
  }
  {
    SCOPED_TRACE("a link in place of the file");
    GameFolder game;
    game.write("platform/config/kept.vdf", old_list);
    // The target is relative, so it resolves against the link's own folder, platform/config.
    fs::create_symlink("kept.vdf", game.file(kFavoritesFile));
    const auto before = game.config_folder();
    // Reading follows the link, while both changes below refuse it, so neither the link nor
    // kept.vdf is altered.
    EXPECT_EQ(listed_favorites(game), (Addresses{"a.lan:1", "b.lan:2", "c.lan:3"}));
    expect_error(add_shared_favorite(fs::path(), game.path(), "d.lan:4"),
                 "Символическая ссылка игры не изменена");
    expect_error(remove_shared_favorite(fs::path(), game.path(), "a.lan:1"),
                 "Символическая ссылка игры не изменена");
    EXPECT_EQ(game.config_folder(), before);
  }
  {
    SCOPED_TRACE("a folder in place of the file");
    GameFolder game;
    // Puts a folder with a file inside where the list belongs. Reading treats that as an empty
    // list, so the add gets as far as the write and fails there.
    game.write(std::string(kFavoritesFile) + "/inside.txt", "kept");
    const auto before = game.config_folder();
    expect_error(add_shared_favorite(fs::path(), game.path(), "d.lan:4"), kWriteFailed);
    EXPECT_EQ(game.config_folder(), before);
    EXPECT_EQ(game.read(std::string(kFavoritesFile) + "/inside.txt"), "kept");
  }
  {
    SCOPED_TRACE("a file where platform/config should be created");
    GameFolder game;
    // With a plain file named platform, the folder platform/config cannot be created below it, and
    // both lists report the same error.
    game.write("platform", "kept");
    expect_error(add_shared_favorite(fs::path(), game.path(), "d.lan:4"), "Не удалось создать platform/config");
    expect_error(add_shared_history(game.root, "d.lan:4"), "Не удалось создать platform/config");
    EXPECT_EQ(game.read("platform"), "kept");
  }
}

TEST(SharedFavorites, NoLinkLeadsTheWriteOutOfTheGameFolder) {
  // Another game folder elsewhere holds a cstrike.exe of its own: a link into it must not make it
  // the folder the write is checked against.
  const struct {
    const char* name;
    const char* link;
    // When set, the folder outside passes as a game folder too, so a search upwards from the
    // link's target would find a valid game there.
    bool outside_is_a_game;
  } kCases[] = {
      {"platform/config leads elsewhere", "platform/config", false},
      {"platform/config leads into another game", "platform/config", true},
      {"platform leads into another game", "platform", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    GameFolder game;
    TempFolder outside;
    if (c.outside_is_a_game) make_game_folder(outside.path(), "");
    const auto before = snapshot_tree(outside.path());
    // For "platform/config" this creates platform; for "platform" the parent is the game folder
    // itself and nothing needs creating.
    fs::create_directories(game.file(c.link).parent_path());
    fs::create_symlink(outside.path(), game.file(c.link));
    expect_error(add_shared_favorite(fs::path(), game.path(), "a.lan:1"),
                 "Запись за пределы папки игры запрещена");
    expect_error(add_shared_history(game.root, "a.lan:1"),
                 "Запись за пределы папки игры запрещена");
    expect_error(remove_shared_favorite(fs::path(), game.path(), "a.lan:1"),
                 "Запись за пределы папки игры запрещена");
    // Catches new files and folders outside as well as changed ones, so the check has to come
    // before anything is created through the link.
    EXPECT_EQ(snapshot_tree(outside.path()), before);
  }

  // A link that stays inside the game folder is followed.
  GameFolder game;
  fs::create_directories(game.file("shared/config"));
  // Here the link is a folder on the way and its target lies inside the game folder, so the write
  // goes through it to shared/config. A link in place of the list file itself is refused even when
  // its target is inside.
  fs::create_symlink(game.file("shared"), game.file("platform"));
  ASSERT_TRUE(add_shared_favorite(fs::path(), game.path(), "a.lan:1"));
  EXPECT_EQ(game.read("shared/config/OrvanixSharedFavorites.vdf"), favorites_layout({"a.lan:1"}));
}

namespace {

// What an independent KeyValues parser from npm (tests/server_lists_vdf_check) reads from a
// file, as JSON. Its folder's packages come from `npm ci`, which scripts/setup runs.
nlohmann::ordered_json read_with_npm_parser(const fs::path& file) {
  const fs::path checker = fs::path(ORVANIX_SOURCE_DIR) / "tests/server_lists_vdf_check";
  const fs::path output = file.parent_path() / (file.filename().string() + ".json");
  // Going through env has node looked up on PATH, so its install location does not matter. The
  // parser's answer goes to a file beside the input, such as check-0.vdf.json.
  auto started = start_program("/usr/bin/env", checker,
                               {"node", "read_vdf.mjs", file.string(), output.string()});
  auto* child = std::get_if<ChildProcess>(&started);
  if (child == nullptr) {
    ADD_FAILURE() << "node did not start";
    // Becomes a JSON null, which equals no expected tree, so the caller's comparison fails as
    // well.
    return nullptr;
  }
  const auto exit_code = child->wait_for_exit(std::chrono::seconds(30));
  // No exit code means the 30 seconds ran out. The child is killed so it does not outlive the
  // test, and value_or(-1) turns the timeout into a failure below.
  if (!exit_code) ::kill(child->pid(), SIGKILL);
  EXPECT_EQ(exit_code.value_or(-1), 0) << "is node on PATH, and npm ci done in " << checker;
  // The last argument turns exceptions off: text that is not JSON gives a discarded value, and the
  // comparison in the test fails instead of throwing.
  return nlohmann::ordered_json::parse(read_file(output), nullptr, false);
}

nlohmann::ordered_json expected_tree(const std::string& root, const Addresses& addresses) {
  // Made an object explicitly, because a default json value is null and would not match the empty
  // servers block of an empty list.
  nlohmann::ordered_json servers = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    // Keys stay in insertion order, so "10" and "11" follow "9" and not "1". The comparison of
    // ordered_json values depends on that order.
    servers[std::to_string(i)] = {{"address", addresses[i]}};
  }
  // The json library turns a braced list of pairs that start with a string into an object, so this
  // builds the root key holding version and servers.
  return {{root, {{"version", "1"}, {"servers", servers}}}};
}

}  // namespace

TEST(SharedFilesNpmCheck, AnIndependentParserReadsTheSameEntries) {
  GameFolder game;
  Addresses history;
  // Twelve entries reach the two-digit keys "10" and "11", where sorting keys as text would give a
  // different order from counting.
  for (int i = 0; i < 12; ++i) history.push_back("10.0.0." + std::to_string(i) + ":27015");
  const struct {
    const char* name;
    std::string root;
    Addresses addresses;
    std::string read_root;  // the root key as that parser gives it
  } kCases[] = {
      {"favourites", "OrvanixFavorites", {"Play.lan:27015", "10.0.0.1:27016", "a-b.c.lan:1"},
       "OrvanixFavorites"},
      {"empty list", "OrvanixFavorites", {}, "OrvanixFavorites"},
      {"twelve entries keep their order", "OrvanixHistory", history, "OrvanixHistory"},
      {"Cyrillic root key", "Избранное", {"a.lan:1"}, "Избранное"},
      // That parser keeps escapes as written; what matters is that it sees the same structure.
      {"escaped root key", "a \"quoted\" \\ key", {"a.lan:1"}, "a \\\"quoted\\\" \\\\ key"},
  };
  int number = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A separate file name for each row also gives a separate output file, so an earlier answer
    // cannot be read by mistake.
    const fs::path file = game.file("platform/config/check-" + std::to_string(number++) + ".vdf");
    ASSERT_TRUE(write_shared_server_vdf(game.root, file, c.root, c.addresses));
    EXPECT_EQ(read_with_npm_parser(file), expected_tree(c.read_root, c.addresses));
  }

  // Checks the file as add_shared_favorite leaves it, after one call that creates it and one that
  // rewrites it. "y.lan:+02" must reach the other parser as "y.lan:2".
  ASSERT_TRUE(add_shared_favorite(fs::path(), game.path(), "x.lan:1"));
  ASSERT_TRUE(add_shared_favorite(fs::path(), game.path(), "y.lan:+02"));
  EXPECT_EQ(read_with_npm_parser(game.file(kFavoritesFile)),
            expected_tree("OrvanixFavorites", {"x.lan:1", "y.lan:2"}));
}
