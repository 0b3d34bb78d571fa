/*
 * Tests reading avatars from the game folder as PNG and storing uploaded pictures as TGA. The
 * loading tests write small hand-made TGA files and compare the decoded pixels; the storing tests
 * encode a picture, store it and inspect the bytes on disk. Two details of the TGA format run
 * through all of it: pixels are stored blue first, and rows start at the bottom unless the
 * descriptor says otherwise.
 */
#include "core/profiles/avatars.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/core/profiles/picture_tools.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr const char kDamaged[] = "Аватарка повреждена";

// The members depend on each other in declaration order: the folder, then the root in it, then the
// avatar path. The avatar folder itself is not created, which lets a test check that a refused
// upload has not made it.
struct Game {
  TempFolder folder;
  fs::path root = make_game_folder(fs::canonical(folder.path()) / "game", "");
  fs::path avatars = root / kAvatarFolder;
};

// Falls back to an empty picture on failure, so the caller's comparison fails normally instead of
// opening a failed result.
Picture decoded_png(const Result<std::string>& png) {
  EXPECT_TRUE(png);
  if (!png) return {};
  auto picture = decode_picture(*png);
  EXPECT_TRUE(picture);
  return picture ? *picture : Picture{};
}

TEST(LoadAvatarPng, RefusesNamesOutsideTheRule) {
  Game game;
  // A readable picture outside the avatar folder, so "../x.tga" is refused because of its name and
  // not because there is nothing to find.
  write_file(game.root / "platform/userdata/x.tga", tga_file(1, 1, 24, "abc"));
  for (const std::string& name : std::vector<std::string>{"", std::string(61, 'a') + ".tga", "a.png", "tga", "../x.tga",
                                 "a/b.tga", "a\\b.tga", "a..b.tga", "Default"}) {
    SCOPED_TRACE(name);
    expect_error(load_avatar_png(game.root, name), "Некорректная аватарка");
  }
  expect_error(load_avatar_png(game.root, "missing.tga"), "Аватарка не найдена");
  fs::create_directories(game.avatars / "folder.tga");
  expect_error(load_avatar_png(game.root, "folder.tga"), "Аватарка не найдена");
  // The longest accepted name: 60 letters and the extension make 64 characters, while the 61
  // letters above make 65. It also shows that the extension may be in upper case.
  write_file(game.avatars / (std::string(60, 'a') + ".TGA"), tga_file(1, 1, 24, "abc"));
  EXPECT_TRUE(load_avatar_png(game.root, std::string(60, 'a') + ".TGA"));
}

// Each file has one defect. 17 bytes is one short of the 18-byte header, type 10 is run-length
// colour, and a 2 x 2 picture at 32 bits needs 16 bytes but gets 15. The 1025-wide file has all
// its pixels, so its width alone is the reason.
TEST(LoadAvatarPng, RefusesDamagedTga) {
  Game game;
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"shorter than a header", std::string(17, '\0')},
      {"run-length pixels", tga_file(1, 1, 24, "abc", 0, 10)},
      {"16-bit pixels", tga_file(1, 1, 16, "ab")},
      {"1025 wide", tga_file(1025, 1, 24, std::string(1025 * 3, 'x'))},
      {"no height", tga_file(1, 0, 24, "")},
      {"pixels cut short", tga_file(2, 2, 32, std::string(15, 'x'))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    write_file(game.avatars / "a.tga", c.bytes);
    expect_error(load_avatar_png(game.root, "a.tga"), kDamaged);
  }
}

TEST(LoadAvatarPng, ShowsRowsInTheOrderTheDescriptorSays) {
  Game game;
  // Blue first, so 00 00 ff is red and ff 00 00 is blue. Without descriptor bit 0x20 the first
  // stored row is the bottom one, and blue ends up on top.
  const std::string red_then_blue("\0\0\xff\xff\0\0", 6);
  const struct {
    const char* name;
    std::string bytes;
    Picture expected;
  } kCases[] = {
      {"bottom row first", tga_file(1, 2, 24, red_then_blue), make_picture(1, 2, 4, {0, 0, 255, 255, 255, 0, 0, 255})},
      {"top row first", tga_file(1, 2, 24, red_then_blue, 0x20), make_picture(1, 2, 4, {255, 0, 0, 255, 0, 0, 255, 255})},
      {"alpha kept, bytes after the pixels ignored", tga_file(1, 1, 32, "\x01\x02\x03\x04trailing"),
       make_picture(1, 1, 4, {3, 2, 1, 4})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    write_file(game.avatars / "a.tga", c.bytes);
    EXPECT_EQ(decoded_png(load_avatar_png(game.root, "a.tga")), c.expected);
  }
}

// Goes through the fallback step by step: with no file, and with a folder in the file's place, the
// placeholder is returned; a real default.tga then takes precedence over it.
TEST(LoadAvatarPng, AMissingDefaultIsThePlaceholder) {
  Game game;
  const Picture placeholder = decoded_png(placeholder_avatar_png());
  ASSERT_EQ(placeholder.width, 64u);
  ASSERT_EQ(placeholder.height, 64u);
  ASSERT_EQ(placeholder.channels, 4);
  // Uses a fixed width of 64 and four channels, which is why the size checks above are fatal.
  // Pixel (32, 45), for example, starts at sample (45 * 64 + 32) * 4 = 11648.
  const auto pixel = [&](int x, int y) {
    const auto at = placeholder.samples.begin() + (y * 64 + x) * 4;
    return std::vector<std::uint16_t>(at, at + 4);
  };
  const std::vector<std::uint16_t> background = {0x48, 0x54, 0x44, 255};
  const std::vector<std::uint16_t> face = {0xd6, 0xb0, 0x8c, 255};
  const std::vector<std::uint16_t> feature = {0x30, 0x24, 0x1c, 255};
  EXPECT_EQ(pixel(0, 0), background);
  EXPECT_EQ(pixel(32, 30), face);
  EXPECT_EQ(pixel(32, 45), face);        // 15 * 15 = 225, inside
  EXPECT_EQ(pixel(32, 46), background);  // 16 * 16 = 256, outside
  for (auto [x, y] : {std::pair{24, 26}, {25, 26}, {38, 26}, {39, 26}, {31, 34}, {32, 34}}) {
    EXPECT_EQ(pixel(x, y), feature) << x << "," << y;
  }
  // One pixel to the right of the feature at 31 and 32, so this fixes where it ends.
  EXPECT_EQ(pixel(33, 34), face);

  for (const char* name : {"default", "default.tga", "DEFAULT.TGA"}) {
    EXPECT_EQ(decoded_png(load_avatar_png(game.root, name)), placeholder) << name;
  }
  fs::create_directories(game.avatars / "default.tga");
  EXPECT_EQ(decoded_png(load_avatar_png(game.root, "default")), placeholder);
  fs::remove(game.avatars / "default.tga");
  write_file(game.avatars / "default.tga", tga_file(1, 1, 24, "abc"));
  // The bytes "abc" are blue, green and red, so they come out as c, b, a with full alpha.
  EXPECT_EQ(decoded_png(load_avatar_png(game.root, "default")), make_picture(1, 1, 4, {'c', 'b', 'a', 255}));
}

std::string png_of(const Picture& picture) {
  auto png = encode_png(picture);
  EXPECT_TRUE(png);
  return png.value_or("");
}

TEST(StoreAvatar, StoresA64By64TgaNamedByItsContent) {
  Game game;
  // Left half red, right half blue, 200 x 100: squeezed, not cropped.
  Picture wide{200, 100, 3, 8, {}};
  for (std::uint32_t y = 0; y < 100; ++y) {
    for (std::uint32_t x = 0; x < 200; ++x) {
      wide.samples.insert(wide.samples.end(), x < 100 ? std::initializer_list<std::uint16_t>{255, 0, 0}
                                                      : std::initializer_list<std::uint16_t>{0, 0, 255});
    }
  }
  const std::string png = png_of(wide);
  auto name = store_avatar(game.root, png);
  ASSERT_TRUE(name);
  EXPECT_TRUE(std::regex_match(*name, std::regex("[0-9a-f]{8}\\.tga")));
  const std::string stored = read_file(game.avatars / *name);
  // 18 header bytes and 64 * 64 * 3 = 12288 pixel bytes.
  ASSERT_EQ(stored.size(), 12'306u);
  // Type 2 is uncompressed colour, 0x40 is 64 for both sides and 0x18 is 24 bits. The descriptor
  // is 0, so the first stored row is the bottom one.
  EXPECT_EQ(stored.substr(0, 18), std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x40\0\x40\0\x18\0", 18));
  EXPECT_EQ(stored.substr(18, 3), std::string("\0\0\xff", 3));                // bottom-left red
  EXPECT_EQ(stored.substr(18 + 63 * 3, 3), std::string("\xff\0\0", 3));       // bottom-right blue
  // Columns 31 and 32 centre at 98.4375 and 101.5625 with a filter 3.125 wide: red weighs 2.78
  // of 3.14 in the first, so 226 red and 29 blue, mirrored in the second.
  EXPECT_EQ(stored.substr(18 + 31 * 3, 6), std::string("\x1d\0\xe2\xe2\0\x1d", 6));

  // The name depends on the content alone, so storing the same picture again gives the same name
  // and no second file.
  auto again = store_avatar(game.root, png);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *name);
  EXPECT_EQ(std::distance(fs::directory_iterator(game.avatars), fs::directory_iterator()), 1);
}

// The game finds its files in any letter case, so a folder spelled otherwise on disk is the
// avatars' folder, never a second one beside it.
TEST(StoreAvatar, UsesTheAvatarFolderAsSpelledOnDisk) {
  Game game;
  const fs::path spelled = game.root / "Platform" / "UserData" / "Default_Avatars";
  fs::create_directories(spelled);
  auto name = store_avatar(game.root, png_of(Picture{2, 2, 3, 8, std::vector<std::uint16_t>(12, 200)}));
  ASSERT_TRUE(name);
  EXPECT_TRUE(fs::is_regular_file(spelled / *name));
  EXPECT_FALSE(fs::exists(game.root / "platform"));
  EXPECT_TRUE(load_avatar_png(game.root, *name));
}

// Has another program read the file, because a row order mistaken in both our writer and our
// reader would cancel out. The second half checks the PNG made by load_avatar_png in the same way.
TEST(StoreAvatar, ImageMagickSeesTheStoredPictureUpright) {
  Game game;
  Picture halves{64, 64, 3, 8, {}};
  for (std::uint32_t i = 0; i < 64 * 64; ++i) {
    halves.samples.insert(halves.samples.end(), i < 32 * 64 ? std::initializer_list<std::uint16_t>{250, 10, 10}
                                                            : std::initializer_list<std::uint16_t>{10, 10, 250});
  }
  auto name = store_avatar(game.root, png_of(halves));
  ASSERT_TRUE(name);
  const Decoded decoded = decode_with_imagemagick(game.avatars / *name);
  EXPECT_EQ(decoded.size, "64x64");
  // Compared inside EXPECT_TRUE so that a failure does not print thousands of raw bytes.
  EXPECT_TRUE(decoded.rgb == sample_bytes(halves));

  const fs::path shown = game.folder.path() / "shown.png";
  write_file(shown, *load_avatar_png(game.root, *name));
  const Decoded png = decode_with_imagemagick(shown);
  EXPECT_EQ(png.size, "64x64");
  EXPECT_TRUE(png.rgb == sample_bytes(halves));
}

// The stored file has no alpha. A fully transparent pixel must keep its colour and not be blended
// with a background: 10, 20, 30 becomes 1e 14 0a, blue first.
TEST(StoreAvatar, TransparentPixelsKeepTheirStoredColour) {
  Game game;
  auto name = store_avatar(game.root, png_of(solid_picture(64, 64, {10, 20, 30, 0})));
  ASSERT_TRUE(name);
  const std::string stored = read_file(game.avatars / *name);
  std::string pixels;
  for (int i = 0; i < 64 * 64; ++i) pixels += "\x1e\x14\x0a";
  EXPECT_EQ(stored.substr(18), pixels);
}

TEST(StoreAvatar, Refusals) {
  Game game;
  expect_error(store_avatar(game.root, ""), "Картинка аватара должна быть не больше 8 МБ");
  expect_error(store_avatar(game.root, std::string(8 * 1024 * 1024 + 1, 'B')),
               "Картинка аватара должна быть не больше 8 МБ");
  expect_error(store_avatar(game.root, "GIF89a"), "Этот формат картинки не поддерживается");
  // A TGA has no signature: a whole, readable one is refused all the same.
  const std::string tga = tga_file(2, 2, 24, std::string(12, 'x'));
  ASSERT_TRUE(decode_tga(tga));
  expect_error(store_avatar(game.root, tga), "Этот формат картинки не поддерживается");
  // None of the refusals above may get as far as creating the avatar folder.
  EXPECT_FALSE(fs::exists(game.avatars));

  // A plain file where a parent folder belongs makes it impossible to create the avatar folder.
  write_file(game.root / "platform/userdata", "a file where the folder goes");
  expect_error(store_avatar(game.root, png_of(solid_picture(2, 2, {1, 2, 3}))),
               "Не удалось подготовить папку аватарок");
}

}  // namespace
