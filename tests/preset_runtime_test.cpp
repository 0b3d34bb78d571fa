/*
 * Checks when the launcher may point its game folder setting elsewhere, and which texts count as
 * CSS colours. The folder tests write settings into a fresh database and ask
 * ensure_game_folder_change_allowed about a new folder. A non-empty mod_game_root names the
 * guarded folder; failing that, a non-empty runtime_preset guards game_path. The colour test needs
 * no database and goes through a table of texts.
 */
#include "preset_runtime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Compared with the error message letter for letter, so a change of wording has to be made here as
// well.
const std::string kRefused =
    "Восстановите моды или перейдите на стандартную версию перед сменой папки игры.";

// Makes the two files by which a folder counts as a game folder, cstrike.exe and
// cstrike/config.cfg. Each stream is a temporary that closes at the end of its statement, so both
// files are complete on return.
void make_game_folder(const fs::path& folder) {
  fs::create_directories(folder / "cstrike");
  std::ofstream(folder / "cstrike.exe") << "MZ";
  std::ofstream(folder / "cstrike" / "config.cfg") << "name \"player\"\n";
}

}  // namespace

TEST(EnsureGameFolderChangeAllowed, OnlyTheGuardedFolderItselfMayFollow) {
  TempFolder folder;
  const fs::path game = folder.path() / "game";
  const fs::path other = folder.path() / "other";
  make_game_folder(game);
  make_game_folder(other);
  fs::create_directory_symlink(game, folder.path() / "link");
  fs::create_directories(folder.path() / "empty");

  const std::string game_text = game.string();
  const std::string other_text = other.string();
  const std::string missing_text = (folder.path() / "missing").string();
  const std::string empty_text = (folder.path() / "empty").string();
  using Setting = std::optional<std::string>;
  // Stands for a setting that is not written at all, while "" is written as empty text. Both must
  // guard nothing.
  const Setting none;
  // An empty error means the change is allowed. Folders are compared by what they are and not by
  // their text: a trailing slash, a link and "cstrike/.." all lead back to the same game folder.
  // With mod_game_root set to other and game_path to game, moving to game is refused, because the
  // mod root decides. The last two cases fail on the guarded folder itself, so they answer its own
  // fault and not kRefused.
  const struct {
    const char* name;
    Setting mod_game_root;
    Setting runtime_preset;
    Setting game_path;
    std::string new_folder;
    std::string error;
  } kCases[] = {
      {"nothing guarded", none, none, game_text, missing_text, ""},
      {"game_path alone guards nothing", none, none, game_text, other_text, ""},
      {"empty preset guards nothing", none, "", game_text, other_text, ""},
      {"empty mod root guards nothing", "", none, game_text, other_text, ""},
      {"mod root: same text", game_text, none, none, game_text, ""},
      {"mod root: trailing slash", game_text, none, none, game_text + "/", ""},
      {"mod root: through a link", game_text, none, none, (folder.path() / "link").string(), ""},
      {"mod root: through a dot-dot", game_text, none, none, game_text + "/cstrike/..", ""},
      {"mod root: another game folder", game_text, none, none, other_text, kRefused},
      {"mod root: a missing folder", game_text, none, none, missing_text, kRefused},
      {"mod root: a folder without a client", game_text, none, none, empty_text, kRefused},
      {"mod root: empty text", game_text, none, none, "", kRefused},
      {"preset: game_path is guarded", none, "classic-plus", game_text, other_text, kRefused},
      {"preset: same folder", none, "classic-plus", game_text, game_text + "/", ""},
      {"preset without game_path", none, "classic-plus", "", other_text, ""},
      {"mod root wins over game_path", other_text, "classic-plus", game_text, game_text, kRefused},
      {"mod root wins, its own folder", other_text, "classic-plus", game_text, other_text, ""},
      {"guarded folder missing", missing_text, none, none, missing_text, "Папка игры не найдена"},
      {"guarded folder without a client", empty_text, none, none, empty_text,
       "В папке нет cstrike.exe и cstrike/config.cfg"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The case's name becomes the database's file name, so names must differ from each other and
    // hold no slash.
    auto db = open_database(folder.path() / (std::string(c.name) + ".db"), JobMarking::Leave);
    ASSERT_TRUE(db) << db.error().message;
    // The pairs refer to the case's settings without copying them, which holds because c outlives
    // the array.
    const std::pair<const char*, const Setting&> kSettings[] = {
        {"mod_game_root", c.mod_game_root},
        {"runtime_preset", c.runtime_preset},
        {"game_path", c.game_path},
    };
    for (const auto& [key, value] : kSettings) {
      if (value) {
        ASSERT_TRUE(write_setting(*db, key, *value));
      }
    }

    const auto allowed = ensure_game_folder_change_allowed(*db, c.new_folder);
    if (c.error.empty()) {
      // The message is evaluated only if the expectation fails, so error() is not called on a
      // success.
      EXPECT_TRUE(allowed) << allowed.error().message;
    } else {
      ASSERT_FALSE(allowed);
      EXPECT_EQ(allowed.error().message, c.error);
    }
  }
}

TEST(EnsureGameFolderChangeAllowed, UnreadableSettingsAreAnError) {
  TempFolder folder;
  auto db = open_database(folder.path() / "launcher.db", JobMarking::Leave);
  ASSERT_TRUE(db) << db.error().message;
  // Without its table the setting cannot be read. That has to be an error, since taking it for
  // "nothing guarded" would let the change through.
  ASSERT_TRUE(execute_sql(*db, "DROP TABLE settings"));
  const auto allowed = ensure_game_folder_change_allowed(*db, folder.path().string());
  ASSERT_FALSE(allowed);
  EXPECT_EQ(allowed.error().message, "Не удалось прочитать настройку");
}

TEST(IsCssColor, HexFormsAndColorFunctions) {
  // "rgb(" is 4 bytes and ")" is 1, so 59 digits make 64 in all, the longest function accepted,
  // and 60 make 65.
  const std::string function_of_64 = "rgb(" + std::string(59, '1') + ")";
  const std::string function_of_65 = "rgb(" + std::string(60, '1') + ")";
  ASSERT_EQ(function_of_64.size(), 64u);
  // Only the form is checked, not whether the numbers make a colour, so "rgb( )" passes while
  // "rgb()" has nothing inside. Between the brackets no letters may stand, which rules out "1e2",
  // "120deg" and nested functions.
  const struct {
    const char* name;
    std::string text;
    bool color;
  } kCases[] = {
      {"three digits (4 bytes)", "#abc", true},
      {"four digits", "#AbC9", true},
      {"six digits", "#f4c430", true},
      {"eight digits", "#F4C430ff", true},
      {"two digits", "#ab", false},
      {"five digits", "#abcde", false},
      {"seven digits", "#abcdef0", false},
      {"nine digits", "#abcdef012", false},
      {"number sign alone", "#", false},
      {"non-hex digit", "#abg", false},
      {"blank around", " #abc", false},
      {"rgb", "rgb(255, 0, 0)", true},
      {"rgba", "rgba(255,0,0,.5)", true},
      {"hsl", "hsl(120 100% 50%)", true},
      {"hsla with slash", "hsla(120, 100%, 50% / 0.5)", true},
      {"oklch with signs", "oklch(70% +0.1 -20)", true},
      {"function of 64 bytes", function_of_64, true},
      {"function of 65 bytes", function_of_65, false},
      {"empty brackets", "rgb()", false},
      {"blank inside only", "rgb( )", true},
      {"capital prefix", "RGB(1,2,3)", false},
      {"unknown function", "lab(50 0 0)", false},
      {"no closing bracket", "rgb(1,2,3", false},
      {"text after bracket", "rgb(1,2,3) ", false},
      {"letters inside", "rgb(1e2,0,0)", false},
      {"degrees unit", "hsl(120deg 50% 50%)", false},
      {"tab inside", "rgb(1,\t2,3)", false},
      {"nested function", "rgb(calc(1),2,3)", false},
      {"colour name", "red", false},
      {"empty", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_css_color(c.text), c.color) << c.text;
  }
}
