/*
 * A picture's bytes are decoded, cropped around the centre to about 4:3, scaled to 800 x 600, laid
 * on a black canvas and cut into tiles. menu_background_tiles runs that path and stops at a
 * decoding error. menu_tile_tga expects the three-channel canvas that fit_menu_canvas builds, and
 * the table gives it each tile's corner.
 */
#include "core/client/menu_tiles.h"

#include <algorithm>

#include "base/text.h"

namespace {

constexpr std::uint32_t kPictureWidth = 800;
constexpr std::uint32_t kPictureHeight = 600;
constexpr std::uint32_t kTileSide = 256;
constexpr std::size_t kTgaHeaderSize = 18;

// Samples lie row by row with a pixel's channels side by side, so each row is copied as one run.
// The rectangle must lie inside the picture; the clamping in fit_menu_canvas sees to that.
Picture crop(const Picture& picture, std::uint32_t x0, std::uint32_t y0, std::uint32_t width,
             std::uint32_t height) {
  const std::size_t channels = picture.channels;
  Picture part{width, height, picture.channels, picture.bits_per_channel, {}};
  part.samples.reserve(std::size_t(width) * height * channels);
  for (std::uint32_t y = y0; y < y0 + height; ++y) {
    const auto row = picture.samples.begin() + (std::size_t(y) * picture.width + x0) * channels;
    part.samples.insert(part.samples.end(), row, row + std::size_t(width) * channels);
  }
  return part;
}

}  // namespace

const std::array<MenuTilePlace, 12>& menu_tile_table() {
  static constexpr std::array<MenuTilePlace, 12> kTable = {{
      {"800_1_a_loading.tga", 0, 0},     {"800_1_b_loading.tga", 256, 0},
      {"800_1_c_loading.tga", 512, 0},   {"800_1_d_loading.tga", 768, 0},
      {"800_2_a_loading.tga", 0, 256},   {"800_2_b_loading.tga", 256, 256},
      {"800_2_c_loading.tga", 512, 256}, {"800_2_d_loading.tga", 768, 256},
      {"800_3_a_loading.tga", 0, 512},   {"800_3_b_loading.tga", 256, 512},
      {"800_3_c_loading.tga", 512, 512}, {"800_3_d_loading.tga", 768, 512},
  }};
  return kTable;
}

Picture fit_menu_canvas(const Picture& picture) {
  const std::uint64_t w = picture.width;
  const std::uint64_t h = picture.height;
  // At most one side is cut: 1920 x 1080 gives min(1440, 1920) = 1440 by min(1440, 1080) = 1080,
  // so 240 columns go from each side. The lower bound of 1 matters for a picture one pixel wide,
  // where 3 * 1 / 4 is 0.
  const auto crop_width = static_cast<std::uint32_t>(std::min(std::max<std::uint64_t>(4 * h / 3, 1), w));
  const auto crop_height = static_cast<std::uint32_t>(std::min(std::max<std::uint64_t>(3 * w / 4, 1), h));
  const Picture area = to_rgb8(resize_picture(
      crop(picture, (picture.width - crop_width) / 2, (picture.height - crop_height) / 2,
           crop_width, crop_height),
      kPictureWidth, kPictureHeight));

  // The samples start at zero, which leaves the canvas black beyond the copied 800 x 600.
  Picture canvas{kMenuCanvasWidth, kMenuCanvasHeight, 3, 8,
                 std::vector<std::uint16_t>(std::size_t(kMenuCanvasWidth) * kMenuCanvasHeight * 3)};
  for (std::uint32_t y = 0; y < kPictureHeight; ++y) {
    std::copy_n(area.samples.begin() + std::size_t(y) * kPictureWidth * 3, kPictureWidth * 3,
                canvas.samples.begin() + std::size_t(y) * kMenuCanvasWidth * 3);
  }
  return canvas;
}

std::string menu_tile_tga(const Picture& canvas, std::uint32_t x, std::uint32_t y) {
  // Zero filling settles the header fields not set below, among them the descriptor byte at 17,
  // whose zero means rows stored from the bottom.
  std::string tga(kTgaHeaderSize + std::size_t(kTileSide) * kTileSide * 3, '\0');
  tga[2] = 2;
  tga[13] = 1;  // width 256, little-endian
  tga[15] = 1;  // height 256
  tga[16] = 24;
  std::size_t out = kTgaHeaderSize;
  // The client reads the rows from the bottom up.
  for (std::uint32_t row = y + kTileSide; row-- > y;) {
    for (std::uint32_t column = x; column < x + kTileSide; ++column) {
      const std::size_t pixel = (std::size_t(row) * canvas.width + column) * 3;
      // TGA stores a pixel as blue, green, red, while the canvas holds red first.
      tga[out++] = static_cast<char>(canvas.samples[pixel + 2]);
      tga[out++] = static_cast<char>(canvas.samples[pixel + 1]);
      tga[out++] = static_cast<char>(canvas.samples[pixel]);
    }
  }
  return tga;
}

Result<std::vector<MenuTile>> menu_background_tiles(std::string_view picture_bytes) {
  auto picture = decode_picture(picture_bytes);
  if (!picture) return picture.error();
  const Picture canvas = fit_menu_canvas(*picture);
  std::vector<MenuTile> tiles;
  for (const MenuTilePlace& place : menu_tile_table()) {
    tiles.push_back({"cstrike/resource/background/" + std::string(place.name),
                     menu_tile_tga(canvas, place.x, place.y)});
  }
  return tiles;
}

bool differs_ignore_case(const Result<std::string>& digest, std::string_view expected) {
  if (!digest) return true;
  return !equals_ignoring_ascii_case(*digest, expected);
}
