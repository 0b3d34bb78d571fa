// The picture decoder on any bytes: a decoded picture is whole and within the byte budget.
#include <cstdint>
#include <string_view>

#include "core/pictures/pictures.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto picture = decode_picture(bytes);
  if (!picture) return 0;
  const std::uint64_t pixels = std::uint64_t(picture->width) * picture->height;
  require(picture->channels >= 1 && picture->channels <= 4, "a channel count out of range");
  require(pixels >= 1 && pixels * picture->channels * (picture->bits_per_channel / 8) <=
                             kPictureByteBudget,
          "a picture over the byte budget");
  require(picture->samples.size() == pixels * picture->channels, "samples of another size");
  return 0;
}
