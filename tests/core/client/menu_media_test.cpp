/*
 * Runs apply_menu_media on real folders and checks the outcome by the bytes left on disk. A choice
 * of background and music is copied under the fixed names the game's menu uses, while what was
 * there before goes into stock copies beside those files. MediaGame builds such a folder, and a
 * test then applies choices and compares menu files, tiles and stock copies. Stock copies outlive
 * the call that made them, so the calls inside one test depend on their order. Refusals are
 * checked by message and by what stayed unchanged.
 */
#include "core/client/menu_media.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "core/client/menu_tiles.h"
#include "core/pictures/pictures.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// Both paths are relative to the game folder and end in a slash, so a file name can be appended as
// it is to form a choice.
const std::string kBackgrounds = "cstrike/orvanix/backgrounds/";
const std::string kMusic = "cstrike/orvanix/music/";

// Twelve pixels of one colour. The 4 x 3 size is already in the canvas's proportion, so the crop
// takes the whole picture and the colour alone tells the tiles of two pictures apart.
std::string solid_png(std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
  Picture picture{4, 3, 3, 8, {}};
  for (int i = 0; i < 12; ++i) picture.samples.insert(picture.samples.end(), {red, green, blue});
  return *encode_png(picture);
}

// The twelve tiles the picture becomes, by file name.
std::map<std::string, std::string> tiles_of(const std::string& png) {
  std::map<std::string, std::string> tiles;
  // The result is held in a variable because the loop walks the tiles inside it; looping over a
  // dereferenced temporary could leave the references dangling.
  const auto made = menu_background_tiles(png);
  for (const MenuTile& tile : *made) {
    tiles[fs::path(tile.path).filename().string()] = tile.bytes;
  }
  return tiles;
}

// A game folder with its own menu music and video, the first four of its own tiles, and the
// launcher's media folder holding two tunes, a video and two pictures.
struct MediaGame {
  // Members are initialised in the order they are declared: the temporary folder first, then the
  // root inside it, then the paths built from the root. Moving one above a member it uses would
  // read an object that does not exist yet.
  TempFolder temp;
  // The temporary path is resolved first, so no link of the system's own lies on the way to the
  // game folder.
  fs::path root = make_game_folder(fs::canonical(temp.path()) / "game", "");
  fs::path media = root / "cstrike/media";
  fs::path tiles = root / kMenuBackgroundFolder;
  fs::path mp3 = media / "gamestartup.mp3";
  fs::path bik = media / "gamestartup.bik";
  std::string red = solid_png(200, 0, 0);
  std::string blue = solid_png(0, 0, 200);

  MediaGame() {
    write_file(mp3, "game's music");
    write_file(bik, "game's video");
    // Tiles 4 to 11 are left out on purpose, so a picture must both replace files and add new
    // ones.
    for (int i = 0; i < 4; ++i) write_file(tile(i), "game's tile " + std::to_string(i));
    write_file(root / kMusic / "first.mp3", "first tune");
    write_file(root / kMusic / "second.mp3", "second tune");
    write_file(root / kBackgrounds / "intro.bik", "launcher's video");
    write_file(root / kBackgrounds / "red.png", red);
    write_file(root / kBackgrounds / "blue.png", blue);
  }

  fs::path tile(int index) const { return tiles / menu_tile_table()[index].name; }
  // The suffix goes after the whole name, extension included: gamestartup.mp3 becomes
  // gamestartup.mp3.orvanix-stock.
  static fs::path stock(const fs::path& file) { return file.string() + ".orvanix-stock"; }

  void expect_tiles(const std::string& png) const {
    for (const auto& [name, bytes] : tiles_of(png)) {
      SCOPED_TRACE(name);
      EXPECT_EQ(read_file(tiles / name), bytes);
    }
  }
  // The first four stock copies hold the game's bytes. The other eight must be empty files, which
  // record that the game had no such tile.
  void expect_stock_tiles() const {
    for (int i = 0; i < 12; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(read_file(stock(tile(i))), i < 4 ? "game's tile " + std::to_string(i) : "");
      // Empty content is not enough here: the marker file itself has to exist.
      EXPECT_TRUE(fs::is_regular_file(stock(tile(i))));
    }
  }
};

}  // namespace

// Four choices follow each other on one game: a video with a tune, a picture with another tune, a
// picture alone, then nothing. Each step starts from the files the step before left behind.
TEST(ApplyMenuMedia, ChoosingChangingAndChoosingNothingBringsTheGamesFilesBack) {
  MediaGame game;

  ASSERT_TRUE(apply_menu_media(game.root, kBackgrounds + "intro.bik", kMusic + "first.mp3"));
  EXPECT_EQ(read_file(game.mp3), "first tune");
  EXPECT_EQ(read_file(game.stock(game.mp3)), "game's music");
  EXPECT_EQ(read_file(game.bik), "launcher's video");
  EXPECT_EQ(read_file(game.stock(game.bik)), "game's video");
  EXPECT_EQ(read_file(game.tile(0)), "game's tile 0") << "a video leaves the tiles";

  // Other choices never touch the copies made the first time.
  ASSERT_TRUE(apply_menu_media(game.root, kBackgrounds + "red.png", kMusic + "second.mp3"));
  EXPECT_EQ(read_file(game.mp3), "second tune");
  EXPECT_EQ(read_file(game.stock(game.mp3)), "game's music");
  // From here the game's own video exists only as its stock copy, which the last step needs to
  // bring it back.
  EXPECT_FALSE(fs::exists(game.bik)) << "a picture takes the video out";
  EXPECT_EQ(read_file(game.stock(game.bik)), "game's video");
  game.expect_tiles(game.red);
  game.expect_stock_tiles();

  // The file on disk is blue.png, so the choice is matched without regard to letter case. The
  // empty music choice brings the game's tune back while the picture still changes.
  ASSERT_TRUE(apply_menu_media(game.root, kBackgrounds + "BLUE.png", ""));
  game.expect_tiles(game.blue);
  game.expect_stock_tiles();
  EXPECT_EQ(read_file(game.mp3), "game's music");

  // Restoring copies from the stock files and leaves them in place, so a later choice can be
  // undone again.
  ASSERT_TRUE(apply_menu_media(game.root, "", ""));
  EXPECT_EQ(read_file(game.mp3), "game's music");
  EXPECT_EQ(read_file(game.bik), "game's video");
  EXPECT_EQ(read_file(game.stock(game.mp3)), "game's music");
  EXPECT_EQ(read_file(game.stock(game.bik)), "game's video");
  game.expect_tiles(game.blue);  // no choice leaves the last picture's tiles
  game.expect_stock_tiles();
}

TEST(ApplyMenuMedia, AGameWithoutItsOwnMusicGetsNoneBack) {
  TempFolder temp;
  const fs::path root = make_game_folder(fs::canonical(temp.path()), "");
  write_file(root / kMusic / "first.mp3", "first tune");
  write_file(root / kMusic / "second.mp3", "second tune");
  const fs::path mp3 = root / "cstrike/media/gamestartup.mp3";
  const fs::path stock = root / "cstrike/media/gamestartup.mp3.orvanix-stock";

  // Nothing chosen and nothing kept: only the media folder is made.
  auto expected = snapshot_tree(root);
  // In a snapshot a folder is entered with "/" as its value.
  expected["cstrike/media"] = "/";
  ASSERT_TRUE(apply_menu_media(root, "", ""));
  EXPECT_EQ(snapshot_tree(root), expected);

  ASSERT_TRUE(apply_menu_media(root, "", kMusic + "first.mp3"));
  EXPECT_EQ(read_file(mp3), "first tune");
  // The empty stock file must exist, because it tells a game without music from one whose music
  // has not been kept yet. Without it the next choice would keep the launcher's first tune as the
  // game's.
  ASSERT_TRUE(fs::is_regular_file(stock));
  EXPECT_EQ(read_file(stock), "") << "the game had no music";
  // The launcher's first tune is not taken for the game's own.
  ASSERT_TRUE(apply_menu_media(root, "", kMusic + "second.mp3"));
  EXPECT_EQ(read_file(stock), "");
  ASSERT_TRUE(apply_menu_media(root, "", ""));
  // An empty stock copy is restored by removing the menu file, not by writing an empty one, and
  // the marker itself stays.
  EXPECT_FALSE(fs::exists(mp3));
  EXPECT_TRUE(fs::is_regular_file(stock));

  // A choice of the menu file itself copies nothing, not even into a stock copy.
  fs::remove(stock);
  write_file(mp3, "game's music");
  write_file(root / "cstrike/media/my.bik", "player's video");
  // The music's source and destination are the same file here. The background is on disk as
  // my.bik, so letter case is ignored in the extension too, and it still counts as a video.
  ASSERT_TRUE(apply_menu_media(root, "cstrike/media/my.BIK", "cstrike/media/gamestartup.mp3"));
  EXPECT_FALSE(fs::exists(stock));
  EXPECT_EQ(read_file(root / "cstrike/media/gamestartup.bik"), "player's video");
}

TEST(ApplyMenuMedia, AChoiceThatCannotBeAppliedIsRefused) {
  // Pads a valid picture with zero bytes up to the wanted size, so the size is the one thing that
  // decides between the two large cases.
  const auto padded_png = [](std::size_t size) {
    std::string png = solid_png(1, 2, 3);
    png.resize(size, '\0');  // a decoder stops at the picture's end
    return png;
  };
  // The limit is inclusive: 12 * 1024 * 1024 = 12582912 bytes pass and 12582913 are refused. An
  // empty error means the choice must succeed.
  const struct {
    const char* name;
    std::string background;
    std::string music;
    std::string file_bytes;  // written at the background's path when not empty
    std::string error;
  } kCases[] = {
      {"missing music", "", kMusic + "none.mp3", "", "Файл фона или музыки не найден"},
      {"missing background", kBackgrounds + "none.png", "", "", "Файл фона или музыки не найден"},
      {"a picture of exactly 12 MiB", kBackgrounds + "big.png", "", padded_png(12582912), ""},
      {"one byte more", kBackgrounds + "big.png", "", padded_png(12582913), "Фон больше 12 МБ"},
      {"a text file named .png", kBackgrounds + "text.png", "", "not a picture",
       "Не удалось прочитать картинку"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new game for each case keeps one case's files and stock copies away from the next.
    MediaGame game;
    if (!c.file_bytes.empty()) write_file(game.root / c.background, c.file_bytes);
    const auto result = apply_menu_media(game.root, c.background, c.music);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().message;
      // The setup writes tiles 0 to 3, so tile 11 can come only from the applied picture. Its
      // bytes must equal those of the unpadded one.
      EXPECT_EQ(read_file(game.tile(11)), tiles_of(solid_png(1, 2, 3)).at("800_3_d_loading.tga"));
    } else {
      expect_error(result, c.error);
      EXPECT_EQ(read_file(game.tile(0)), "game's tile 0");
    }
  }
}

// Each case plants one link or folder where a plain file or folder is expected, then applies a
// choice that would have to go through it. The outside folder stands for files that do not belong
// to the game.
TEST(ApplyMenuMedia, LinksAreNeverWrittenThroughNorTakenOut) {
  const struct {
    const char* name;
    std::function<void(MediaGame&, const fs::path& outside)> plant;
    std::string background;
    std::string music;
    std::string error;
  } kCases[] = {
      {"a link in the menu music's place",
       [](MediaGame& g, const fs::path& outside) {
         // The real file has to go first, since a link cannot be created over an existing name.
         fs::remove(g.mp3);
         fs::create_symlink(outside / "victim.mp3", g.mp3);
       },
       "", kMusic + "first.mp3", "Символическая ссылка игры не изменена"},
      {"a link in a tile's place",
       [](MediaGame& g, const fs::path& outside) {
         // The setup writes no tile 5, so this removes nothing and reports no error.
         fs::remove(g.tile(5));
         fs::create_symlink(outside / "victim.mp3", g.tile(5));
       },
       kBackgrounds + "red.png", "", "Символическая ссылка игры не изменена"},
      {"a link in the stock copy's place",
       [](MediaGame& g, const fs::path& outside) {
         fs::create_symlink(outside / "victim.mp3", MediaGame::stock(g.mp3));
       },
       "", kMusic + "first.mp3", "Не удалось сохранить исходный файл"},
      {"a dangling link in the stock copy's place",
       [](MediaGame& g, const fs::path& outside) {
         // The target does not exist. Writing through the link would create made.mp3, which the
         // comparison of the outside folder would show.
         fs::create_symlink(outside / "made.mp3", MediaGame::stock(g.mp3));
       },
       "", kMusic + "first.mp3", "Не удалось сохранить исходный файл"},
      {"the media folder a link out of the game",
       [](MediaGame& g, const fs::path& outside) {
         // The folder already holds the game's files, so it is removed with its content before the
         // link takes its name.
         fs::remove_all(g.media);
         fs::create_symlink(outside, g.media);
       },
       "", kMusic + "first.mp3", "Не удалось подготовить папку media"},
      {"the background folder a link out of the game",
       [](MediaGame& g, const fs::path& outside) {
         fs::remove_all(g.tiles);
         fs::create_symlink(outside, g.tiles);
       },
       kBackgrounds + "red.png", "", "Не удалось подготовить фон меню"},
      {"a chosen tune that links out of the game",
       [](MediaGame& g, const fs::path& outside) {
         // The link leads to a real, readable file, so the refusal has to come from where the path
         // ends up and not from a failed read.
         fs::create_symlink(outside / "victim.mp3", g.root / kMusic / "linked.mp3");
       },
       "", kMusic + "linked.mp3", "Файл фона или музыки вне папки игры"},
      {"a chosen folder",
       [](MediaGame& g, const fs::path&) { fs::create_directories(g.root / kMusic / "dir.mp3"); },
       "", kMusic + "dir.mp3", "Файл фона или музыки вне папки игры"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MediaGame game;
    TempFolder outside_temp;
    const fs::path outside = outside_temp.path();
    write_file(outside / "victim.mp3", "not the game's");
    c.plant(game, outside);
    // Taken after planting and before applying, so any difference found later is the work of
    // apply_menu_media.
    const auto outside_before = snapshot_tree(outside);

    expect_error(apply_menu_media(game.root, c.background, c.music), c.error);
    EXPECT_EQ(snapshot_tree(outside), outside_before);
    // Where the tune or its folder is itself a link, reading it would show the outside file, so
    // the check is left out. In the other cases the music must survive, also when its stock copy
    // could not be made.
    if (!fs::is_symlink(game.mp3) && !fs::is_symlink(game.media)) {
      EXPECT_EQ(read_file(game.mp3), "game's music");
    }
  }
}
