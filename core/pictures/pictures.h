// pictures.h: pictures in memory: decoding by content (PNG, JPEG, WebP, BMP, uncompressed TGA),
// the triangle-filter resizes, 8-bit RGB conversion and PNG output. What a
// picture becomes (tiles, avatars, previews) is left to its users.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// Rows from the top, each from the left; `channels` samples a pixel (1 grey, 2 grey and alpha,
// 3 RGB, 4 RGBA) of 8 or 16 bits each, in the layout the file had.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 3;
  int bits_per_channel = 8;
  std::vector<std::uint16_t> samples;

  bool operator==(const Picture&) const = default;
};

// A picture whose samples (width x height x channels x bytes per sample, as the file declares
// them) take more bytes than this is refused before any decode allocates: 40,000,000 pixels of
// 8-bit RGB, 30,000,000 of 8-bit RGBA, 10,000,000 of 16-bit RGB.
inline constexpr std::uint64_t kPictureByteBudget = 120'000'000;

// Error: "Не удалось прочитать картинку" for anything that is not a whole picture of an accepted
// format within the byte budget. A PNG's image data is inflated no further than its declared
// rows need.
Result<Picture> decode_picture(std::string_view bytes);

// Whether the bytes open with the signature of a format decode_picture knows by content (PNG,
// JPEG, WebP, BMP); a TGA has none, and is read only when nothing else matches.
bool has_picture_signature(std::string_view bytes);

// Reads an uncompressed true-colour TGA (image type 2, 24 or 32 bits, either row order) as 8-bit
// RGB or RGBA; nothing when the header or the length does not hold. The byte budget applies.
std::optional<Picture> decode_tga(std::string_view bytes);

// Stretched to exactly `width` x `height` (both at least 1), the layout kept.
Picture resize_picture(const Picture& picture, std::uint32_t width, std::uint32_t height);
// As large as fits in the box with the aspect ratio kept; it may grow.
Picture fit_picture(const Picture& picture, std::uint32_t box_width, std::uint32_t box_height);
// Three 8-bit channels: alpha dropped unblended, 16 bits scaled, grey copied to all three.
Picture to_rgb8(const Picture& picture);
// A PNG of the picture's layout; 16-bit channels are written scaled to 8 bits, since the
// encoder has no 16-bit form. Fails only when the encoder does: the caller names the sentence.
std::optional<std::string> encode_png(const Picture& picture);
