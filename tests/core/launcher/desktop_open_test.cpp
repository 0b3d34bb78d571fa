/*
 * Runs the commands that hand a folder, a web address or a page of the launcher's site to the
 * desktop's opener. The opener's path is their last argument, so the tests pass a shell script
 * from a temporary folder and read back the arguments it recorded. That record is waited for, not
 * expected to be there when the command returns. Refusals are told apart by their error sentence.
 * The last two tests use scripts that fail, or that run on until a second thread has tried the
 * store's lock.
 */
#include "core/launcher/desktop_open.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/store/app_state.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// Stands in for the desktop's opener: writes down its arguments, the record appearing whole.
struct FakeOpener {
  fs::path program;
  // Exists only once it is complete, so its existence alone can be polled for.
  fs::path record;

  explicit FakeOpener(const fs::path& folder)
      : program(folder / "opener"), record(folder / "opened") {
    // The shell's printf repeats its format for each argument, so every argument ends in a NUL,
    // and blanks or line breaks inside one survive. The rename from "opened.part" is what makes
    // the record appear whole. The unnamed stream closes at the end of this statement; a script
    // still open for writing could not be started.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << record.string()
                           << ".part'\nmv '" << record.string() << ".part' '" << record.string()
                           << "'\n";
    // A newly written file has no execute permission, and without it the script would not start.
    fs::permissions(program, fs::perms::owner_all);
  }

  // The arguments of the one start, once it has run.
  std::vector<std::string> opened() const {
    // Not an ASSERT, which cannot be used in a function that returns a value. After a timeout the
    // stream below does not open and the result is empty, so the caller's comparison fails too.
    EXPECT_TRUE(wait_until([this] { return fs::exists(record); }));
    std::ifstream in(record, std::ios::binary);
    std::vector<std::string> arguments;
    // The NUL after the last argument ends it and adds no empty element: "a\0b\0" gives two
    // strings.
    for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
    return arguments;
  }
};

// The order of the members matters: the store and the opener are both set up inside `folder`,
// which therefore has to be constructed first and destroyed last.
struct Launcher {
  TempFolder folder;
  std::unique_ptr<AppState> state = make_state(folder.path() / "data");
  FakeOpener opener{folder.path()};
};

}  // namespace

// "cache" and "downloads" lead to the same folder. The launcher's own downloads folder is the
// fallback both for a missing game path and for a kind that is not known, and "Game" counts as
// unknown because kinds are compared exactly.
TEST(RevealFolder, OpensTheFolderOfTheKind) {
  const struct {
    const char* name;
    const char* kind;
    bool game_stored;
    const char* folder;  // below the game folder; nullptr: the launcher's downloads folder
  } kCases[] = {
      {"cache", "cache", true, "cstrike_downloads"},
      {"downloads", "downloads", true, "cstrike_downloads"},
      {"demos", "demos", true, "cstrike_downloads/demos"},
      {"screenshots", "screenshots", true, "cstrike_downloads/screenshots"},
      {"no game folder stored", "demos", false, nullptr},
      {"kind in other letter case", "Game", true, nullptr},
      {"unknown kind", "maps", true, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // New for each case: a record left by the case before would end the wait at once with the
    // wrong path.
    Launcher launcher;
    const fs::path game = make_game_folder(launcher.folder.path() / "game", "x");
    // The game folder is on disk in every case; only the missing setting makes the command fall
    // back.
    if (c.game_stored) {
      ASSERT_TRUE(write_setting(launcher.state->db, "game_path", game.string()));
    }

    ASSERT_TRUE(reveal_folder_command(*launcher.state, c.kind, launcher.opener.program));
    const fs::path expected = c.folder ? game / c.folder : launcher.state->downloads_dir;
    EXPECT_EQ(launcher.opener.opened(), std::vector<std::string>{expected.string()});
    // Only the game's folders are made when missing.
    EXPECT_EQ(fs::is_directory(expected), c.folder != nullptr);
  }
}

// Here "cstrike_downloads" is itself the link, so making "demos" below it would make a folder in
// `elsewhere`. The second round turns the link's target into a proper game folder, to show that
// looking like a game is not enough. The command still has to succeed.
TEST(RevealFolder, MakesNoFolderThroughALinkOutOfTheGameFolder) {
  for (const bool another_game : {false, true}) {
    SCOPED_TRACE(another_game ? "a link into another game's folder" : "a link out of the game");
    Launcher launcher;
    const fs::path game = make_game_folder(launcher.folder.path() / "game", "x");
    const fs::path elsewhere = launcher.folder.path() / "elsewhere";
    fs::create_directories(elsewhere);
    if (another_game) make_game_folder(elsewhere, "x");
    fs::create_symlink(elsewhere, game / "cstrike_downloads");
    ASSERT_TRUE(write_setting(launcher.state->db, "game_path", game.string()));

    ASSERT_TRUE(reveal_folder_command(*launcher.state, "demos", launcher.opener.program));
    EXPECT_FALSE(fs::exists(elsewhere / "demos"));
  }
}

// A stored path is opened as it stands; it is made only inside a game folder, so a link on the
// way can never get a folder made where it leads.
TEST(RevealFolder, TheGameKindOpensTheStoredPathAsItIs) {
  Launcher launcher;
  const fs::path elsewhere = launcher.folder.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, launcher.folder.path() / "linked");
  const fs::path chosen = launcher.folder.path() / "linked" / "not a game yet";
  // The blanks and the line break around the path are trimmed, while those within "not a game yet"
  // have to stay.
  ASSERT_TRUE(write_setting(launcher.state->db, "game_path", "  " + chosen.string() + " \n"));

  ASSERT_TRUE(reveal_folder_command(*launcher.state, "game", launcher.opener.program));
  // The path arrives with its link unresolved, although nothing exists at its end.
  EXPECT_EQ(launcher.opener.opened(), std::vector<std::string>{chosen.string()});
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// "screenshots" needs a game folder, so the bad setting is reported before any opener matters.
// "other" is an unknown kind and does not look at the setting: it gets as far as starting the
// opener, which does not exist here, and so gives the other sentence.
TEST(RevealFolder, AStoredPathThatIsNoGameFolderIsTheAnswer) {
  Launcher launcher;
  ASSERT_TRUE(write_setting(launcher.state->db, "game_path", launcher.folder.path().string()));

  auto revealed = reveal_folder_command(*launcher.state, "screenshots", launcher.opener.program);
  ASSERT_FALSE(revealed);
  EXPECT_EQ(revealed.error().message, "В папке нет cstrike.exe и cstrike/config.cfg");

  auto unopened = reveal_folder_command(*launcher.state, "other", launcher.folder.path() / "none");
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error().message, "Не удалось открыть папку");
}

TEST(OpenExternalUrl, OpensOnlyPlainWebAddresses) {
  const struct {
    const char* name;
    // In the last case c2 85 is the UTF-8 form of U+0085. Its literal is split before "b", which
    // would otherwise be read as one more hex digit of the escape.
    std::string url;
    const char* opened;  // nullptr: refused
  } kCases[] = {
      {"blanks around are trimmed", "  https://example.test/news?id=5 \n",
       "https://example.test/news?id=5"},
      {"a blank inside", "https://example.test/a b", "https://example.test/a b"},
      {"bare http", "http://", "http://"},
      {"ftp", "ftp://example.test/", nullptr},
      {"scheme in capitals", "HTTPS://example.test/", nullptr},
      {"no scheme", "example.test", nullptr},
      {"double quote", "https://example.test/\"a", nullptr},
      {"tab inside", "https://example.test/a\tb", nullptr},
      {"line break inside", "https://example.test/a\nb", nullptr},
      {"delete", "https://example.test/a\x7f", nullptr},
      {"C1 control", "https://example.test/a\xc2\x85" "b", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const FakeOpener opener(folder.path());
    auto opened = open_external_url_command(c.url, opener.program);
    if (!c.opened) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message, "Некорректная ссылка");
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opener.opened(), std::vector<std::string>{c.opened});
  }
}

// The path is appended to the site's origin, and its leading slash ends the host name. After that
// slash "//evil.test" and "/@evil.test" can only be path text, whereas "@evil.test" without it
// would turn the site into a user name. Backslashes are refused because browsers read them as
// slashes, and two dots are refused wherever they stand.
TEST(OpenSite, OpensAPageOfTheSiteAndNothingElse) {
  const struct {
    const char* name;
    std::string path;
    bool opened;
  } kCases[] = {
      {"a page with a query, as given", "/auth/browser?code=a b&x=%2F", true},
      {"two slashes stay a path of the site", "//evil.test/x", true},
      {"an at sign stays a path of the site", "/@evil.test/x", true},
      {"empty", "", false},
      {"no leading slash", "auth", false},
      {"an address of its own", "http://evil.test/", false},
      {"backslash first", "\\\\evil.test/x", false},
      {"backslash after the slash", "/\\evil.test/x", false},
      {"two dots as a segment", "/a/../b", false},
      {"two dots inside a segment", "/a..b", false},
      {"double quote", "/a\"b", false},
      {"line break", "/a\nb", false},
      {"tab", "/a\tb", false},
      {"C1 control", "/a\xc2\x9b", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Launcher launcher;
    auto opened = open_site_command(*launcher.state, c.path, launcher.opener.program);
    if (!c.opened) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message, "Некорректная ссылка");
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().message;
    // The test stores no origin itself. After a successful command the row has to be there, and
    // the opened address has to begin with it.
    auto origin = read_setting(launcher.state->db, "origin");
    // The outer value says whether the read worked, the inner one whether the row exists, hence
    // the two dereferences below.
    ASSERT_TRUE(origin && *origin);
    ASSERT_TRUE((*origin)->starts_with("https://"));
    EXPECT_EQ(launcher.opener.opened(), std::vector<std::string>{**origin + c.path});
  }
}

// The opener ends quickly with its verdict; one that cannot start gives none at all.
TEST(OpenPage, AnOpenerThatFailsIsAnsweredWithTheCommandsSentence) {
  const struct {
    const char* name;
    // "kill -9 $$" makes the script's shell kill itself, so it ends by a signal and leaves no exit
    // code to look at.
    const char* opener_script;  // nullptr: no opener to start
    bool site;
    const char* error;
  } kCases[] = {
      {"address, no opener", nullptr, false, "Не удалось открыть браузер"},
      {"address, opener fails", "exit 3", false, "Не удалось открыть браузер"},
      {"site page, no opener", nullptr, true, "Не удалось открыть сайт"},
      {"site page, opener fails", "exit 3", true, "Не удалось открыть сайт"},
      {"site page, opener killed", "kill -9 $$", true, "Не удалось открыть сайт"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Launcher launcher;
    const fs::path opener = launcher.folder.path() / "failing-opener";
    if (c.opener_script) {
      std::ofstream(opener) << "#!/bin/sh\n" << c.opener_script << "\n";
      fs::permissions(opener, fs::perms::owner_all);
    }
    const auto opened = c.site ? open_site_command(*launcher.state, "/auth", opener)
                               : open_external_url_command("https://example.test/", opener);
    expect_error(opened, c.error);
  }
}

// The browser may take its time to come up; the store must not look busy to everyone else
// meanwhile.
TEST(OpenSite, TheStoreIsFreeWhileTheOpenerRuns) {
  Launcher launcher;
  const fs::path folder = launcher.folder.path();
  const fs::path opener = folder / "slow-opener";
  // The script reports that it runs by making "started", then stays alive until "release" appears,
  // which keeps the command waiting for as long as the other thread needs.
  std::ofstream(opener) << "#!/bin/sh\ncd '" << folder.string()
                        << "'\ntouch started\nuntil [ -e release ]; do sleep 0.01; done\n";
  fs::permissions(opener, fs::perms::owner_all);

  // Written by the thread and read only after the join, so it needs no lock. Unset differs from
  // "", so a thread that never got that far would fail the check.
  std::optional<std::string> lock_error;
  std::thread other_user([&] {
    EXPECT_TRUE(wait_until([&] { return fs::exists(folder / "started"); }));
    // A command that kept the store locked while its opener runs would show up here as an error.
    // The guard lives to the end of the lambda.
    auto guard = lock_database(*launcher.state);
    lock_error = guard ? "" : guard.error().message;
    // Made even when locking failed, since the opener would otherwise loop for ever and the
    // command with it.
    std::ofstream(folder / "release").flush();
  });
  const auto opened = open_site_command(*launcher.state, "/auth", opener);
  // No ASSERT may come before this: leaving the test with the thread unjoined would end the whole
  // program.
  other_user.join();
  EXPECT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(lock_error, "");
}
