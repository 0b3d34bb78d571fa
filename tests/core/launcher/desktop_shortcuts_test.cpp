/*
 * Checks which Windows icon files are accepted, and how the Icon line of the launcher's desktop
 * entries is rewritten. Helpers build icons field by field, so a case can spoil one value of an
 * otherwise valid file. The update tests write entries to a temporary desktop, run the update and
 * compare files or whole folder snapshots, so that an unwanted change or a leftover file shows.
 * Rewritten entries also go through desktop-file-validate, which has to be installed for these
 * tests to pass.
 */
#include "core/launcher/desktop_shortcuts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/formats/manifest_revision.h"
#include "core/pictures/pictures.h"
#include "tests/peers/child_program.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// Lowest byte first: little_endian(258, 2) gives 02 01. Bits that do not fit into `width` bytes
// are dropped. `width` may be 4 at most, as a larger one would shift a 32-bit value by 32 bits or
// more.
std::string little_endian(std::uint32_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  return bytes;
}

// What the directory entry claims is kept apart from the image itself, so that a case can make the
// two disagree. A side of 256 does not fit into one byte and is written as 0.
struct IcoImage {
  std::uint8_t width_byte = 16;
  std::uint8_t height_byte = 16;
  std::string bytes;
};

// The header, the directory and the images in order, each entry pointing at its own image.
std::string make_ico(const std::vector<IcoImage>& images) {
  // Three fields of two bytes: reserved, type (1 for an icon) and the number of images.
  std::string ico = little_endian(0, 2) + little_endian(1, 2) +
                    little_endian(static_cast<std::uint32_t>(images.size()), 2);
  // The first image starts right after the 6-byte header and the 16-byte entries: at 22 with one
  // image, at 38 with two.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const IcoImage& image : images) {
    ico += std::string{static_cast<char>(image.width_byte), static_cast<char>(image.height_byte)};
    // Colour count, reserved byte, planes and bits per pixel, all left at zero; the valid cases
    // show that this is accepted.
    ico += std::string(6, '\0');
    ico += little_endian(static_cast<std::uint32_t>(image.bytes.size()), 4) +
           little_endian(offset, 4);
    // The images are joined without gaps, so the next one starts where this one ends.
    offset += static_cast<std::uint32_t>(image.bytes.size());
  }
  for (const IcoImage& image : images) ico += image.bytes;
  return ico;
}

std::string png_image(std::uint32_t width, std::uint32_t height) {
  Picture picture{width, height, 4, 8, {}};
  // The braces widen the product to size_t before it is computed, so it cannot overflow 32 bits.
  picture.samples.assign(std::size_t{width} * height * 4, 200);
  return encode_png(picture).value();
}

// A 32-bit bitmap whose header says `height_field` (twice the height for a valid one), its colour
// rows and its mask rows, `trim` bytes short of them.
std::string bitmap_image(std::uint32_t width, std::uint32_t height, std::uint32_t height_field,
                         std::size_t trim = 0, std::uint32_t header_size = 40) {
  // These fields make 4 + 4 + 4 + 2 + 2 + 24 = 40 bytes. `header_size` changes only what the first
  // field says, not how many bytes are written.
  std::string header = little_endian(header_size, 4) + little_endian(width, 4) +
                       little_endian(height_field, 4) + little_endian(1, 2) +
                       little_endian(32, 2) + std::string(24, '\0');
  // The mask has one bit per pixel, each row filled up to a multiple of 4 bytes. For 16 by 16 a
  // row is (16 + 31) / 32 * 4 = 4 bytes, so the image has 40 + 1024 + 64 = 1128 bytes.
  const std::size_t mask_row = (width + 31) / 32 * 4;
  std::string image = header + std::string(width * height * 4 + mask_row * height, '\x7f');
  image.resize(image.size() - trim);
  return image;
}

// A valid square image: its height field counts the colour rows and the mask rows together.
std::string bitmap_image(std::uint32_t size) { return bitmap_image(size, size, 2 * size); }

// Changes ASCII letters only and does not depend on the locale.
std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// "Icon=old" is the line an update has to replace; the lines before and after it show that the
// rest is kept.
std::string entry_text(const std::string& exec) {
  return "[Desktop Entry]\nType=Application\nName=Orvanix\nExec=" + exec +
         "\nIcon=old\nComment=Kept as it is\n";
}

// Debian's own checker, so an entry we write is one the desktop reads.
void expect_valid_desktop_entry(const fs::path& path) {
  const ProgramRun run =
      run_program({"desktop-file-validate", path.string()}, std::chrono::seconds(30));
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE(run.started) << "desktop-file-validate (desktop-file-utils) is missing";
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

// Only the desktop folder is created. `program` and `icons` are mere paths at first, so a test can
// see whether an update made the icon folder. `folder` has to stay the first member, as the others
// are built from it.
struct Desktop {
  TempFolder folder;
  fs::path desktop = folder.path() / "Desktop";
  fs::path program = folder.path() / "opt" / "orvanix";
  fs::path icons = folder.path() / "data" / "shortcut_icons";
  Desktop() { fs::create_directories(desktop); }
  std::string exec(const std::string& arguments) const {
    return program.string() + (arguments.empty() ? "" : " " + arguments);
  }
};

}  // namespace

TEST(ValidateIco, AcceptsOnlyImagesThatHoldWhatTheirEntriesSay) {
  const std::string png = png_image(16, 16);
  std::string bad_ihdr = png;
  // A PNG starts with 8 bytes of signature and 8 of chunk length and name; the width follows in
  // bytes 16 to 19, highest byte first. 16 becomes 17 while the directory entry still says 16.
  bad_ihdr[19] = 17;  // the width's low byte
  std::string png_cut = png;
  // The closing chunk takes 12 bytes, so this also cuts 8 from the chunk before it. The size
  // fields stay intact, which leaves the fault to be found by decoding.
  png_cut.resize(png.size() - 20);
  std::string bad_reserved = make_ico({{16, 16, png}});
  bad_reserved[0] = 1;
  std::string not_an_icon = make_ico({{16, 16, png}});
  // The low byte of the type field; 2 marks a cursor file.
  not_an_icon[2] = 2;
  std::string offset_inside = make_ico({{16, 16, png}});
  // The entry starts at 6 and its offset field 12 bytes later, at 18. The image really starts at
  // 22; 21 is the directory's last byte.
  offset_inside.replace(18, 4, little_endian(21, 4));
  std::string past_the_end = make_ico({{16, 16, png}});
  // The entry still gives the full size, so the image now ends one byte past the file.
  past_the_end.pop_back();
  std::string eight_bit = bitmap_image(16);
  // Offset 14 holds the bits per pixel and offset 32 the number of colours used. Eight bits can
  // number 256 colours, so 257 is one too many.
  eight_bit.replace(14, 2, little_endian(8, 2));
  eight_bit.replace(32, 4, little_endian(257, 4));
  // A 4 MiB file exactly, the bitmap carrying the rest as padding.
  const std::string padded = bitmap_image(16);
  // 22 is the header plus one entry. With the 1128 bytes of the bitmap that leaves 4194304 - 22 -
  // 1128 = 4193154 bytes of padding, which also shows that spare bytes after the mask are
  // accepted.
  const std::string four_mib =
      make_ico({{16, 16, padded + std::string(4 * 1024 * 1024 - 22 - padded.size(), '\0')}});
  const struct {
    const char* name;
    std::string bytes;
    bool valid;
  } kCases[] = {
      {"a PNG image", make_ico({{16, 16, png}}), true},
      {"a 32-bit bitmap", make_ico({{16, 16, bitmap_image(16)}}), true},
      {"width and height 0 mean 256", make_ico({{0, 0, png_image(256, 256)}}), true},
      {"several images", make_ico({{16, 16, png}, {32, 32, bitmap_image(32)}}), true},
      {"4 MiB exactly", four_mib, true},
      {"a byte over 4 MiB", four_mib + std::string(1, '\0'), false},
      {"5 bytes", std::string(5, '\0'), false},
      {"reserved not 0", bad_reserved, false},
      {"type not icon", not_an_icon, false},
      {"no image", make_ico({}), false},
      {"65 images", make_ico(std::vector<IcoImage>(65, {16, 16, png})), false},
      {"the directory past the end", make_ico({{16, 16, png}}).substr(0, 20), false},
      {"an image under 24 bytes", make_ico({{16, 16, png.substr(0, 23)}}), false},
      {"an offset inside the directory", offset_inside, false},
      {"an image past the end", past_the_end, false},
      {"a PNG whose header names another size", make_ico({{16, 16, bad_ihdr}}), false},
      {"a PNG of another size than its entry", make_ico({{32, 32, png}}), false},
      {"a PNG that does not decode", make_ico({{16, 16, png_cut}}), false},
      {"a bitmap whose height is not twice", make_ico({{16, 16, bitmap_image(16, 16, 16)}}), false},
      {"a bitmap of another width", make_ico({{16, 16, bitmap_image(8, 8, 16)}}), false},
      {"a bitmap header of 12 bytes", make_ico({{16, 16, bitmap_image(16, 16, 32, 0, 12)}}), false},
      {"a bitmap a byte short of its mask", make_ico({{16, 16, bitmap_image(16, 16, 32, 1)}}),
       false},
      {"a colour table larger than its bits allow", make_ico({{16, 16, eight_bit}}), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = validate_ico(c.bytes);
    if (c.valid) {
      EXPECT_TRUE(result) << result.error().message;
    } else {
      // All refusals share one sentence, so the table cannot tell which check fired. A new bad
      // case should differ from a valid file only in the point it names.
      expect_error(result, "invalid Windows ICO");
    }
  }
}

// An entry matches when its Exec names exactly this program, followed by the preset argument alone
// or by that and an install locale of "ru" or "en". The plain name goes before the bracketed one,
// but a plain entry that does not match does not end the search.
TEST(UpdateShortcutIcons, RewritesOnlyTheLaunchersOwnEntryForTheCode) {
  const std::string first = "Orvanix beta.desktop";
  const std::string second = "Orvanix [beta].desktop";
  enum class Target { Launcher, Other, LauncherInUpperCase };
  using enum Target;
  struct File {
    std::string name;
    std::string arguments;
    Target target = Launcher;
  };
  const struct {
    const char* name;
    std::vector<File> files;
    // The one file that has to change; unset means that nothing changes and the answer is false.
    std::optional<std::string> rewritten;
  } kCases[] = {
      {"the code alone", {{first, "--preset=beta"}}, first},
      {"with the Russian installer language", {{first, "--preset=beta --install-locale=ru"}},
       first},
      {"with the English one", {{first, "--preset=beta --install-locale=en"}}, first},
      {"the bracketed name", {{second, "--preset=beta"}}, second},
      {"both match: the first only", {{first, "--preset=beta"}, {second, "--preset=beta"}}, first},
      {"the first is another program's", {{first, "--preset=beta", Other},
                                          {second, "--preset=beta"}}, second},
      {"another code", {{first, "--preset=beta2"}}, std::nullopt},
      {"another language", {{first, "--preset=beta --install-locale=de"}}, std::nullopt},
      {"a language in upper case", {{first, "--preset=beta --install-locale=RU"}}, std::nullopt},
      {"one argument more", {{first, "--preset=beta --install-locale=ru -x"}}, std::nullopt},
      {"no arguments", {{first, ""}}, std::nullopt},
      {"the language as part of one argument", {{first, "\"--preset=beta --install-locale=ru\""}},
       std::nullopt},
      {"another program", {{first, "--preset=beta", Other}}, std::nullopt},
      {"the program in another letter case", {{first, "--preset=beta", LauncherInUpperCase}},
       std::nullopt},
      {"nothing on the desktop", {}, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Desktop d;
    for (const File& file : c.files) {
      std::string program = d.program.string();
      if (file.target == Other) program = "/opt/other";
      if (file.target == LauncherInUpperCase) program = ascii_upper(program);
      write_file(d.desktop / file.name,
                 entry_text(program + (file.arguments.empty() ? "" : " " + file.arguments)));
    }
    const auto before = snapshot_tree(d.desktop);

    // Without an icon the update sets the launcher's own icon name.
    const auto updated = update_shortcut_icons(d.desktop, d.program, "beta", std::nullopt);
    // Finding no matching entry is a success that holds false, not an error.
    ASSERT_TRUE(updated) << updated.error().message;
    EXPECT_EQ(*updated, c.rewritten.has_value());
    auto expected = before;
    if (c.rewritten) {
      std::string& text = expected[*c.rewritten];
      // 8 is the length of "Icon=old". The edit is made in the snapshot, so the comparison below
      // covers every other byte and file on the desktop as well.
      text.replace(text.find("Icon=old"), 8, "Icon=" + std::string(kLauncherIconName));
      expect_valid_desktop_entry(d.desktop / *c.rewritten);
    }
    EXPECT_EQ(snapshot_tree(d.desktop), expected);
  }
}

// Both names are taken by something that is not a regular file. The link's target would match by
// its content, so following the link would rewrite a file outside the desktop, and replacing it
// would turn the link into a file.
TEST(UpdateShortcutIcons, PassesOverALinkOrAFolderByTheEntrysName) {
  Desktop d;
  const fs::path elsewhere = d.folder.path() / "elsewhere.desktop";
  write_file(elsewhere, entry_text(d.exec("--preset=beta")));
  fs::create_symlink(elsewhere, d.desktop / "Orvanix beta.desktop");
  fs::create_directories(d.desktop / "Orvanix [beta].desktop");

  const auto updated = update_shortcut_icons(d.desktop, d.program, "beta", std::nullopt);
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_FALSE(*updated);
  EXPECT_EQ(read_file(elsewhere), entry_text(d.exec("--preset=beta")));
  EXPECT_TRUE(fs::is_symlink(d.desktop / "Orvanix beta.desktop"));
}

TEST(UpdateShortcutIcons, WritesOneIconFilePerDigestAndRestoresTheLaunchersIcon) {
  Desktop d;
  const fs::path entry = d.desktop / "Orvanix beta.desktop";
  write_file(entry, entry_text(d.exec("--preset=beta --install-locale=ru")));
  // A mode that a newly written file would not get by itself, to show that a rewrite carries it
  // over.
  ASSERT_EQ(::chmod(entry.c_str(), 0755), 0);
  const std::string ico = make_ico({{16, 16, png_image(16, 16)}});
  // The name comes from the icon's bytes, so the same icon always maps to the same file.
  const fs::path icon_file = d.icons / (sha256_hex(ico) + ".ico");

  // In the second run the entry already names this icon. The answer is still true, and the folder
  // still holds a single file.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const auto updated = update_shortcut_icons(d.desktop, d.program, "beta",
                                               ShortcutIcon{ico, d.icons});
    ASSERT_TRUE(updated) << updated.error().message;
    EXPECT_TRUE(*updated);
    // The folder did not exist before the first run, and no temporary file may remain in it.
    EXPECT_EQ(snapshot_tree(d.icons), (std::map<std::string, std::string>{
                                          {icon_file.filename().string(), ico}}));
    EXPECT_EQ(read_file(entry), "[Desktop Entry]\nType=Application\nName=Orvanix\nExec=" +
                                    d.exec("--preset=beta --install-locale=ru") + "\nIcon=" +
                                    icon_file.string() + "\nComment=Kept as it is\n");
    expect_valid_desktop_entry(entry);
  }
  struct stat status {};
  ASSERT_EQ(::stat(entry.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0755u);

  const auto restored = update_shortcut_icons(d.desktop, d.program, "beta", std::nullopt);
  ASSERT_TRUE(restored && *restored);
  EXPECT_NE(read_file(entry).find("\nIcon=com.orvanix.desktop\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(icon_file)) << "an icon file is never deleted here";

  // Nothing matches: not even the icon file is written.
  Desktop empty;
  const auto none = update_shortcut_icons(empty.desktop, empty.program, "beta",
                                          ShortcutIcon{ico, empty.icons});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fs::exists(empty.icons));
}

TEST(UpdateShortcutIcons, AFailureLeavesTheEntryAsItWas) {
  const std::string ico = make_ico({{16, 16, bitmap_image(16)}});
  const struct {
    const char* name;
    std::string code;
    std::optional<std::string> icon_bytes;
    bool relative_folder;
    bool folder_is_a_file;
    // The system's wording is not fixed, so with an empty text the test only asks for a failure.
    std::string error;  // empty: the system's message
  } kCases[] = {
      {"an empty code", "", std::nullopt, false, false, "invalid installer preset code"},
      {"a 65-byte code", std::string(65, 'a'), std::nullopt, false, false,
       "invalid installer preset code"},
      {"an upper-case code", "Beta", std::nullopt, false, false, "invalid installer preset code"},
      {"two hyphens in a row", "a--b", std::nullopt, false, false,
       "invalid installer preset code"},
      {"an icon that is no ICO", "beta", std::string(5, '\0'), false, false,
       "invalid Windows ICO"},
      {"a relative icon folder", "beta", ico, true, false, "icon directory must be absolute"},
      {"the icon folder is a file", "beta", ico, false, true, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Desktop d;
    write_file(d.desktop / "Orvanix beta.desktop", entry_text(d.exec("--preset=beta")));
    // A plain file stands where the icon folder would have to be made.
    if (c.folder_is_a_file) write_file(d.icons, "x");
    const auto before = snapshot_tree(d.folder.path());
    std::optional<ShortcutIcon> icon;
    if (c.icon_bytes) icon = ShortcutIcon{*c.icon_bytes, c.relative_folder ? "icons" : d.icons};

    const auto updated = update_shortcut_icons(d.desktop, d.program, c.code, icon);
    ASSERT_FALSE(updated);
    if (!c.error.empty()) {
      EXPECT_EQ(updated.error().message, c.error);
    }
    // Taken over the whole temporary folder, so an icon folder or icon file left behind by a
    // failed update would show as well.
    EXPECT_EQ(snapshot_tree(d.folder.path()), before);
  }

  // The entry's own replacement fails half-way (the disk is full): the old bytes stay, and no
  // temporary file.
  Desktop d;
  write_file(d.desktop / "Orvanix beta.desktop", entry_text(d.exec("--preset=beta")));
  const auto before = snapshot_tree(d.desktop);
  {
    // The entry is longer than 16 bytes, so its replacement cannot be written in full. The block
    // ends the limit before the desktop is read again.
    FileSizeLimit full(16);
    EXPECT_FALSE(update_shortcut_icons(d.desktop, d.program, "beta", std::nullopt));
  }
  EXPECT_EQ(snapshot_tree(d.desktop), before);

  // The longest valid code, next to the refused one of 65 bytes. No entry carries it, hence false
  // and not an error.
  const auto longest = update_shortcut_icons(d.desktop, d.program, std::string(64, 'a'),
                                             std::nullopt);
  ASSERT_TRUE(longest) << "a 64-byte code is accepted";
  EXPECT_FALSE(*longest);
}
