#include "core/pictures/pictures.h"

#include <algorithm>
#include <cmath>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <webp/decode.h>
#include <zlib.h>

namespace {

constexpr std::string_view kUnreadable = "Не удалось прочитать картинку";

enum class Format { Png, Jpeg, WebP, Bmp, Other };

Format recognise(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return Format::Png;
  if (bytes.starts_with("\xFF\xD8\xFF")) return Format::Jpeg;
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") {
    return Format::WebP;
  }
  if (bytes.starts_with("BM")) return Format::Bmp;
  return Format::Other;
}

bool within_budget(std::uint64_t width, std::uint64_t height, std::uint64_t channels,
                   std::uint64_t bytes_per_sample) {
  return width >= 1 && height >= 1 && channels >= 1 && channels <= 4 &&
         width * height * channels * bytes_per_sample <= kPictureByteBudget;
}

std::uint32_t big_endian32(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[offset + i]);
  return value;
}

// The bytes of a PNG's filtered rows: each row its samples and one filter byte, each of the
// seven passes of an interlaced picture on its own. Nothing for a layout the format lacks.
std::optional<std::uint64_t> png_row_bytes(std::string_view header) {
  const std::uint64_t width = big_endian32(header, 0);
  const std::uint64_t height = big_endian32(header, 4);
  const unsigned depth = static_cast<std::uint8_t>(header[8]);
  const unsigned colour_type = static_cast<std::uint8_t>(header[9]);
  const bool interlaced = header[12] != 0;
  static constexpr unsigned kChannels[] = {1, 0, 3, 1, 2, 0, 4};
  if (colour_type > 6 || kChannels[colour_type] == 0 || depth == 0 || depth > 16) {
    return std::nullopt;
  }
  const std::uint64_t bits_per_pixel = std::uint64_t(kChannels[colour_type]) * depth;
  const auto rows = [&](std::uint64_t columns, std::uint64_t lines) -> std::uint64_t {
    if (columns == 0 || lines == 0) return 0;
    return lines * (1 + (columns * bits_per_pixel + 7) / 8);
  };
  if (!interlaced) return rows(width, height);
  struct Pass { std::uint64_t x, y, step_x, step_y; };
  static constexpr Pass kPasses[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::uint64_t total = 0;
  for (const Pass& pass : kPasses) {
    const std::uint64_t columns = width > pass.x ? (width - pass.x + pass.step_x - 1) / pass.step_x : 0;
    const std::uint64_t lines = height > pass.y ? (height - pass.y + pass.step_y - 1) / pass.step_y : 0;
    total += rows(columns, lines);
  }
  return total;
}

class Inflater {
 public:
  Inflater() { ready_ = inflateInit(&stream_) == Z_OK; }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }

  enum class Step { More, Ended, Failed };
  // Inflates `input` into a scratch piece, counting what comes out; Failed for a broken stream
  // or for more than `budget` bytes.
  Step feed(std::string_view input, std::uint64_t budget) {
    if (!ready_) return Step::Failed;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_.avail_in = static_cast<uInt>(input.size());
    unsigned char piece[16384];
    do {
      stream_.next_out = piece;
      stream_.avail_out = sizeof piece;
      const int status = inflate(&stream_, Z_NO_FLUSH);
      if (stream_.total_out > budget) return Step::Failed;
      if (status == Z_STREAM_END) return Step::Ended;
      if (status != Z_OK && status != Z_BUF_ERROR) return Step::Failed;
    } while (stream_.avail_in > 0 || stream_.avail_out == 0);
    return Step::More;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

// stb_image grows its buffer for the image data by a chunk's declared length before it reads
// it, and inflates for as long as the stream gives: a file of a few hundred bytes could have it
// reserve gigabytes. Every chunk must lie within the file, and the image data must inflate, in
// pieces that are dropped as they come, to no more than the rows of the declared picture.
bool png_stays_within_its_rows(std::string_view bytes) {
  constexpr std::size_t kSignature = 8;
  std::optional<std::uint64_t> budget;
  Inflater inflater;
  // The decoder reads on to IEND after the stream has ended, growing its buffer for every image
  // chunk it meets: each of those must lie within the file too.
  bool ended = false;
  for (std::size_t at = kSignature; bytes.size() - at >= 12;) {
    const std::uint64_t length = big_endian32(bytes, at);
    if (length > bytes.size() - at - 12) return false;
    const std::string_view type = bytes.substr(at + 4, 4);
    const std::string_view data = bytes.substr(at + 8, length);
    at += 12 + length;
    if (!budget) {
      if (type != "IHDR" || length != 13) return false;
      budget = png_row_bytes(data);
      if (!budget) return false;
    } else if (type == "IDAT" && !ended) {
      const Inflater::Step step = inflater.feed(data, *budget);
      if (step == Inflater::Step::Failed) return false;
      ended = step == Inflater::Step::Ended;
    } else if (type == "IEND") {
      return ended;
    }
  }
  return false;
}

const stbi_uc* as_stb(std::string_view bytes) {
  return reinterpret_cast<const stbi_uc*>(bytes.data());
}

template <class Sample>
Picture from_buffer(const Sample* data, int width, int height, int channels, int bits) {
  Picture picture{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), channels,
                  bits, {}};
  picture.samples.assign(data, data + std::size_t(width) * std::size_t(height) * channels);
  return picture;
}

int little_endian16(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint8_t>(bytes[offset]) | static_cast<std::uint8_t>(bytes[offset + 1]) << 8;
}

std::uint32_t little_endian32(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[offset + i]);
  return value;
}

// stb_image reads a BMP cut short as if the rest were zeros, so a file of a hundred bytes could
// stand for millions of pixels: every row of an uncompressed BMP must be in the file.
bool bmp_holds_its_rows(std::string_view bytes, std::uint64_t width, std::uint64_t height) {
  if (bytes.size() < 26) return false;
  const std::uint32_t pixels_offset = little_endian32(bytes, 10);
  const bool core_header = little_endian32(bytes, 14) == 12;
  if (!core_header && bytes.size() < 34) return false;
  const std::uint64_t bits_per_pixel = little_endian16(bytes, core_header ? 24 : 28);
  const std::uint32_t compression = core_header ? 0 : little_endian32(bytes, 30);
  // The decoder reads only these two, and it reads the field as a signed number: a value past
  // 2^31 would pass its own check and be taken for no compression at all.
  if (compression != 0 && compression != 3) return false;
  const std::uint64_t row_bytes = (bits_per_pixel * width + 31) / 32 * 4;
  return pixels_offset <= bytes.size() && row_bytes * height <= bytes.size() - pixels_offset;
}

// stb_image's own limit is per side only: the declared size is judged first, so a small file
// that claims a huge picture is refused before the decoder allocates for it.
std::optional<Picture> decode_with_stb(std::string_view bytes, Format format) {
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  const int length = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(as_stb(bytes), length, &width, &height, &channels)) return std::nullopt;
  const bool wide_samples = stbi_is_16_bit_from_memory(as_stb(bytes), length);
  if (!within_budget(width, height, channels, wide_samples ? 2 : 1)) return std::nullopt;
  if (format == Format::Bmp && !bmp_holds_its_rows(bytes, width, height)) return std::nullopt;
  if (format == Format::Png && !png_stays_within_its_rows(bytes)) return std::nullopt;
  if (wide_samples) {
    stbi_us* data = stbi_load_16_from_memory(as_stb(bytes), length, &width, &height, &channels, 0);
    if (!data) return std::nullopt;
    Picture picture = from_buffer(data, width, height, channels, 16);
    stbi_image_free(data);
    return picture;
  }
  stbi_uc* data = stbi_load_from_memory(as_stb(bytes), length, &width, &height, &channels, 0);
  if (!data) return std::nullopt;
  Picture picture = from_buffer(data, width, height, channels, 8);
  stbi_image_free(data);
  return picture;
}

std::optional<Picture> decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  const int channels = features.has_alpha ? 4 : 3;
  if (!within_budget(features.width, features.height, channels, 1)) return std::nullopt;
  int width = 0, height = 0;
  std::uint8_t* pixels = features.has_alpha ? WebPDecodeRGBA(data, bytes.size(), &width, &height)
                                            : WebPDecodeRGB(data, bytes.size(), &width, &height);
  if (!pixels) return std::nullopt;
  Picture picture = from_buffer(pixels, width, height, channels, 8);
  WebPFree(pixels);
  return picture;
}

// Where each output sample reads from and how much each source sample weighs.
struct Taps {
  std::size_t first = 0;
  std::vector<float> weights;
};

std::vector<Taps> triangle_taps(std::uint32_t source_length, std::uint32_t new_length) {
  const float ratio = static_cast<float>(source_length) / static_cast<float>(new_length);
  const float width = std::max(1.0f, ratio);
  const auto n = static_cast<std::int64_t>(source_length);
  std::vector<Taps> taps(new_length);
  for (std::uint32_t k = 0; k < new_length; ++k) {
    const float centre = (static_cast<float>(k) + 0.5f) * ratio;
    const auto low = std::clamp<std::int64_t>(std::int64_t(std::floor(centre - width)), 0, n);
    const auto high = std::clamp<std::int64_t>(std::int64_t(std::ceil(centre + width)), 0, n);
    // The sample under the centre always weighs more than nothing, so the sum is never zero.
    float sum = 0;
    for (std::int64_t i = low; i < high; ++i) {
      const float weight =
          std::max(0.0f, 1.0f - std::fabs(static_cast<float>(i) + 0.5f - centre) / width);
      taps[k].weights.push_back(weight);
      sum += weight;
    }
    for (float& weight : taps[k].weights) weight /= sum;
    taps[k].first = static_cast<std::size_t>(low);
  }
  return taps;
}

}  // namespace

bool has_picture_signature(std::string_view bytes) { return recognise(bytes) != Format::Other; }

std::optional<Picture> decode_tga(std::string_view bytes) {
  if (bytes.size() < 18 || bytes[2] != 2) return std::nullopt;
  const int bits = static_cast<std::uint8_t>(bytes[16]);
  if (bits != 24 && bits != 32) return std::nullopt;
  const std::uint32_t width = little_endian16(bytes, 12);
  const std::uint32_t height = little_endian16(bytes, 14);
  const int channels = bits / 8;
  if (!within_budget(width, height, channels, 1)) return std::nullopt;
  const std::size_t start = 18 + static_cast<std::uint8_t>(bytes[0]);
  const std::size_t row_bytes = std::size_t(width) * channels;
  if (bytes.size() < start + row_bytes * height) return std::nullopt;
  const bool top_row_first = (static_cast<std::uint8_t>(bytes[17]) & 0x20) != 0;
  Picture picture{width, height, channels, 8, std::vector<std::uint16_t>(row_bytes * height)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::size_t stored_row = top_row_first ? y : height - 1 - y;
    const char* in = bytes.data() + start + stored_row * row_bytes;
    std::uint16_t* out = picture.samples.data() + y * row_bytes;
    for (std::uint32_t x = 0; x < width; ++x, in += channels, out += channels) {
      out[0] = static_cast<std::uint8_t>(in[2]);
      out[1] = static_cast<std::uint8_t>(in[1]);
      out[2] = static_cast<std::uint8_t>(in[0]);
      if (channels == 4) out[3] = static_cast<std::uint8_t>(in[3]);
    }
  }
  return picture;
}

Result<Picture> decode_picture(std::string_view bytes) {
  std::optional<Picture> picture;
  const Format format = recognise(bytes);
  switch (format) {
    case Format::WebP: picture = decode_webp(bytes); break;
    case Format::Png:
    case Format::Jpeg:
    case Format::Bmp: picture = decode_with_stb(bytes, format); break;
    // TGA has no signature: a background chosen as a .tga file is read when its header holds.
    case Format::Other: picture = decode_tga(bytes); break;
  }
  if (!picture) return CoreError{std::string(kUnreadable)};
  return std::move(*picture);
}

Picture resize_picture(const Picture& picture, std::uint32_t width, std::uint32_t height) {
  if (picture.width == width && picture.height == height) return picture;
  const std::size_t channels = picture.channels;
  const std::vector<Taps> down = triangle_taps(picture.height, height);
  const std::vector<Taps> across = triangle_taps(picture.width, width);

  const std::size_t source_row = std::size_t(picture.width) * channels;
  std::vector<float> columns(source_row * height, 0.0f);
  for (std::uint32_t y = 0; y < height; ++y) {
    float* out = columns.data() + y * source_row;
    for (std::size_t t = 0; t < down[y].weights.size(); ++t) {
      const std::uint16_t* in = picture.samples.data() + (down[y].first + t) * source_row;
      const float weight = down[y].weights[t];
      for (std::size_t i = 0; i < source_row; ++i) out[i] += weight * static_cast<float>(in[i]);
    }
  }

  const float top = picture.bits_per_channel == 16 ? 65535.0f : 255.0f;
  Picture resized{width, height, picture.channels, picture.bits_per_channel,
                  std::vector<std::uint16_t>(std::size_t(width) * height * channels)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const float* in_row = columns.data() + y * source_row;
    std::uint16_t* out = resized.samples.data() + std::size_t(y) * width * channels;
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::size_t c = 0; c < channels; ++c) {
        float value = 0;
        for (std::size_t t = 0; t < across[x].weights.size(); ++t) {
          value += across[x].weights[t] * in_row[(across[x].first + t) * channels + c];
        }
        *out++ = static_cast<std::uint16_t>(std::clamp(std::round(value), 0.0f, top));
      }
    }
  }
  return resized;
}

Picture fit_picture(const Picture& picture, std::uint32_t box_width, std::uint32_t box_height) {
  if (picture.width == box_width && picture.height == box_height) return picture;
  const double ratio = std::min(double(box_width) / picture.width, double(box_height) / picture.height);
  const auto side = [ratio](std::uint32_t length) {
    return static_cast<std::uint32_t>(std::max<long long>(1, std::llround(length * ratio)));
  };
  return resize_picture(picture, side(picture.width), side(picture.height));
}

Picture to_rgb8(const Picture& picture) {
  const std::size_t pixels = std::size_t(picture.width) * picture.height;
  const int colours = picture.channels >= 3 ? 3 : 1;
  Picture rgb{picture.width, picture.height, 3, 8, std::vector<std::uint16_t>(pixels * 3)};
  for (std::size_t p = 0; p < pixels; ++p) {
    for (int c = 0; c < 3; ++c) {
      std::uint32_t value = picture.samples[p * picture.channels + (colours == 3 ? c : 0)];
      if (picture.bits_per_channel == 16) value = (value * 255 + 32767) / 65535;
      rgb.samples[p * 3 + c] = static_cast<std::uint16_t>(value);
    }
  }
  return rgb;
}

std::optional<std::string> encode_png(const Picture& picture) {
  std::vector<std::uint8_t> bytes(picture.samples.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint32_t value = picture.samples[i];
    bytes[i] = static_cast<std::uint8_t>(
        picture.bits_per_channel == 16 ? (value * 255 + 32767) / 65535 : value);
  }
  std::string png;
  const auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), std::size_t(size));
  };
  if (!stbi_write_png_to_func(append, &png, static_cast<int>(picture.width),
                              static_cast<int>(picture.height), picture.channels, bytes.data(),
                              static_cast<int>(picture.width) * picture.channels)) {
    return std::nullopt;
  }
  return png;
}
