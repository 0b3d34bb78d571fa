// The options reader on any text, in the stored form and inside a bridge argument object.
#include <set>
#include <string>

#include "base/json_text.h"
#include "core/client/client_options.h"
#include "fuzz/fuzz_check.h"

namespace {

const std::set<std::string>& option_names() {
  static const std::set<std::string> kNames = [] {
    std::set<std::string> names;
    // Named, so it outlives the loop: items() only refers to it.
    const nlohmann::ordered_json defaults = default_client_options();
    for (const auto& member : defaults.items()) {
      names.insert(member.key());
    }
    return names;
  }();
  return kNames;
}

bool is_reader_text(const std::string& message) {
  for (const char* start : {"invalid type: ", "invalid value: ", "invalid length ",
                            "missing field `", "duplicate field `"}) {
    if (message.starts_with(start)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto parsed = parse_json_text(text);
  if (!parsed) return 0;
  const auto read = read_client_options_json(parsed->value, parsed->duplicate_members, "");

  // The same value as the bridge's argument gives the same answer.
  const auto wrapped = parse_json_text("{\"options\":" + text + "}");
  require(wrapped.has_value(), "a value wrapped in an object still parses");
  const auto argument =
      read_client_options_json(wrapped->value["options"], wrapped->duplicate_members, "/options");
  require(read.has_value() == argument.has_value(), "the argument reads as the stored text");

  if (!read) {
    require(is_reader_text(read.error().message), "a refusal is one of the reader's texts");
    require(read.error().message == argument.error().message, "the argument is refused alike");
    return 0;
  }
  require(*read == *argument, "the argument reads to the same record");
  for (const auto& [pointer, name] : parsed->duplicate_members) {
    require(!(pointer.empty() && parsed->value.is_object() && option_names().count(name)),
            "a member given twice is refused");
  }

  // What is written reads back as it was.
  const auto written = serialize_client_options(*read);
  require(written.has_value(), "a record read from JSON can be written");
  const auto reparsed = parse_json_text(*written);
  require(reparsed.has_value(), "the written text is JSON");
  const auto reread = read_client_options_json(reparsed->value, reparsed->duplicate_members, "");
  require(reread.has_value() && *reread == *read, "the written text reads back to the record");

  // Stored records are normalised once and load without being normalised again.
  const auto normalized = normalize_client_options(*read);
  if (!normalized) return 0;
  const auto again = normalize_client_options(*normalized);
  require(again.has_value() && *again == *normalized, "normalising twice changes nothing");
  require(serialize_client_options(*normalized).has_value(), "a normalised record can be stored");
  return 0;
}
