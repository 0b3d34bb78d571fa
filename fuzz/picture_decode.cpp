// The picture decoder on any bytes: a decoded picture is whole and within the pixel budget.
#include <cstdint>
#include <string_view>

#include "core/pictures/pictures.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto picture = decode_picture(bytes);
  if (!picture) return 0;
  const std::uint64_t pixels = std::uint64_t(picture->width) * picture->height;
  require(pixels >= 1 && pixels <= kPicturePixelBudget, "a picture over the pixel budget");
  require(picture->channels >= 1 && picture->channels <= 4, "a channel count out of range");
  require(picture->samples.size() == pixels * picture->channels, "samples of another size");
  return 0;
}
