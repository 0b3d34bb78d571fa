#include "core/pictures/pictures.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "tests/core/profiles/picture_tools.h"
#include "tests/test_support.h"

namespace {

constexpr const char kUnreadable[] = "Не удалось прочитать картинку";

std::string png_of(const Picture& picture) {
  auto png = encode_png(picture);
  EXPECT_TRUE(png);
  return png.value_or("");
}

// A 3 x 2 RGB picture whose pixels all differ, so a lossless format must return each exactly.
const Picture kSmall = make_picture(3, 2, 3, {255, 0, 0, 0, 255, 0, 0, 0, 255,  //
                                              10, 20, 30, 40, 50, 60, 200, 100, 0});

TEST(DecodePicture, ReadsEachFormatByContent) {
  TempFolder folder;
  const auto source = folder.path() / "small.png";
  write_file(source, png_of(kSmall));
  const struct {
    const char* name;
    std::string target;  // ImageMagick's output name; the format by its prefix
    bool lossless;
  } kCases[] = {
      {"png", "png:a.jpg", true},  // the name says JPEG, the bytes say PNG
      {"bmp", "bmp3:a.bmp", true},
      {"lossless webp", "webp:a.webp", true},
      {"jpeg", "jpeg:a.jpg", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = (folder.path() / c.target.substr(c.target.find(':') + 1)).string();
    std::vector<std::string> arguments = {source.string()};
    if (c.target.starts_with("webp")) arguments.insert(arguments.end(), {"-define", "webp:lossless=true"});
    arguments.push_back(c.target.substr(0, c.target.find(':') + 1) + file);
    run_convert(arguments);
    auto picture = decode_picture(read_file(file));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 3u);
    EXPECT_EQ(picture->height, 2u);
    if (c.lossless) {
      EXPECT_EQ(sample_bytes(to_rgb8(*picture)), sample_bytes(kSmall));
    }
  }
}

// TGA has no signature: a header that holds and pixels enough make a picture, in either row order.
TEST(DecodePicture, ReadsUncompressedTga) {
  const std::string red_then_blue("\0\0\xff\xff\0\0", 6);  // stored rows, blue-green-red
  std::string bottom_up = tga_file(1, 2, 24, red_then_blue);
  std::string top_down = bottom_up;
  top_down[17] = 0x20;
  std::string with_id = tga_file(1, 1, 32, "\x01\x02\x03\x04");
  with_id[0] = 1;
  with_id.insert(18, "i");
  const struct {
    const char* name;
    std::string bytes;
    Picture expected;
  } kCases[] = {
      {"rows from the bottom", bottom_up, make_picture(1, 2, 3, {0, 0, 255, 255, 0, 0})},
      {"rows from the top", top_down, make_picture(1, 2, 3, {255, 0, 0, 0, 0, 255})},
      {"32 bits after an image id", with_id, make_picture(1, 1, 4, {3, 2, 1, 4})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto picture = decode_picture(c.bytes);
    ASSERT_TRUE(picture);
    EXPECT_EQ(*picture, c.expected);
  }
}

TEST(DecodePicture, KeepsSixteenBitChannelsUntilConverted) {
  TempFolder folder;
  const auto file = folder.path() / "deep.png";
  run_convert({"-size", "1x1", "xc:rgb(100%,50%,0%)", "-depth", "16", "png48:" + file.string()});
  auto picture = decode_picture(read_file(file));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->bits_per_channel, 16);
  ASSERT_EQ(picture->samples.size(), 3u);
  EXPECT_EQ(picture->samples[0], 65535);
  EXPECT_EQ(to_rgb8(*picture).samples, (std::vector<std::uint16_t>{255, 128, 0}));
}

// An IHDR chunk that declares the size; the decoder never sees image data.
std::string png_declaring(std::uint32_t width, std::uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t side : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>(side >> shift & 0xff);
  }
  png += std::string("\x08\x02\0\0\0", 5);
  png += std::string(4, '\0');  // the CRC; nothing gets far enough to check it
  return png;
}

TEST(DecodePicture, RefusesWhatIsNotAWholeAcceptedPicture) {
  const std::string png = png_of(kSmall);
  std::string corrupt = png;
  for (std::size_t i = 41; i < corrupt.size() - 12; ++i) corrupt[i] = static_cast<char>(0xA5);
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"empty", ""},
      {"two bytes BM", "BM"},
      {"GIF", std::string("GIF89a\x01\0\x01\0\0\0\0;", 14)},
      {"PNG cut after the header", png.substr(0, 33)},
      {"PNG with damaged image data", corrupt},
      {"RIFF that is not WebP", "RIFF\x10\0\0\0WAVEfmt "},
      {"WebP cut short", std::string("RIFF\x20\0\0\0WEBPVP8L", 15)},
      {"TGA of run-length pixels", tga_file(1, 1, 24, "abc", 0, 10)},
      {"TGA of 16-bit pixels", tga_file(1, 1, 16, "ab")},
      {"TGA cut short", tga_file(2, 2, 24, std::string(11, 'x'))},
      {"PNG declaring 50,000 x 50,000", png_declaring(50'000, 50'000)},
      {"TGA declaring 50,000 x 50,000", tga_file(50'000, 50'000, 24, "")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_error(decode_picture(c.bytes), kUnreadable);
  }
}

// A 24-bit BMP (uncompressed unless told) declaring width x height, followed by the given pixel bytes.
std::string bmp_declaring(std::uint32_t width, std::uint32_t height, const std::string& pixels,
                          std::uint32_t compression = 0) {
  std::string bmp = "BM";
  const auto put = [&bmp](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bmp += static_cast<char>(value >> (8 * i) & 0xff);
  };
  put(54 + pixels.size(), 4), put(0, 4), put(54, 4);
  put(40, 4), put(width, 4), put(height, 4), put(1, 2), put(24, 2);
  put(compression, 4), put(pixels.size(), 4), put(2835, 4), put(2835, 4), put(0, 4), put(0, 4);
  return bmp + pixels;
}

// The decoder would take the missing rows for black, so a hundred bytes could claim millions of
// pixels and cost seconds to "read": a BMP must hold every row it declares.
TEST(DecodePicture, ABmpMustHoldEveryRowItDeclares) {
  const struct {
    const char* name;
    std::string bytes;
    bool read;
  } kCases[] = {
      {"2 x 2, rows padded to 8 bytes", bmp_declaring(2, 2, std::string(16, '\x40')), true},
      {"one byte short", bmp_declaring(2, 2, std::string(15, '\x40')), false},
      {"5,000,000 x 2 in 72 bytes", bmp_declaring(5'000'000, 2, std::string(72, '\0')), false},
      {"5,000,000 x 2 with a compression past 2^31",
       bmp_declaring(5'000'000, 2, std::string(72, '\0'), 0xffffaf00), false},
      {"2 x 2 run-length coded", bmp_declaring(2, 2, std::string(16, '\x40'), 1), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto picture = decode_picture(c.bytes);
    if (c.read) {
      ASSERT_TRUE(picture);
      EXPECT_EQ(picture->width * picture->height, 4u);
    } else {
      expect_error(picture, kUnreadable);
    }
  }
}

// A picture the decoder could read, but whose samples take more bytes than the budget: refused
// from the header, so the budget and not the decoder decides. 6300 x 6300 is within 40,000,000
// pixels, but at 16 bits of RGB it takes 238 MB.
TEST(DecodePicture, RefusesAPictureOverTheByteBudgetFromItsHeader) {
  TempFolder folder;
  const auto file = folder.path() / "deep.png";
  run_convert({"-size", "6300x6300", "xc:black", "-depth", "16", "png48:" + file.string()});
  expect_error(decode_picture(read_file(file)), kUnreadable);
}

std::string big_endian(std::uint32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift & 0xff);
  return bytes;
}

std::string png_chunk(std::string_view type, std::string_view data) {
  const std::string typed = std::string(type) + std::string(data);
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size());
  return big_endian(static_cast<std::uint32_t>(data.size())) + typed +
         big_endian(static_cast<std::uint32_t>(crc));
}

// A 4 x 4 RGB picture's header, then `rest`.
std::string png_4x4_then(std::string_view rest) {
  const std::string header = big_endian(4) + big_endian(4) + std::string("\x08\x02\0\0\0", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) + std::string(rest);
}

// The 192 bytes whose image data chunk declares a gigabyte: the decoder reserved the declared
// length before it found the file ends.
std::string png_declaring_a_gigabyte() {
  std::string data("\x78\x9c", 2);
  while (data.size() < 151) data += static_cast<char>(0x5a ^ data.size());
  return png_4x4_then(big_endian(0x3ffffff0) + "IDAT" + data);
}

// A whole 4 x 4 PNG whose image data inflates to 256 MiB of zeros, not its 52 bytes of rows.
std::string png_inflating_past_its_rows() {
  z_stream stream{};
  EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
  const std::string zeros(1 << 20, '\0');
  std::string compressed;
  char piece[65536];
  for (int round = 0; round <= 256; ++round) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = round < 256 ? static_cast<uInt>(zeros.size()) : 0;
    const int flush = round < 256 ? Z_NO_FLUSH : Z_FINISH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(piece);
      stream.avail_out = sizeof piece;
      deflate(&stream, flush);
      compressed.append(piece, sizeof piece - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return png_4x4_then(png_chunk("IDAT", compressed) + png_chunk("IEND", ""));
}

// The peak virtual size a decode adds, in MiB, measured in a child of its own so that nothing
// else of the test counts; 254 when the bytes were read as a picture.
int decode_peak_growth_mib(const std::string& bytes) {
  const auto peak_kib = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmPeak:")) return std::stol(line.substr(7));
    }
    return 0L;
  };
  const pid_t child = fork();
  if (child == 0) {
    const long before = peak_kib();
    const bool decoded = static_cast<bool>(decode_picture(bytes));
    const long growth = (peak_kib() - before) / 1024;
    _exit(decoded ? 254 : static_cast<int>(std::clamp(growth, 0L, 253L)));
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Image data that asks for more than the picture's rows is refused before it takes memory.
TEST(DecodePicture, APngWhoseImageDataOutgrowsItsRowsIsRefusedWithFlatMemory) {
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"a chunk declaring a gigabyte", png_declaring_a_gigabyte()},
      {"a stream inflating to 256 MiB", png_inflating_past_its_rows()},
  };
  ASSERT_EQ(kCases[0].bytes.size(), 192u);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_error(decode_picture(c.bytes), kUnreadable);
    EXPECT_LT(decode_peak_growth_mib(c.bytes), 32);
  }
  // A whole picture in the same form still reads.
  std::string rows;
  for (int row = 0; row < 4; ++row) rows += '\0' + std::string(4 * 3, '\x40');
  uLongf size = compressBound(rows.size());
  std::string compressed(size, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(compressed.data()), &size,
                     reinterpret_cast<const Bytef*>(rows.data()), rows.size()),
            Z_OK);
  compressed.resize(size);
  const auto picture =
      decode_picture(png_4x4_then(png_chunk("IDAT", compressed) + png_chunk("IEND", "")));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->samples, std::vector<std::uint16_t>(48, 0x40));
}

TEST(ResizePicture, TriangleFilterGivesTheHandComputedValues) {
  const struct {
    const char* name;
    Picture source;
    std::uint32_t width, height;
    std::vector<std::uint16_t> expected;
  } kCases[] = {
      // Growing: the filter is one source pixel wide, centres at 0.25, 0.75, 1.25, 1.75.
      {"2 to 4 across", make_picture(2, 1, 1, {0, 100}), 4, 1, {0, 25, 75, 100}},
      {"2 to 4 down", make_picture(1, 2, 1, {0, 100}), 1, 4, {0, 25, 75, 100}},
      // Shrinking by 1.5: weights 5/6 and 1/2 around each centre, 33.75 and 146.25 rounded.
      {"3 to 2", make_picture(3, 1, 1, {0, 90, 180}), 2, 1, {34, 146}},
      {"2 x 2 to 1 x 1, both directions", make_picture(2, 2, 1, {0, 100, 100, 200}), 1, 1, {100}},
      {"channels stay apart", make_picture(2, 1, 2, {0, 255, 100, 55}), 1, 1, {50, 155}},
      {"16-bit half rounds up", make_picture(2, 1, 1, {0, 65535}, 16), 1, 1, {32768}},
      {"1 x 1 fills the target", make_picture(1, 1, 3, {7, 8, 9}), 2, 2,
       {7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Picture resized = resize_picture(c.source, c.width, c.height);
    EXPECT_EQ(resized.width, c.width);
    EXPECT_EQ(resized.height, c.height);
    EXPECT_EQ(resized.channels, c.source.channels);
    EXPECT_EQ(resized.bits_per_channel, c.source.bits_per_channel);
    EXPECT_EQ(resized.samples, c.expected);
  }
  const Picture one = make_picture(1, 1, 4, {1, 2, 3, 0});
  EXPECT_EQ(resize_picture(one, 800, 600), solid_picture(800, 600, {1, 2, 3, 0}));
}

TEST(FitPicture, KeepsTheAspectRatio) {
  const struct {
    std::uint32_t width, height, fitted_width, fitted_height;
  } kCases[] = {{1920, 1080, 400, 225}, {200, 100, 400, 200}, {1, 1000, 1, 400}, {3000, 1, 400, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Picture fitted = fit_picture(solid_picture(c.width, c.height, {9}), 400, 400);
    EXPECT_EQ(fitted.width, c.fitted_width);
    EXPECT_EQ(fitted.height, c.fitted_height);
  }
  // r = 1: the same pixels, not a resample of them.
  std::vector<std::uint16_t> ramp(300 * 400);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint16_t>(i % 251);
  const Picture portrait = make_picture(300, 400, 1, ramp);
  EXPECT_EQ(fit_picture(portrait, 400, 400), portrait);
}

TEST(ToRgb8, DropsAlphaAndSpreadsGrey) {
  EXPECT_EQ(to_rgb8(make_picture(1, 1, 4, {10, 20, 30, 0})).samples,
            (std::vector<std::uint16_t>{10, 20, 30}));
  EXPECT_EQ(to_rgb8(make_picture(1, 1, 2, {65535, 0}, 16)).samples,
            (std::vector<std::uint16_t>{255, 255, 255}));
  EXPECT_EQ(to_rgb8(make_picture(1, 1, 1, {77})).samples, (std::vector<std::uint16_t>{77, 77, 77}));
}

TEST(EncodePng, ImageMagickReadsWhatWasWritten) {
  TempFolder folder;
  const auto file = folder.path() / "out.png";
  write_file(file, png_of(kSmall));
  const Decoded decoded = decode_with_imagemagick(file);
  EXPECT_EQ(decoded.size, "3x2");
  EXPECT_EQ(decoded.rgb, sample_bytes(kSmall));
}

}  // namespace
