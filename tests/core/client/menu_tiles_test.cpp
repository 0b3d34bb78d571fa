/*
 * Checks the way from a picture to the menu's twelve tiles. fit_menu_canvas crops to 4:3 and
 * scales the crop to 800 x 600 in the top left corner of a black 1024 x 768 canvas;
 * menu_background_tiles decodes a picture and cuts its canvas into 256 x 256 TGA files at the
 * places menu_tile_table gives. One test builds the expected bytes by hand and another lets
 * ImageMagick read the files, so the layout is checked in two independent ways. The last test
 * covers comparing digests without letter case.
 */
#include "core/client/menu_tiles.h"

#include <gtest/gtest.h>

#include "tests/core/profiles/picture_tools.h"
#include "tests/test_support.h"

namespace {

// The 18 header bytes and 256 * 256 pixels of 3 bytes: 18 + 196608 = 196626.
constexpr std::size_t kTileSize = 196'626;
// The length is given because the literal holds zero bytes; without it the string would end at the
// first one.
const std::string kTileHeader("\0\0\x02\0\0\0\0\0\0\0\0\0\0\x01\0\x01\x18\0", 18);

// The canvas pixels of one tile, 8-bit RGB rows from the top: what a decoder must show.
std::string tile_region(const Picture& canvas, std::uint32_t x, std::uint32_t y) {
  // The canvas is one run of samples, three to a pixel. On a canvas 1024 wide, the tile at x =
  // 256, y = 0 starts at sample (0 * 1024 + 256) * 3 = 768.
  std::string rgb;
  for (std::uint32_t row = y; row < y + 256; ++row) {
    for (std::uint32_t column = x; column < x + 256; ++column) {
      for (int c = 0; c < 3; ++c) {
        rgb += static_cast<char>(canvas.samples[(std::size_t(row) * canvas.width + column) * 3 + c]);
      }
    }
  }
  return rgb;
}

std::string tile_named(const std::vector<MenuTile>& tiles, std::string_view name) {
  for (const MenuTile& tile : tiles) {
    if (tile.path == "cstrike/resource/background/" + std::string(name)) return tile.bytes;
  }
  // ADD_FAILURE records the missing name without returning, which FAIL could not do in a function
  // that has a value to return.
  ADD_FAILURE() << name;
  return {};
}

// An 8 x 6 picture is already 4:3, so one colour fills the 800 x 600 area, and the black in the
// tiles shows exactly where that area ends.
TEST(MenuBackgroundTiles, OneColourIn4To3GivesTheTileLayout) {
  auto png = encode_png(solid_picture(8, 6, {10, 20, 30}));
  ASSERT_TRUE(png);
  auto tiles = menu_background_tiles(*png);
  ASSERT_TRUE(tiles);
  ASSERT_EQ(tiles->size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    // The tiles must come in the order of the table, which other tests rely on when they use an
    // index.
    EXPECT_EQ((*tiles)[i].path, "cstrike/resource/background/" + std::string(menu_tile_table()[i].name));
    ASSERT_EQ((*tiles)[i].bytes.size(), kTileSize);
    EXPECT_EQ((*tiles)[i].bytes.substr(0, 18), kTileHeader);
  }
  const std::string colour = "\x1e\x14\x0a";  // blue, green, red
  const std::string black(3, '\0');
  const auto repeat = [](const std::string& pixel, int times) {
    std::string run;
    for (int i = 0; i < times; ++i) run += pixel;
    return run;
  };
  const std::string full_row = repeat(colour, 256);
  // Three full tiles cover 3 * 256 = 768 columns, which leaves 800 - 768 = 32 coloured ones in the
  // fourth and 224 black.
  const std::string d_row = repeat(colour, 32) + repeat(black, 224);
  EXPECT_EQ(tile_named(*tiles, "800_1_a_loading.tga").substr(18), repeat(full_row, 256));
  EXPECT_EQ(tile_named(*tiles, "800_1_d_loading.tga").substr(18), repeat(d_row, 256));
  // Rows go from the bottom up, so the black rows below the picture come first.
  EXPECT_EQ(tile_named(*tiles, "800_3_a_loading.tga").substr(18),
            repeat(repeat(black, 256), 168) + repeat(full_row, 88));
  // Two full tiles cover 512 rows, so the third has 600 - 512 = 88 coloured rows and 168 black
  // ones. This corner tile has both edges.
  EXPECT_EQ(tile_named(*tiles, "800_3_d_loading.tga").substr(18),
            repeat(repeat(black, 256), 168) + repeat(d_row, 88));
}

// Every pixel of an 800 x 600 picture differs from its neighbours, and the picture reaches the
// canvas unchanged: ImageMagick must see each tile as its own region, top row first.
TEST(MenuBackgroundTiles, ImageMagickReadsEachTileAsItsCanvasRegion) {
  Picture picture{800, 600, 3, 8, {}};
  for (std::uint32_t y = 0; y < 600; ++y) {
    for (std::uint32_t x = 0; x < 800; ++x) {
      // The third sample keeps what the remainders lose. The pixel at x = 300, y = 520 gives 44, 8
      // and 1 * 64 + 2 = 66; the largest is 3 * 64 + 2 = 194, so it fits in 8 bits.
      picture.samples.insert(picture.samples.end(),
                             {std::uint16_t(x % 256), std::uint16_t(y % 256), std::uint16_t(x / 256 * 64 + y / 256)});
    }
  }
  const Picture canvas = fit_menu_canvas(picture);
  auto png = encode_png(picture);
  ASSERT_TRUE(png);
  auto tiles = menu_background_tiles(*png);
  ASSERT_TRUE(tiles);
  TempFolder folder;
  for (std::size_t i = 0; i < 12; ++i) {
    const MenuTilePlace& place = menu_tile_table()[i];
    SCOPED_TRACE(place.name);
    const auto file = folder.path() / place.name;
    write_file(file, (*tiles)[i].bytes);
    const Decoded decoded = decode_with_imagemagick(file);
    EXPECT_EQ(decoded.size, "256x256");
    // EXPECT_TRUE keeps a failure from printing two strings of 196608 bytes.
    EXPECT_TRUE(decoded.rgb == tile_region(canvas, place.x, place.y));
  }
}

// Red outside the expected crop, blue inside: a crop one pixel off brings red into the canvas.
TEST(FitMenuCanvas, TakesTheCentredLargest4To3Crop) {
  // For 1920 x 1080 the crop is 1080 * 4 / 3 = 1440 wide and starts at (1920 - 1440) / 2 = 240.
  // For 1000 x 1000 it is 750 high and starts at 125.
  const struct {
    std::uint32_t width, height, x0, y0, crop_width, crop_height;
  } kCases[] = {
      {1920, 1080, 240, 0, 1440, 1080},
      {1000, 1000, 0, 125, 1000, 750},
      {1025, 768, 0, 0, 1024, 768},  // the odd column is cut on the right
      {800, 600, 0, 0, 800, 600},
      {1, 1, 0, 0, 1, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Picture picture{c.width, c.height, 4, 8, {}};
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const bool inside = x >= c.x0 && x < c.x0 + c.crop_width && y >= c.y0 && y < c.y0 + c.crop_height;
        // Alpha 0 inside: the stored colour shows, nothing is blended.
        picture.samples.insert(picture.samples.end(), inside ? std::initializer_list<std::uint16_t>{0, 0, 200, 0}
                                                             : std::initializer_list<std::uint16_t>{255, 0, 0, 255});
      }
    }
    const Picture canvas = fit_menu_canvas(picture);
    ASSERT_EQ(canvas.width, 1024u);
    ASSERT_EQ(canvas.height, 768u);
    ASSERT_EQ(canvas.channels, 3);
    bool as_expected = true;
    for (std::uint32_t y = 0; y < 768 && as_expected; ++y) {
      for (std::uint32_t x = 0; x < 1024 && as_expected; ++x) {
        const std::uint16_t* pixel = &canvas.samples[(std::size_t(y) * 1024 + x) * 3];
        // The scaled crop covers 800 x 600; the rest of the canvas stays black.
        const std::uint16_t blue = x < 800 && y < 600 ? 200 : 0;
        // A wrong pixel ends both loops, so a bad crop reports one position and not up to 786432
        // of them.
        as_expected = pixel[0] == 0 && pixel[1] == 0 && pixel[2] == blue;
        EXPECT_TRUE(as_expected) << "at " << x << "," << y;
      }
    }
  }
}

TEST(MenuBackgroundTiles, AnUndecodablePictureGivesNoTile) {
  expect_error(menu_background_tiles("not a picture"), "Не удалось прочитать картинку");
}

// The digest comes as a Result, and an error counts as a difference, so a file that could not be
// read never passes for a match.
TEST(DiffersIgnoreCase, ComparesDigestsWithoutLetterCase) {
  const std::string lower = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  std::string upper = lower;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string one_digit_off = lower;
  one_digit_off[10] = '0';
  const struct {
    const char* name;
    Result<std::string> digest;
    bool differs;
  } kCases[] = {
      {"upper against lower", upper, false},
      {"one digit off", one_digit_off, true},
      {"one character longer", lower + "0", true},
      {"an error", CoreError{"Не удалось открыть файл для проверки"}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(differs_ignore_case(c.digest, lower), c.differs);
  }
}

}  // namespace
