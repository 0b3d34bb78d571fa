// menu_tiles.h: the client's menu background: any picture fitted into the 1024 x 768 canvas
// (picture in the top-left 800 x 600, the rest black) and cut into the twelve 256 x 256 TGA tiles
// the client reads. Writing the tiles into a game folder is their users' part.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/pictures/pictures.h"

struct MenuTile {
  std::string path;  // relative to the game folder, forward slashes
  std::string bytes;
};

struct MenuTilePlace {
  std::string_view name;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};

inline constexpr std::uint32_t kMenuCanvasWidth = 1024;
inline constexpr std::uint32_t kMenuCanvasHeight = 768;

// The twelve tiles in the client's order: three rows of four.
const std::array<MenuTilePlace, 12>& menu_tile_table();

// 8-bit RGB, kMenuCanvasWidth x kMenuCanvasHeight.
Picture fit_menu_canvas(const Picture& picture);

// The 196,626 bytes of the tile whose top-left canvas pixel is (x, y), a place of the table.
std::string menu_tile_tga(const Picture& canvas, std::uint32_t x, std::uint32_t y);

// Error: decode_picture's.
Result<std::vector<MenuTile>> menu_background_tiles(std::string_view picture_bytes);

// Whether a digest (or the error of computing it) differs from the expected one, letter case
// ignored.
bool differs_ignore_case(const Result<std::string>& digest, std::string_view expected);
