/*
 * Points a preset's desktop entry at an icon, and checks and stores the icon files this needs.
 * update_shortcut_icons searches through find_launcher_entry and, only once an entry matches, has
 * store_icon pass the bytes through validate_ico and write them; then it rewrites the entry.
 * validate_ico walks the icon's directory and hands each image to the PNG or the bitmap check. The
 * launcher's own icon takes a simpler path: the installed file is compared and replaced when it
 * differs.
 */
#include "core/launcher/desktop_shortcuts.h"

#include <cstdint>
#include <system_error>
#include <vector>

#include "core/formats/manifest_revision.h"
#include "core/formats/preset_code.h"
#include "core/pictures/pictures.h"
#include "platform/desktop_entry.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kIcoLimit = 4 * 1024 * 1024;
constexpr std::size_t kIcoHeaderSize = 6;
constexpr std::size_t kIcoEntrySize = 16;
constexpr std::uint16_t kIcoImageLimit = 64;
// The PNG check reads the height at bytes 20 to 23 with no size test of its own, so 24 is the
// least size that keeps that read in bounds.
constexpr std::uint32_t kSmallestImage = 24;
constexpr std::uint32_t kBitmapHeaderSize = 40;
// Far more than any entry a setup program writes; the read stays bounded.
constexpr std::size_t kEntryLimit = 1024 * 1024;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
// The length is spelled out because the text begins with zero bytes, where a plain literal would
// give an empty view.
constexpr std::string_view kPngHeaderChunk = std::string_view("\0\0\0\x0dIHDR", 8);

CoreError invalid_ico() { return CoreError{"invalid Windows ICO"}; }
CoreError system_error(std::errc code) {
  return CoreError{std::make_error_code(code).message()};
}

// Goes from the last byte down, so the bytes 0x02 0x01 give 0x0102, or 258. The caller must have
// checked that `at + width` stays inside `bytes`.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

std::uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// A directory entry's width or height byte; 0 stands for 256.
std::uint32_t icon_dimension(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value == 0 ? 256 : value;
}

// The directory entry, the header chunk and the decoded picture must all agree on the size. The
// header comes first, so a mismatch there is refused before the costlier decoding.
bool is_png_image(std::string_view image, std::uint32_t width, std::uint32_t height) {
  if (image.substr(8, 8) != kPngHeaderChunk || big_endian_32(image, 16) != width ||
      big_endian_32(image, 20) != height) {
    return false;
  }
  const auto picture = decode_picture(image);
  return picture && picture->width == width && picture->height == height;
}

// The header's sizes must leave room for the colour table, the colour rows and the mask rows,
// each row padded to 32 bits; sums in 64 bits so no header can wrap them.
bool is_bitmap_image(std::string_view image, std::uint32_t width, std::uint32_t height) {
  if (image.size() < kBitmapHeaderSize) return false;
  const std::uint32_t header_size = little_endian(image, 0, 4);
  if (header_size != 40 && header_size != 108 && header_size != 124) return false;
  if (header_size > image.size()) return false;
  // An icon's bitmap header counts colour rows and mask rows together, so its height is twice the
  // entry's: a 32 x 32 image declares 32 and 64.
  if (little_endian(image, 4, 4) != width || little_endian(image, 8, 4) != 2 * height) {
    return false;
  }
  const std::uint32_t bit_count = little_endian(image, 14, 2);
  if (bit_count != 1 && bit_count != 4 && bit_count != 8 && bit_count != 16 && bit_count != 24 &&
      bit_count != 32) {
    return false;
  }
  // Only depths up to 8 bits are given a colour table, and a count of 0 means the full one: 16
  // colours at 4 bits.
  std::uint64_t colours = 0;
  if (bit_count <= 8) {
    const std::uint64_t most = std::uint64_t{1} << bit_count;
    const std::uint64_t used = little_endian(image, 32, 4);
    if (used > most) return false;
    colours = used == 0 ? most : used;
  }
  // For 32 x 32 at 4 bits a colour row takes 16 bytes and a mask row 4; with a 40-byte header and
  // 16 colours the image needs 40 + 64 + 20 * 32 = 744 bytes.
  const std::uint64_t colour_row = (std::uint64_t{width} * bit_count + 31) / 32 * 4;
  const std::uint64_t mask_row = (std::uint64_t{width} + 31) / 32 * 4;
  const std::uint64_t needed =
      std::uint64_t{header_size} + colours * 4 + (colour_row + mask_row) * height;
  return needed <= image.size();
}

// "--preset=CODE" alone, or followed by exactly one of the installer's language arguments.
bool are_preset_arguments(const std::vector<std::string>& command, std::string_view code) {
  if (command.size() < 2 || command.size() > 3) return false;
  if (command[1] != "--preset=" + std::string(code)) return false;
  return command.size() == 2 || command[2] == "--install-locale=ru" ||
         command[2] == "--install-locale=en";
}

struct FoundEntry {
  fs::path path;
  DesktopEntry entry;
};

// The entry at `path` when it is the launcher's own for the code; a folder, a link or another
// program's entry by that name is passed over.
Result<std::optional<FoundEntry>> find_launcher_entry(const fs::path& path,
                                                      const fs::path& program,
                                                      std::string_view code) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  // Tested before the error code, which a missing path can set as well: absence is an ordinary
  // outcome here, not a failure.
  if (status.type() == fs::file_type::not_found) return std::optional<FoundEntry>();
  if (error) return CoreError{error.message()};
  if (status.type() != fs::file_type::regular) return std::optional<FoundEntry>();

  // The file may change after the status check, so a link is refused again and a file gone
  // meanwhile counts as no entry. A file too large or unreadable is an error and ends the search.
  const FileRead read = read_file_capped(path, kEntryLimit, FinalLink::Refuse);
  switch (read.status) {
    case FileReadStatus::Read: break;
    case FileReadStatus::Missing:
    case FileReadStatus::NotRegular: return std::optional<FoundEntry>();
    case FileReadStatus::TooLarge: return system_error(std::errc::file_too_large);
    case FileReadStatus::Unreadable: return system_error(std::errc::io_error);
  }
  auto entry = read_desktop_entry(read.bytes);
  if (!entry || entry->command.front() != program.string() ||
      !are_preset_arguments(entry->command, code)) {
    return std::optional<FoundEntry>();
  }
  return std::optional<FoundEntry>(FoundEntry{path, std::move(*entry)});
}

// The icon's file, written whole before any entry names it.
Result<std::string> store_icon(const ShortcutIcon& icon) {
  if (auto valid = validate_ico(icon.bytes); !valid) return valid.error();
  // The path is written into the desktop entry, and whatever reads that has a working directory of
  // its own.
  if (!icon.folder.is_absolute()) return CoreError{"icon directory must be absolute"};
  std::error_code error;
  fs::create_directories(icon.folder, error);
  if (error) return CoreError{error.message()};
  // Named by content: the same icon lands on the same file again, and a different one does not
  // replace an icon another entry may still name.
  const fs::path file = icon.folder / (sha256_hex(icon.bytes) + ".ico");
  if (auto written = replace_file_via_temp(file, icon.bytes, "ico"); !written) {
    return written.error();
  }
  return file.string();
}

}  // namespace

Result<void> validate_ico(std::string_view bytes) {
  if (bytes.size() < kIcoHeaderSize || bytes.size() > kIcoLimit) return invalid_ico();
  const std::uint32_t count = little_endian(bytes, 4, 2);
  if (little_endian(bytes, 0, 2) != 0 || little_endian(bytes, 2, 2) != 1 || count < 1 ||
      count > kIcoImageLimit) {
    return invalid_ico();
  }
  // The first byte after the directory: 38 for two images. An image that starts earlier would
  // overlap the entries.
  const std::uint64_t directory_end = kIcoHeaderSize + std::uint64_t{kIcoEntrySize} * count;
  if (directory_end > bytes.size()) return invalid_ico();
  for (std::size_t index = 0; index < count; ++index) {
    const std::size_t at = kIcoHeaderSize + kIcoEntrySize * index;
    const std::uint32_t width = icon_dimension(bytes[at]);
    const std::uint32_t height = icon_dimension(bytes[at + 1]);
    const std::uint32_t size = little_endian(bytes, at + 8, 4);
    const std::uint32_t offset = little_endian(bytes, at + 12, 4);
    // Added in 64 bits because in 32 an offset of 0xFFFFFFF0 and a size of 0x20 would wrap to 0x10
    // and seem in range. Past this test, substr yields exactly `size` bytes.
    if (size < kSmallestImage || offset < directory_end ||
        std::uint64_t{offset} + size > bytes.size()) {
      return invalid_ico();
    }
    const std::string_view image = bytes.substr(offset, size);
    const bool accepted = image.starts_with(kPngSignature) ? is_png_image(image, width, height)
                                                           : is_bitmap_image(image, width, height);
    if (!accepted) return invalid_ico();
  }
  return {};
}

fs::path launcher_icon_file(const fs::path& data_home) {
  return data_home / "icons/hicolor/256x256/apps" / (std::string(kLauncherIconName) + ".png");
}

Result<void> install_launcher_icon(const fs::path& data_home, std::string_view png) {
  const fs::path file = launcher_icon_file(data_home);
  // One byte over the icon's size is enough to tell a longer file apart.
  const FileRead present = read_file_capped(file, png.size() + 1);
  if (present.status == FileReadStatus::Read && present.bytes == png) return {};
  if (!create_folders(file.parent_path())) return system_error(std::errc::io_error);
  return replace_file_via_temp(file, png, "png");
}

Result<bool> update_shortcut_icons(const fs::path& desktop, const fs::path& program,
                                   std::string_view code,
                                   const std::optional<ShortcutIcon>& icon) {
  // The code becomes part of a file name below, so it is checked before any path is built.
  if (!is_valid_preset_code(code)) return CoreError{"invalid installer preset code"};
  if (desktop.empty()) return system_error(std::errc::no_such_file_or_directory);
  const std::string name(code);
  for (const fs::path& path : {desktop / ("Orvanix " + name + ".desktop"),
                               desktop / ("Orvanix [" + name + "].desktop")}) {
    auto found = find_launcher_entry(path, program, code);
    if (!found) return found.error();
    if (!*found) continue;
    std::string location(kLauncherIconName);
    // Stored only after a match, so a search that finds nothing leaves no icon behind. If the
    // entry's own write then fails, the icon file stays, and a repeat with the same bytes uses the
    // same name.
    if (icon) {
      auto stored = store_icon(*icon);
      if (!stored) return stored.error();
      location = std::move(*stored);
    }
    const std::string text = with_desktop_entry_icon((*found)->entry, location);
    if (auto written = replace_file_via_temp(path, text, "desktop"); !written) {
      return written.error();
    }
    return true;
  }
  return false;
}
