// picture_tools.h: what the picture tests share: pictures built from sample lists, and
// ImageMagick as the independent decoder and encoder of fixtures.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/pictures/pictures.h"
#include "tests/peers/child_program.h"

inline Picture make_picture(std::uint32_t width, std::uint32_t height, int channels,
                            std::vector<std::uint16_t> samples, int bits = 8) {
  return Picture{width, height, channels, bits, std::move(samples)};
}

// Every pixel the same.
inline Picture solid_picture(std::uint32_t width, std::uint32_t height,
                             std::vector<std::uint16_t> pixel) {
  Picture picture{width, height, static_cast<int>(pixel.size()), 8, {}};
  for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
    picture.samples.insert(picture.samples.end(), pixel.begin(), pixel.end());
  }
  return picture;
}

// An uncompressed TGA of these header fields with `pixels` after the 18 header bytes.
inline std::string tga_file(std::uint32_t width, std::uint32_t height, int bits,
                            std::string_view pixels, int descriptor = 0, int type = 2) {
  std::string file(18, '\0');
  file[2] = static_cast<char>(type);
  file[12] = static_cast<char>(width & 0xff);
  file[13] = static_cast<char>(width >> 8);
  file[14] = static_cast<char>(height & 0xff);
  file[15] = static_cast<char>(height >> 8);
  file[16] = static_cast<char>(bits);
  file[17] = static_cast<char>(descriptor);
  return file + std::string(pixels);
}

// ImageMagick's `convert` with these arguments; its standard output, or a failed test.
inline std::string run_convert(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "convert");
  const ProgramRun run = run_program(arguments, std::chrono::seconds(60));
  EXPECT_TRUE(run.started && run.finished && run.exit_code == 0) << arguments[1];
  return run.output;
}

// The file as ImageMagick decodes it: "WIDTHxHEIGHT" and 8-bit RGB rows from the top. Without
// -auto-orient it hands a TGA's rows over in stored order, whatever the origin says.
struct Decoded {
  std::string size;
  std::string rgb;
};

inline Decoded decode_with_imagemagick(const std::filesystem::path& file) {
  return {run_convert({file.string(), "-format", "%wx%h", "info:"}),
          run_convert({file.string(), "-auto-orient", "-depth", "8", "rgb:-"})};
}

// The picture's 8-bit samples as bytes, for comparing with ImageMagick's output.
inline std::string sample_bytes(const Picture& picture) {
  return std::string(picture.samples.begin(), picture.samples.end());
}
