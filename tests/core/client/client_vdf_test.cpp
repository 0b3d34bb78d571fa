/*
 * Checks the code that keeps the game's VelmoraClient.vdf and MiscellaneousSettings.vdf in step
 * with the launcher: setting the language, writing both for a launch, syncing the avatar addresses
 * and reading the settings back. Most tests write a file into a temporary game folder, call one
 * function and compare the exact bytes, because rows the launcher does not own must come through
 * unchanged. A file lacking needed sections is rebuilt in a fixed layout, while one that has them
 * is edited in place. The failure tests check the error text and that the old content is still
 * there.
 */
#include "core/client/client_vdf.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <variant>

#include "core/formats/client_text.h"
#include "platform/process_start.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// The same message is expected for either VDF file when its replacement fails, even if no avatar
// address was involved.
const std::string kUnreplaceable = "Не удалось заменить адрес аватаров";
const std::string kUnreadable = "Не удалось прочитать конфигурацию VDF игры";
// The braces are part of the stored text: the row keeps {steamid64} literally.
const std::string kSteamAddress = "https://steamcommunity.com/profiles/{steamid64}?xml=1";

// The order of the members matters: root is taken from temp, and both file paths from root.
// Neither VDF file exists until a test writes it.
struct GameFolder {
  TempFolder temp;
  fs::path root = fs::canonical(temp.path());
  fs::path client_vdf = root / "platform" / "config" / "VelmoraClient.vdf";
  fs::path miscellaneous_vdf = root / "cstrike" / "MiscellaneousSettings.vdf";

  GameFolder() {
    make_game_folder(root, "exec userconfig.cfg\n");
  }
};

// Nothing but `expected` may stand in the folder: a failed write leaves no temporary file.
void expect_only_entry(const fs::path& folder, const fs::path& expected) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(entry.path(), expected) << "left behind";
  }
}

// An older client's file: older key names, no Endpoints section, a row the rebuild does not know,
// values with escaped quotes and back-slashes (one ending in an escaped back-slash).
const std::string kOlderClientVdf =
    "\"VelmoraClient\"\n{\n"
    "\t\"General\"\n\t{\n"
    "\t\t\"steam_sync\"\t\t\"0\"\n"
    "\t\t\"language\"\t\t\"english\"\n"
    "\t\t\"favorites_seeded\"\t\t\"1\"\n"
    "\t\t\"steam_lock_name\"\t\t\"1\"\n"
    "\t\t\"scheme\"\t\t\"TrackerScheme.res\"\n"
    "\t\t\"browser_tab\"\t\t\"say \\\"hi\\\"\"\n"
    "\t\t\"browser_auto\"\t\t\"0\"\n"
    "\t\t\"legacy\"\t\t\"dropped\"\n"
    "\t}\n"
    "\t\"Hud\"\n\t{\n"
    "\t\t\"hud_roster\"\t\t\"1\"\n"
    "\t\t\"hud_spectator\"\t\t\"cs2\"\n"
    "\t\t\"smoke_color\"\t\t\"1 2 3\"\n"
    "\t\t\"hud_color\"\t\t\"4 5 6\"\n"
    "\t}\n"
    "\t\"Avatar\"\n\t{\n"
    "\t\t\"avatar_mode\"\t\t\"builtin\"\n"
    "\t\t\"avatar_aid\"\t\t\"C:\\\\avatars\\\\\"\n"
    "\t\t\"avatar_builtin\"\t\t\"a1.tga\"\n"
    "\t\t\"avatar_file\"\t\t\"D:\\\\my \\\\\\\"pics\\\\\\\"\\\\me.tga\"\n"
    "\t\t\"steamid\"\t\t\"STEAM_0:1:2\"\n"
    "\t\t\"avatar_stamp\"\t\t\"42\"\n"
    "\t}\n"
    "}\n";

// The same values in the launcher's layout under the current key names, escaped exactly once.
const std::string kRebuiltClientVdf =
    "\"VelmoraClient\"\n{\n"
    "\t\"General\"\n\t{\n"
    "\t\t\"steam_sync\"\t\t\"0\"\n"
    "\t\t\"language\"\t\t\"english\"\n"
    "\t\t\"favorites_seeded\"\t\t\"1\"\n"
    "\t\t\"steam_lock_name\"\t\t\"1\"\n"
    "\t\t\"scheme\"\t\t\"TrackerScheme.res\"\n"
    "\t\t\"browser_tab\"\t\t\"say \\\"hi\\\"\"\n"
    "\t\t\"browser_auto\"\t\t\"0\"\n"
    "\t}\n"
    "\t\"Hud\"\n\t{\n"
    "\t\t\"roster\"\t\t\"1\"\n"
    "\t\t\"spectator\"\t\t\"cs2\"\n"
    "\t\t\"smoke_color\"\t\t\"1 2 3\"\n"
    "\t\t\"hud_color\"\t\t\"4 5 6\"\n"
    "\t}\n"
    "\t\"Avatar\"\n\t{\n"
    "\t\t\"mode\"\t\t\"builtin\"\n"
    "\t\t\"aid\"\t\t\"C:\\\\avatars\\\\\"\n"
    "\t\t\"builtin\"\t\t\"a1.tga\"\n"
    "\t\t\"file\"\t\t\"D:\\\\my \\\\\\\"pics\\\\\\\"\\\\me.tga\"\n"
    "\t\t\"steamid\"\t\t\"STEAM_0:1:2\"\n"
    "\t\t\"stamp\"\t\t\"42\"\n"
    "\t}\n"
    "\t\"Endpoints\"\n\t{\n"
    "\t\t\"avatar_hub\"\t\t\"https://site.example/storage/avatars/{hash}.tga\"\n"
    "\t\t\"avatar_steam\"\t\t\"https://steamcommunity.com/profiles/{steamid64}?xml=1\"\n"
    "\t}\n"
    "}\n";

// An empty PATH entry is skipped, since joining it with the name would give a relative path and so
// look in the current folder.
std::optional<fs::path> find_on_path(const std::string& name) {
  std::stringstream folders(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder) / name;
    if (!folder.empty() && fs::is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// What an independent VDF parser from npm (tests/vdf_check) reads in the file, as JSON.
std::optional<nlohmann::json> read_with_independent_parser(const fs::path& vdf,
                                                           const fs::path& output) {
  // The helper returns a value, so it cannot use the ASSERT macros, which need a void function. It
  // records a failure and returns nullopt instead, and the calling test stops on that.
  const auto node = find_on_path("node");
  if (!node) {
    ADD_FAILURE() << "node is not on PATH";
    return std::nullopt;
  }
  const fs::path script = fs::path(ORVANIX_SOURCE_DIR) / "tests/vdf_check/read_vdf.mjs";
  if (!fs::is_directory(script.parent_path() / "node_modules")) {
    ADD_FAILURE() << "tests/vdf_check has no node_modules: run scripts/setup";
    return std::nullopt;
  }
  auto started =
      start_program(*node, script.parent_path(), {script.string(), vdf.string(), output.string()});
  const auto* child = std::get_if<ChildProcess>(&started);
  if (child == nullptr) {
    ADD_FAILURE() << "node did not start";
    return std::nullopt;
  }
  // The wait is bounded so that a hanging parser fails this test instead of blocking the whole
  // run; the process is killed when the minute is over.
  const auto exit_code = child->wait_for_exit(std::chrono::seconds(60));
  if (!exit_code) {
    ::kill(child->pid(), SIGKILL);
    ADD_FAILURE() << "node did not finish";
    return std::nullopt;
  }
  if (*exit_code != 0) {
    ADD_FAILURE() << "the parser refused the file, exit code " << *exit_code;
    return std::nullopt;
  }
  // With exceptions turned off, broken JSON comes back as a discarded value and not as nullopt, so
  // the caller has to check is_discarded as well.
  return nlohmann::json::parse(read_file(output), nullptr, /*allow_exceptions=*/false);
}

}  // namespace

// The function works on text alone, without a folder. An empty text gets the root and the General
// section built around the row, a row in another letter case is replaced by the lower-case one,
// and a different root is refused so that a foreign file is not edited.
TEST(SetClientVdfLanguage, SetsTheLanguageRowOfTheGeneralSection) {
  // The code may be the launcher's short one ("ru" becomes russian) or a language name the client
  // already uses ("brazilian" stays). An empty error means the case must succeed.
  const struct {
    const char* name;
    std::string text;
    const char* code;
    std::string expected;
    std::string error;
  } kCases[] = {
      {"no file yet", "", "ru",
       "\"VelmoraClient\"\n{\n\n\t\"General\"\n\t{\n\t\t\"language\"\t\t\"russian\"\n\t}\n}\n", ""},
      {"a client language name",
       "\"VelmoraClient\"\n{\n\t\"General\"\n\t{\n\t\t\"Language\"\t\"x\"\n\t}\n}\n", "brazilian",
       "\"VelmoraClient\"\n{\n\t\"General\"\n\t{\n\t\t\"language\"\t\t\"brazilian\"\n\t}\n}\n", ""},
      {"another root", "\"Other\"\n{\n}\n", "ru", "", "Не удалось прочитать конфигурацию VDF игры"},
      {"bytes in another code page stay", "\"VelmoraClient\"\n{\n\xFF\n}\n", "ru",
       "\"VelmoraClient\"\n{\n\xFF\n\n\t\"General\"\n\t{\n\t\t\"language\"\t\t\"russian\"\n\t}\n}\n",
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = set_client_vdf_language(c.text, c.code);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(*result, c.expected);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST(WriteClientVdfForLaunch, AFirstLaunchBuildsTheWholeFile) {
  GameFolder game;
  // The options are normalised first, and the star takes the result out of its wrapper, so the
  // defaults must be valid for this test to work at all.
  ASSERT_TRUE(
      write_client_vdf_for_launch(game.root, *normalize_client_options(default_client_options())));

  // The rows the rebuild left out are appended after the section's last line, so the section's
  // closing brace follows them without its indentation.
  EXPECT_EQ(read_file(game.client_vdf),
            "\"VelmoraClient\"\n{\n"
            "\t\"General\"\n\t{\n"
            "\t\t\"steam_sync\"\t\t\"0\"\n"
            "\t\t\"language\"\t\t\"russian\"\n"
            "\t\t\"favorites_seeded\"\t\t\"0\"\n"
            "\t\t\"steam_lock_name\"\t\t\"0\"\n"
            "\t\n"
            "\t\t\"browser_tab\"\t\t\"internet\"\n"
            "\t\t\"browser_auto\"\t\t\"1\"\n"
            "}\n"
            "\t\"Hud\"\n\t{\n"
            "\t\t\"roster\"\t\t\"1\"\n"
            "\t\t\"spectator\"\t\t\"cs2\"\n"
            "\t\t\"smoke_color\"\t\t\"210 210 210\"\n"
            "\t\t\"hud_color\"\t\t\"255 176 0\"\n"
            "\t}\n"
            "\t\"Avatar\"\n\t{\n"
            "\t\t\"mode\"\t\t\"default\"\n"
            "\t\t\"aid\"\t\t\"\"\n"
            "\t\t\"builtin\"\t\t\"\"\n"
            "\t\t\"file\"\t\t\"\"\n"
            "\t\t\"steamid\"\t\t\"\"\n"
            "\t\t\"stamp\"\t\t\"\"\n"
            "\t}\n"
            "\t\"Endpoints\"\n\t{\n"
            "\t\t\"avatar_hub\"\t\t\"\"\n"
            "\t\t\"avatar_steam\"\t\t\"" +
                kSteamAddress +
                "\"\n"
                "\t}\n"
                "}\n");
  // The default options choose no game scheme, and without one the second file is not created.
  EXPECT_FALSE(fs::exists(game.miscellaneous_vdf));
}

TEST(WriteClientVdfForLaunch, EditsOnlyTheLaunchersRowsInPlace) {
  GameFolder game;
  // CRLF lines, a comment, rows and a section the launcher does not know, an escaped value, the
  // language twice in two letter cases, and no Hud section.
  write_file(game.client_vdf,
             "\"VelmoraClient\"\r\n{\r\n"
             "\t// the player's note: \"keep\"\r\n"
             "\t\"General\"\r\n\t{\r\n"
             "\t\t\"Language\"\t\"russian\"\r\n"
             "\t\t\"own\"\t\t\"C:\\\\games\\\\\"\r\n"
             "\t\t\"language\"\t\"english\"\r\n"
             "\t}\r\n"
             "\t\"Avatar\"\r\n\t{\r\n"
             "\t\t\"aid\"\t\t\"17\"\r\n"
             "\t\t\"file\"\t\t\"me.tga\"\r\n"
             "\t}\r\n"
             "\t\"Endpoints\"\r\n\t{\r\n\t}\r\n"
             "\t\"Mine\" { \"x\" \"y\" }\r\n"
             "}\r\n");
  // Each option changed here has to show up in a row below, except hud_roster: the file has no Hud
  // section, and an in-place edit does not add one.
  ClientOptions options = default_client_options();
  options.language = "zh";
  options.steam = true;
  options.browser_tab = "favorites";
  options.browser_auto = false;
  options.game_scheme = "TrackerScheme.res";
  options.hud_roster = false;
  options.avatar = "a1.tga";

  ASSERT_TRUE(write_client_vdf_for_launch(game.root, *normalize_client_options(options)));
  // The first language row takes the new value and the second is cut, so only one is left. Missing
  // rows go directly in front of the closing brace, which leaves that brace's tab alone on its
  // line. Rows the launcher writes end in a bare line feed, while untouched lines keep their CRLF.
  // Choosing a built-in avatar also empties "file", but the unrelated "aid" keeps its 17.
  EXPECT_EQ(read_file(game.client_vdf),
            "\"VelmoraClient\"\r\n{\r\n"
            "\t// the player's note: \"keep\"\r\n"
            "\t\"General\"\r\n\t{\r\n"
            "\t\t\"language\"\t\t\"schinese\"\n"
            "\t\t\"own\"\t\t\"C:\\\\games\\\\\"\r\n"
            "\t\n"
            "\t\t\"steam_sync\"\t\t\"1\"\n"
            "\t\t\"browser_tab\"\t\t\"favorites\"\n"
            "\t\t\"browser_auto\"\t\t\"0\"\n"
            "\t\t\"scheme\"\t\t\"TrackerScheme.res\"\n"
            "}\r\n"
            "\t\"Avatar\"\r\n\t{\r\n"
            "\t\t\"aid\"\t\t\"17\"\r\n"
            "\t\t\"file\"\t\t\"\"\n"
            "\t\n"
            "\t\t\"mode\"\t\t\"builtin\"\n"
            "\t\t\"builtin\"\t\t\"a1.tga\"\n"
            "}\r\n"
            "\t\"Endpoints\"\r\n\t{\r\n\t}\r\n"
            "\t\"Mine\" { \"x\" \"y\" }\r\n"
            "}\r\n");
  EXPECT_EQ(read_file(game.miscellaneous_vdf),
            "\"MiscellaneousSettings\"\n{\n\t\"Scheme\"\t\t\"TrackerScheme.res\"\n}\n");
}

TEST(WriteClientVdfForLaunch, TheSchemeLineIsTheOnlyLineOfMiscellaneousSettingsItOwns) {
  // A before of nullopt means the file is not there at the start, and an after of nullopt that it
  // must not be there at the end. Once a scheme is chosen, the whole file is written with bare
  // line feeds, even where it had CRLF; with no scheme its bytes are left alone.
  const struct {
    const char* name;
    std::optional<std::string> before;
    const char* scheme;
    std::optional<std::string> after;
  } kCases[] = {
      {"no scheme chosen leaves no file", std::nullopt, "", std::nullopt},
      {"no scheme chosen leaves the file alone", "\"MiscellaneousSettings\"\r\n{\r\n}", "",
       "\"MiscellaneousSettings\"\r\n{\r\n}"},
      {"the first scheme line is replaced, a later one stays",
       "\"MiscellaneousSettings\"\r\n{\r\n\t\"scheme\"\t\"old.res\"\r\n\t\"Volume\"\t\"1\"\r\n"
       "\t\"SCHEME\"\t\"other.res\"\r\n}\r\n",
       "New.res",
       "\"MiscellaneousSettings\"\n{\n\t\"Scheme\"\t\t\"New.res\"\n\t\"Volume\"\t\"1\"\n"
       "\t\"SCHEME\"\t\"other.res\"\n}\n"},
      {"without one, it goes before the last line holding a brace",
       "\"MiscellaneousSettings\"\n{\n\t\"Inner\" { \"a\" \"b\" }\n}\n// end\n", "New.res",
       "\"MiscellaneousSettings\"\n{\n\t\"Inner\" { \"a\" \"b\" }\n\t\"Scheme\"\t\t\"New.res\"\n}\n"
       "// end\n"},
      {"a line in another code page stays",
       "\"MiscellaneousSettings\"\n{\n\t\"Name\"\t\"caf\xE9\"\n}\n", "New.res",
       "\"MiscellaneousSettings\"\n{\n\t\"Name\"\t\"caf\xE9\"\n\t\"Scheme\"\t\t\"New.res\"\n}\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    GameFolder game;
    if (c.before) write_file(game.miscellaneous_vdf, *c.before);
    // Both files are written by the same call, so the settings file appears in these folders too;
    // only the scheme file is compared here.
    ClientOptions options = default_client_options();
    options.game_scheme = c.scheme;

    ASSERT_TRUE(write_client_vdf_for_launch(game.root, *normalize_client_options(options)));
    if (c.after) {
      EXPECT_EQ(read_file(game.miscellaneous_vdf), *c.after);
    } else {
      EXPECT_FALSE(fs::exists(game.miscellaneous_vdf));
    }
  }
}

// The older file has no Endpoints section, which is what leads to the rebuild. Values must be
// unescaped when read and escaped again when written: the avatar_file row stands for D:\my
// \"pics\"\me.tga, and escaping the raw text a second time would double its back-slashes with each
// rebuild.
TEST(SyncClientVdf, RebuildsAnOlderFileUnderTheCurrentNamesWithItsValuesEscapedOnce) {
  GameFolder game;
  write_file(game.client_vdf, kOlderClientVdf);

  // Blanks and trailing slashes around the origin are dropped, so this call and the plain address
  // below produce the same avatar_hub row.
  ASSERT_TRUE(sync_client_vdf(game.root, " https://site.example/// "));
  EXPECT_EQ(read_file(game.client_vdf), kRebuiltClientVdf);

  // From now on the file has its sections and is edited in place: nothing changes any more.
  ASSERT_TRUE(sync_client_vdf(game.root, "https://site.example"));
  EXPECT_EQ(read_file(game.client_vdf), kRebuiltClientVdf);
}

// The expected text of the test above was written by hand and could share a misreading of the
// escapes with the code. Here a separate parser reads both the old and the new file, and the
// values are compared after its own unescaping.
TEST(SyncClientVdf, AnIndependentParserReadsTheRebuiltFileAsTheOldOne) {
  GameFolder game;
  // The old text needs a copy of its own because the sync replaces the file in the game folder.
  const fs::path old_copy = game.root / "old.vdf";
  write_file(old_copy, kOlderClientVdf);
  write_file(game.client_vdf, kOlderClientVdf);
  ASSERT_TRUE(sync_client_vdf(game.root, "https://site.example"));

  const auto old_values = read_with_independent_parser(old_copy, game.root / "old.json");
  const auto new_values = read_with_independent_parser(game.client_vdf, game.root / "new.json");
  ASSERT_TRUE(old_values && new_values);
  ASSERT_FALSE(old_values->is_discarded());
  ASSERT_FALSE(new_values->is_discarded());
  // These are references into the two parsed results, which therefore have to stay alive until the
  // last comparison.
  const nlohmann::json& before = (*old_values)["VelmoraClient"];
  const nlohmann::json& after = (*new_values)["VelmoraClient"];
  const struct {
    const char* section;
    const char* key;
    // The name the row had before the rebuild; it differs from key where the section name used to
    // be repeated, as in hud_roster or avatar_mode. Both names must exist in their files, since
    // reading a missing key through a const json object is not allowed.
    const char* old_key;
  } kRows[] = {
      {"General", "steam_sync", "steam_sync"},
      {"General", "language", "language"},
      {"General", "favorites_seeded", "favorites_seeded"},
      {"General", "steam_lock_name", "steam_lock_name"},
      {"General", "scheme", "scheme"},
      {"General", "browser_tab", "browser_tab"},
      {"General", "browser_auto", "browser_auto"},
      {"Hud", "roster", "hud_roster"},
      {"Hud", "spectator", "hud_spectator"},
      {"Hud", "smoke_color", "smoke_color"},
      {"Hud", "hud_color", "hud_color"},
      {"Avatar", "mode", "avatar_mode"},
      {"Avatar", "aid", "avatar_aid"},
      {"Avatar", "builtin", "avatar_builtin"},
      {"Avatar", "file", "avatar_file"},
      {"Avatar", "steamid", "steamid"},
      {"Avatar", "stamp", "avatar_stamp"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.section) + "/" + row.key);
    EXPECT_EQ(after[row.section][row.key], before[row.section][row.old_key]);
  }
  EXPECT_EQ(after["Endpoints"]["avatar_hub"], "https://site.example/storage/avatars/{hash}.tga");
  // A row the rebuild does not know is dropped. This holds for a rebuild only; an in-place edit
  // keeps such rows.
  EXPECT_FALSE(after["General"].contains("legacy"));
}

TEST(SyncClientVdf, SetsTheAvatarAddressesInPlaceAndCutsMasterRows) {
  GameFolder game;
  // The word master appears here as a key with a value, as a value and as the name of a section.
  // Only the first kind is a row to cut: "role" "master" stays, and so does "master" { }.
  write_file(game.client_vdf,
             "\"VelmoraClient\"\n{\n"
             "\t\"General\"\n\t{\n\t\t\"master\"\t\t\"old.example:27010\"\n"
             "\t\t\"role\"\t\t\"master\"\n\t\t\"next\"\t\t\"kept\"\n\t}\n"
             "\t\"Avatar\"\n\t{\n\t}\n"
             "\t\"Endpoints\"\n\t{\n\t\t\"Avatar_Hub\"\t\"old\"\n\t\t\"own\"\t\"C:\\\\x\"\n\t}\n"
             "\t\"Servers\" { \"master\" \"a\" \"master\" { } }\n"
             "}\n");
  // Cutting removes the key and its value but not the blanks around them, hence the line with two
  // tabs and the double space after the brace of Servers. Avatar_Hub is found in spite of its
  // capitals and rewritten in lower case, and the missing avatar_steam is added before the closing
  // brace.
  const std::string expected =
      "\"VelmoraClient\"\n{\n"
      "\t\"General\"\n\t{\n\t\t\n"
      "\t\t\"role\"\t\t\"master\"\n\t\t\"next\"\t\t\"kept\"\n\t}\n"
      "\t\"Avatar\"\n\t{\n\t}\n"
      "\t\"Endpoints\"\n\t{\n"
      "\t\t\"avatar_hub\"\t\t\"http://127.0.0.1:8080/storage/avatars/{hash}.tga\"\n"
      "\t\t\"own\"\t\"C:\\\\x\"\n\t\n"
      "\t\t\"avatar_steam\"\t\t\"" +
      kSteamAddress +
      "\"\n"
      "}\n"
      "\t\"Servers\" {  \"master\" { } }\n"
      "}\n";

  ASSERT_TRUE(sync_client_vdf(game.root, "http://127.0.0.1:8080/"));
  EXPECT_EQ(read_file(game.client_vdf), expected);
  // A second sync must find both addresses in place: no row is added twice and no further blank
  // line appears.
  ASSERT_TRUE(sync_client_vdf(game.root, "http://127.0.0.1:8080"));
  EXPECT_EQ(read_file(game.client_vdf), expected);
}

TEST(SyncClientVdf, TakesOnlyAnHttpOrigin) {
  const struct {
    const char* name;
    const char* origin;
    bool accepted;
  } kCases[] = {
      {"https", "https://site.example", true},
      {"http with a port", "http://127.0.0.1:8080", true},
      {"the scheme in capitals", "HTTPS://site.example", false},
      {"another scheme", "ftp://site.example", false},
      {"a double quote", "https://site\".example", false},
      {"blank", "  ", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    GameFolder game;
    const auto result = sync_client_vdf(game.root, c.origin);
    if (c.accepted) {
      ASSERT_TRUE(result) << result.error().message;
      // There was no file before the call, so an accepted origin also shows that the sync creates
      // one.
      EXPECT_EQ(find_vdf_value(read_file(game.client_vdf), "avatar_hub"),
                std::string(c.origin) + "/storage/avatars/{hash}.tga");
    } else {
      expect_error(result, "Адрес сайта для аватаров некорректный");
      // The origin has to be checked before anything is written, so a refused one leaves no file
      // behind.
      EXPECT_FALSE(fs::exists(game.client_vdf));
    }
  }
}

TEST(ClientVdfWriters, AFailedWriteLeavesWhatStoodThere) {
  {
    SCOPED_TRACE("a folder in the file's place");
    GameFolder game;
    // Writing a file below client_vdf turns that path into a folder, which a file cannot replace.
    write_file(game.client_vdf / "inside", "kept");
    expect_error(sync_client_vdf(game.root, "https://site.example"), kUnreplaceable);
    EXPECT_EQ(read_file(game.client_vdf / "inside"), "kept");
    expect_only_entry(game.client_vdf.parent_path(), game.client_vdf);
  }
  {
    SCOPED_TRACE("a link in the file's place");
    GameFolder game;
    const fs::path shared = game.root / "shared.vdf";
    write_file(shared, kRebuiltClientVdf);
    fs::create_directories(game.client_vdf.parent_path());
    // The link points at a file with valid content, so the refusal comes from the link itself and
    // not from what would be read through it.
    fs::create_symlink(shared, game.client_vdf);
    expect_error(write_client_vdf_for_launch(game.root, default_client_options()),
                 "Символическая ссылка игры не изменена");
    EXPECT_TRUE(fs::is_symlink(game.client_vdf));
    EXPECT_EQ(read_file(shared), kRebuiltClientVdf);
    expect_only_entry(game.client_vdf.parent_path(), game.client_vdf);
  }
  {
    SCOPED_TRACE("a write that stops part way, as on a full disk");
    GameFolder game;
    write_file(game.client_vdf, kRebuiltClientVdf);
    // In a child process: the file-size limit must not reach the test runner.
    const pid_t child = ::fork();
    if (child == 0) {
      // Going over the size limit raises SIGXFSZ, which by default ends the process. With the
      // signal ignored the write fails with an error instead, and the code under test can report
      // it.
      std::signal(SIGXFSZ, SIG_IGN);
      // The limit of 64 bytes is far below the size of the file, so the replacement breaks off
      // after its beginning.
      const rlimit limit{64, 64};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      // A different origin makes the new text differ from the stored one, so there is something to
      // write. The child reports through its exit code, 0 for the expected error, and leaves with
      // _exit so that it does not run the test program's own exit handlers.
      const auto result = sync_client_vdf(game.root, "https://other.example");
      ::_exit(!result && result.error().message == kUnreplaceable ? 0 : 1);
    }
    int status = 0;
    // A child ended by a signal has no exit code, so WIFEXITED is tested before the status is read
    // as one.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(game.client_vdf), kRebuiltClientVdf);
    expect_only_entry(game.client_vdf.parent_path(), game.client_vdf);
  }
  {
    SCOPED_TRACE("the second file fails after the first is written");
    GameFolder game;
    // A folder in the place of the second file makes only that write fail.
    fs::create_directories(game.miscellaneous_vdf);
    ClientOptions options = default_client_options();
    options.game_scheme = "New.res";
    expect_error(write_client_vdf_for_launch(game.root, options), kUnreplaceable);
    // The two writes are not one transaction: the first file keeps its new content although the
    // call as a whole reports an error.
    EXPECT_EQ(read_client_vdf_settings(game.root).game_scheme, "New.res");
    EXPECT_TRUE(fs::is_directory(game.miscellaneous_vdf));
  }
  // A link out of the game folder is refused even when its target is a proper game folder itself,
  // so looking like a game is not enough for the target to be written to.
  for (const bool another_game : {false, true}) {
    SCOPED_TRACE(another_game ? "a linked platform folder that leads into another game's folder"
                              : "a linked platform folder that leads out of the game folder");
    GameFolder game;
    TempFolder elsewhere;
    if (another_game) make_game_folder(elsewhere.path(), "exec userconfig.cfg\n");
    fs::create_symlink(elsewhere.path(), game.root / "platform");
    expect_error(sync_client_vdf(game.root, "https://site.example"),
                 "Не удалось создать platform/config");
    // The refusal has to come before the folders are created, or an empty config folder would
    // appear behind the link.
    EXPECT_FALSE(fs::exists(elsewhere.path() / "config"));
  }
  {
    SCOPED_TRACE("a linked cstrike folder that leads out of the game folder");
    GameFolder game;
    TempFolder elsewhere;
    write_file(elsewhere.path() / "MiscellaneousSettings.vdf", "\"MiscellaneousSettings\"\n{\n}\n");
    // The real folder has to go first, because a link cannot be created under a name that is
    // taken.
    fs::remove_all(game.root / "cstrike");
    fs::create_symlink(elsewhere.path(), game.root / "cstrike");
    ClientOptions options = default_client_options();
    // Without a scheme the launch would not touch the file behind the cstrike link, and the case
    // would test nothing.
    options.game_scheme = "New.res";
    expect_error(write_client_vdf_for_launch(game.root, options),
                 "Запись за пределы папки игры запрещена");
    EXPECT_EQ(read_file(elsewhere.path() / "MiscellaneousSettings.vdf"),
              "\"MiscellaneousSettings\"\n{\n}\n");
    expect_only_entry(elsewhere.path(), elsewhere.path() / "MiscellaneousSettings.vdf");
  }
  {
    SCOPED_TRACE("a file where platform/config should be");
    GameFolder game;
    // With a plain file named platform, no config folder can be created below it.
    write_file(game.root / "platform", "not a folder");
    expect_error(sync_client_vdf(game.root, "https://site.example"),
                 "Не удалось создать platform/config");
  }
}

// The client may keep a row in a single-byte code page; the launcher edits the bytes around it.
TEST(ClientVdfWriters, KeepTheRowsOfAFileInAnotherCodePage) {
  std::string latin1 = kRebuiltClientVdf;
  // The byte E9 followed by a quote is not valid UTF-8, so the file as a whole cannot be decoded
  // as such. The row is put in the middle of General, with rows of the launcher on both sides.
  latin1.insert(latin1.find("\t\t\"favorites_seeded\""), "\t\t\"note\"\t\t\"caf\xE9\"\n");
  GameFolder game;
  write_file(game.client_vdf, latin1);

  // The file already holds the addresses for this origin, so the sync must give back the same
  // bytes.
  ASSERT_TRUE(sync_client_vdf(game.root, "https://site.example"));
  EXPECT_EQ(read_file(game.client_vdf), latin1);

  ASSERT_TRUE(write_client_vdf_for_launch(game.root, default_client_options()));
  const std::string written = read_file(game.client_vdf);
  EXPECT_NE(written.find("\"caf\xE9\""), std::string::npos);
  // The next two values are not in the launch options and could only come from the old file, so
  // they show that it was edited and not rebuilt. The language does belong to the options and
  // changes from english to russian.
  EXPECT_EQ(find_vdf_value(written, "favorites_seeded"), "1");
  EXPECT_EQ(find_vdf_value(written, "steamid"), "STEAM_0:1:2");
  EXPECT_EQ(find_vdf_value(written, "language"), "russian");
}

// Rebuilding a file it could not read would throw the player's rows away.
TEST(ClientVdfWriters, RefuseToRewriteAFileTheyCannotRead) {
  // The text is valid and only its size is wrong: 1048576 blanks on top of the content take it
  // over 1 MiB.
  const std::string oversized = kRebuiltClientVdf + std::string(1048576, ' ');
  ClientOptions with_scheme = default_client_options();
  // The scheme file is read only when a scheme is chosen, so the last case needs one.
  with_scheme.game_scheme = "New.res";
  const struct {
    const char* name;
    // A pointer to a member lets the table choose which of the two files is oversized;
    // game.*c.file then gives that path in the folder of the current case.
    fs::path GameFolder::*file;
    bool sync;
  } kCases[] = {
      {"the settings file, synced", &GameFolder::client_vdf, true},
      {"the settings file, written for a launch", &GameFolder::client_vdf, false},
      {"the scheme file, written for a launch", &GameFolder::miscellaneous_vdf, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    GameFolder game;
    write_file(game.*c.file, oversized);
    expect_error(c.sync ? sync_client_vdf(game.root, "https://site.example")
                        : write_client_vdf_for_launch(game.root, with_scheme),
                 kUnreadable);
    EXPECT_EQ(read_file(game.*c.file), oversized);
  }
}

TEST(ReadClientVdfSettings, TakesWhatTheFileDoesNotHoldFromTheFallback) {
  // Most of these differ from the defaults of ClientFace, so a value taken from the defaults
  // instead of the fallback is noticed.
  ClientFace stored;
  stored.language = "pt";
  stored.steam = true;
  stored.browser_tab = "history";
  stored.hud_color = "#010203";
  stored.hud_roster = true;
  stored.avatar = "b.tga";
  // The file of the first case holds only the language, so everything else must still come from
  // the stored face.
  ClientFace english = stored;
  english.language = "en";
  const struct {
    const char* name;
    std::string text;
    ClientFace expected;
  } kCases[] = {
      {"one row", "\"VelmoraClient\" { \"General\" { \"language\" \"english\" } }", english},
      {"no rows", "\"VelmoraClient\" { }", stored},
      {"the row in another code page", "\"VelmoraClient\"\n{\n\"language\" \"engl\xE9sh\"\n}\n",
       stored},
      {"over 1 MiB", "\"language\" \"english\"" + std::string(1048576, ' '), stored},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    GameFolder game;
    write_file(game.client_vdf, c.text);
    // Both sides are compared in their JSON form, which covers the members listed in the last test
    // and shows them by name when they differ.
    EXPECT_EQ(nlohmann::ordered_json(read_client_vdf_settings(game.root, stored)),
              nlohmann::ordered_json(c.expected));
  }
}

TEST(ReadClientVdfSettings, GivesTheOptionsOfTheFileOverItsDefaults) {
  // The values expected from a file with all rows: polish becomes pl, "1 2 3" becomes #010203, and
  // the blanks around My.res are dropped. The smoke colour "grey" holds no numbers and gives
  // #ffb000, not the #d2d2d2 that a missing row gives.
  ClientFace full;
  full.language = "pl";
  full.steam = true;
  full.browser_tab = "lan";
  full.browser_auto = false;
  full.game_scheme = "My.res";
  full.hud_color = "#010203";
  full.smoke_color = "#ffb000";
  full.hud_roster = true;
  full.spectator_cs2 = true;
  full.avatar = "b.tga";
  // Of all the rows in that case only browser_auto is accepted. "Favorites" fails on its capital
  // letter, the scheme on its path, and the avatar on a mode other than builtin, so those members
  // keep their defaults.
  ClientFace odd;
  odd.browser_auto = false;
  ClientFace polish;
  polish.language = "pl";

  // Bytes that are not UTF-8 cost the line they stand on. In the case written on a single line
  // this takes the language with it, while in the last case the language has its own line and is
  // still read.
  const struct {
    const char* name;
    std::optional<std::string> text;
    ClientFace expected;
  } kCases[] = {
      {"no file", std::nullopt, ClientFace{}},
      {"every row",
       "\"VelmoraClient\"\n{\n\t\"General\"\n\t{\n\t\t\"language\"\t\"polish\"\n"
       "\t\t\"steam_sync\"\t\"1\"\n\t\t\"browser_tab\"\t\"lan\"\n\t\t\"browser_auto\"\t\"0\"\n"
       "\t\t\"Scheme\"\t\" My.res \"\n\t}\n\t\"Hud\"\n\t{\n\t\t\"hud_color\"\t\"1 2 3\"\n"
       "\t\t\"smoke_color\"\t\"grey\"\n\t\t\"roster\"\t\"1\"\n\t\t\"spectator\"\t\"cs2\"\n\t}\n"
       "\t\"Avatar\" { \"mode\" \"builtin\" \"builtin\" \"b.tga\" }\n}\n",
       full},
      {"values outside their choices",
       "\"VelmoraClient\" { \"language\" \"steam\" \"browser_tab\" \"Favorites\" \"browser_auto\" \"0\""
       " \"scheme\" \"../x.res\" \"mode\" \"file\" \"builtin\" \"b.tga\" }",
       odd},
      {"builtin without its name", "\"VelmoraClient\" { \"mode\" \"builtin\" }", ClientFace{}},
      {"not UTF-8", "\"VelmoraClient\" { \"language\" \"polish\" \xFF }", ClientFace{}},
      {"a line in another code page is passed over alone",
       "\"VelmoraClient\"\n{\n\t\"note\"\t\"caf\xE9\"\n\t\"language\"\t\"polish\"\n}\n",
       polish},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    GameFolder game;
    if (c.text) write_file(game.client_vdf, *c.text);
    EXPECT_EQ(nlohmann::ordered_json(read_client_vdf_settings(game.root)),
              nlohmann::ordered_json(c.expected));
  }
}

// An ordered_json keeps members in the order they were added, where plain json would sort them by
// name. Comparing the dumped text therefore fixes the order as well as the names and the default
// values.
TEST(ClientFace, ItsJsonFormHasTheMembersInOrder) {
  EXPECT_EQ(nlohmann::ordered_json(ClientFace{}).dump(),
            "{\"language\":\"ru\",\"steam\":false,\"browserTab\":\"internet\",\"browserAuto\":true,"
            "\"gameScheme\":\"\",\"hudColor\":\"#ffb000\",\"smokeColor\":\"#d2d2d2\","
            "\"hudRoster\":false,\"spectatorCs2\":false,\"avatar\":\"default\"}");
}
