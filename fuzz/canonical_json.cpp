// The canonical JSON writer on any JSON value: what it writes reads back as the same value, and
// it fails only for a value holding a floating-point number.
#include <string>

#include "base/json_text.h"
#include "core/formats/manifest_revision.h"
#include "fuzz/fuzz_check.h"

namespace {

using Json = nlohmann::ordered_json;

// A scalar iterates as itself, so only containers are walked.
bool holds_float(const Json& value) {
  if (value.is_number_float()) return true;
  if (!value.is_structured()) return false;
  for (const Json& element : value) {
    if (holds_float(element)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The bounded reader: the writer and the comparison below recurse once a level.
  const auto parsed = parse_json_text(text);
  if (!parsed) return 0;
  const Json& value = parsed->value;
  std::string canonical;
  const auto written = write_canonical_json(value, canonical);
  require(written.has_value() != holds_float(value), "only floating-point numbers fail");
  if (!written) return 0;
  for (const char c : canonical) {
    require(static_cast<unsigned char>(c) < 0x80 && c != '\n', "the canonical text is one ASCII line");
  }
  const auto read_back = parse_json_text(canonical);
  require(read_back && read_back->value == value, "the canonical text reads back as the same value");
  return 0;
}
