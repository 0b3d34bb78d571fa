// The canonical JSON writer on any JSON value: what it writes reads back as the same value, and
// it fails only for a value holding a floating-point number.
#include <string>

#include "core/formats/manifest_revision.h"
#include "fuzz/fuzz_check.h"

namespace {

using Json = nlohmann::ordered_json;

bool holds_float(const Json& value) {
  if (value.is_number_float()) return true;
  for (const Json& element : value) {
    if (holds_float(element)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  std::string canonical;
  const auto written = write_canonical_json(value, canonical);
  require(written.has_value() != holds_float(value), "only floating-point numbers fail");
  if (!written) return 0;
  for (const char c : canonical) {
    require(static_cast<unsigned char>(c) < 0x80 && c != '\n', "the canonical text is one ASCII line");
  }
  const Json read_back = Json::parse(canonical, nullptr, false);
  require(read_back == value, "the canonical text reads back as the same value");
  return 0;
}
