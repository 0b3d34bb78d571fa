/*
 * Carries avatar pictures between the game folder and the page, in both directions. Loading checks
 * the name, finds the file, decodes the TGA and encodes it again as a PNG, with a drawn face
 * standing in for an absent default.tga. Storing decodes the player's picture, scales it to the
 * fixed square, builds a TGA in memory and names it by a hash of those bytes. Both directions find
 * their file through avatar_file, and nothing is kept between calls.
 */
#include "core/profiles/avatars.h"

#include <openssl/sha.h>

#include <array>
#include <cstdio>

#include "base/text.h"
#include "core/game_folder/game_folder.h"
#include "core/pictures/pictures.h"
#include "platform/files.h"
#include "platform/game_path.h"

namespace {

constexpr std::uint32_t kAvatarSide = 64;
constexpr std::uint32_t kLargestShownSide = 1024;
constexpr std::size_t kLongestName = 64;
constexpr std::size_t kLargestStoredPicture = 8 * 1024 * 1024;
// A 1024 x 1024 32-bit TGA with the longest image id, and room for trailing bytes.
constexpr std::size_t kLargestAvatarFile = 8 * 1024 * 1024;

constexpr std::string_view kBadName = "Некорректная аватарка";
constexpr std::string_view kNotFound = "Аватарка не найдена";
constexpr std::string_view kDamaged = "Аватарка повреждена";
constexpr std::string_view kNotShown = "Не удалось показать аватарку";

// Keeps the name to one file directly in the avatar folder: separators and ".." are refused, even
// inside a name such as "a..b.tga". The length test must stay first, because size() - 4 would wrap
// on a shorter name and substr would throw.
bool is_acceptable_name(std::string_view name) {
  return name.size() >= 4 && name.size() <= kLongestName &&
         equals_ignoring_ascii_case(name.substr(name.size() - 4), ".tga") &&
         name.find_first_of("/\\") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

Result<std::string> to_png(const Picture& picture) {
  auto png = encode_png(picture);
  if (!png) return CoreError{std::string(kNotShown)};
  return std::move(*png);
}

// Needs exactly three samples per pixel, since the loop reads i + 1 and i + 2 without a check. A
// 64 x 64 picture grows from 12288 samples to 16384.
Picture with_opaque_alpha(const Picture& rgb) {
  Picture rgba{rgb.width, rgb.height, 4, 8, {}};
  rgba.samples.reserve(rgb.samples.size() / 3 * 4);
  for (std::size_t i = 0; i < rgb.samples.size(); i += 3) {
    rgba.samples.insert(rgba.samples.end(), {rgb.samples[i], rgb.samples[i + 1], rgb.samples[i + 2], 255});
  }
  return rgba;
}

// Builds an uncompressed true-colour TGA: type 2 at byte 2, width and height at 12 and 14, 24 bits
// per pixel at 16. Only the low bytes of the sizes are set, which is enough for a side below 256.
// The result is 18 + 64 * 64 * 3 = 12306 bytes.
std::string avatar_tga(const Picture& rgb) {
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = static_cast<char>(kAvatarSide);
  tga[14] = static_cast<char>(kAvatarSide);
  tga[16] = 24;
  tga.reserve(18 + std::size_t(kAvatarSide) * kAvatarSide * 3);
  // The zero descriptor byte puts the origin at the bottom left, so rows go out from 63 down to 0,
  // each pixel as blue, green, red. Testing y before the decrement is what ends the loop, as an
  // unsigned y is never below 0.
  for (std::uint32_t y = kAvatarSide; y-- > 0;) {
    for (std::uint32_t x = 0; x < kAvatarSide; ++x) {
      const std::size_t pixel = (std::size_t(y) * kAvatarSide + x) * 3;
      tga += static_cast<char>(rgb.samples[pixel + 2]);
      tga += static_cast<char>(rgb.samples[pixel + 1]);
      tga += static_cast<char>(rgb.samples[pixel]);
    }
  }
  return tga;
}

// Four digest bytes give 8 digits, and the ninth char holds the terminator. The finished TGA is
// hashed rather than the uploaded bytes, so different uploads that scale to the same pixels share
// one file.
std::string content_name(std::string_view tga) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(tga.data()), tga.size(), digest);
  char name[9];
  std::snprintf(name, sizeof name, "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
  return std::string(name) + ".tga";
}

// The avatar's file as the game would find it: the folders and the name in any letter case.
Result<std::filesystem::path> avatar_file(const std::filesystem::path& game_folder,
                                          std::string_view name) {
  return resolve_game_path(game_folder, std::string(kAvatarFolder) + "/" + std::string(name));
}

}  // namespace

Result<std::string> placeholder_avatar_png() {
  Picture picture{kAvatarSide, kAvatarSide, 4, 8, {}};
  for (int y = 0; y < int(kAvatarSide); ++y) {
    for (int x = 0; x < int(kAvatarSide); ++x) {
      const bool eye = y == 26 && (x == 24 || x == 25 || x == 38 || x == 39);
      const bool mouth = y == 34 && (x == 31 || x == 32);
      // A disc around (32, 30) with a radius just under 16: x = 47 on the middle row gives 225 and
      // is inside, x = 48 gives 256 and is outside. Eyes and mouth lie within it, so they are
      // tested first below.
      const bool face = (x - 32) * (x - 32) + (y - 30) * (y - 30) <= 255;
      std::array<std::uint16_t, 4> colour = {0x48, 0x54, 0x44, 255};
      if (eye || mouth) colour = {0x30, 0x24, 0x1c, 255};
      else if (face) colour = {0xd6, 0xb0, 0x8c, 255};
      picture.samples.insert(picture.samples.end(), colour.begin(), colour.end());
    }
  }
  return to_png(picture);
}

Result<std::string> load_avatar_png(const std::filesystem::path& game_folder, std::string_view name) {
  if (name == "default") name = "default.tga";
  if (!is_acceptable_name(name)) return CoreError{std::string(kBadName)};
  const auto resolved = avatar_file(game_folder, name);
  if (!resolved) return resolved.error();
  const std::filesystem::path& file = *resolved;
  // Only an absent default.tga gets the drawn face; one that exists but cannot be decoded still
  // ends in an error below.
  if (equals_ignoring_ascii_case(name, "default.tga") && !is_regular_file_following_links(file)) {
    return placeholder_avatar_png();
  }
  const FileRead read = read_file_capped(file, kLargestAvatarFile);
  if (read.status == FileReadStatus::TooLarge) return CoreError{std::string(kDamaged)};
  if (read.status != FileReadStatus::Read) return CoreError{std::string(kNotFound)};
  const auto picture = decode_tga(read.bytes);
  if (!picture || picture->width > kLargestShownSide || picture->height > kLargestShownSide) {
    return CoreError{std::string(kDamaged)};
  }
  return to_png(picture->channels == 4 ? *picture : with_opaque_alpha(*picture));
}

Result<std::string> store_avatar(const std::filesystem::path& game_folder,
                                 std::string_view picture_bytes) {
  if (picture_bytes.empty() || picture_bytes.size() > kLargestStoredPicture) {
    return CoreError{"Картинка аватара должна быть не больше 8 МБ"};
  }
  // TGA has no signature, so any bytes could pass for one: an avatar must be a signed format.
  const CoreError unsupported{"Этот формат картинки не поддерживается"};
  if (!has_picture_signature(picture_bytes)) return unsupported;
  const auto picture = decode_picture(picture_bytes);
  if (!picture) return unsupported;
  // avatar_tga indexes 64 x 64 x 3 samples unchecked, so both the resize and the reduction to RGB
  // have to come before it.
  const std::string tga = avatar_tga(to_rgb8(resize_picture(*picture, kAvatarSide, kAvatarSide)));
  const std::string name = content_name(tga);
  const auto file = avatar_file(game_folder, name);
  if (!file) return file.error();
  const GameWrite written = write_game_file_within(game_folder, *file, tga);
  if (written) return name;
  if (written.failed_step == GameWriteStep::Folder) {
    return CoreError{"Не удалось подготовить папку аватарок"};
  }
  if (written.failed_step == GameWriteStep::Replace) return CoreError{"Не удалось записать аватарку"};
  return written.error();
}
