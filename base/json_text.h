// json_text.h: JSON text parsed into a value that keeps its members in order, together with what
// a plain parse hides: the members given twice. Readers of records use both; what the value
// means belongs to them.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

// (JSON pointer of the object, member name) for every member that an object holds twice.
using DuplicateMembers = std::set<std::pair<std::string, std::string>>;

struct JsonText {
  // A member given twice holds its last value, where its first one stood.
  nlohmann::ordered_json value;
  DuplicateMembers duplicate_members;
};

// One JSON value with nothing but JSON white space around it, at most `max_depth` containers
// deep (the outermost counts). Nothing when the text is not that; each caller has its own
// sentence for the failure.
inline constexpr std::size_t kJsonTextDepth = 64;
std::optional<JsonText> parse_json_text(std::string_view text,
                                        std::size_t max_depth = kJsonTextDepth);

// A record's member values as its reader finds them: from an object by exact name (other members
// skipped), or from an array by position in declared order.
struct RecordMembers {
  std::vector<const nlohmann::ordered_json*> values;  // by declared position; nullptr: not given
  std::span<const std::string_view> names;             // in declared order
  std::string_view record;                             // as the texts name it: "struct KeyBind"
  std::string pointer;                                 // where the record's value stands
  std::optional<std::size_t> array_length;             // set for the array form
};

// Fails with "invalid type: …" for a value that is neither object nor array, "duplicate field
// `NAME`" for a member given twice, and "invalid length …" for an array longer than the record.
// `names` and `record` must outlive the answer.
Result<RecordMembers> find_record_members(const nlohmann::ordered_json& value,
                                          std::span<const std::string_view> names,
                                          std::string_view record,
                                          const DuplicateMembers& duplicates,
                                          std::string_view pointer);
// "missing field `NAME`", or for the array form "invalid length N, expected RECORD with M
// elements": the text for a required member that was not given.
std::string missing_member_message(const RecordMembers& members, std::size_t index);
// Where the value of a member stands, for the readers of records inside records.
std::string member_pointer(const RecordMembers& members, std::size_t index);

// The JSON pointer of a member (or of an element, by its index) inside the value at `pointer`.
std::string json_pointer_child(std::string_view pointer, std::string_view token);

// "invalid type: expected WHAT, found KIND-OF-VALUE": the readers' text for a value of the
// wrong kind.
std::string invalid_type_message(std::string_view expected, const nlohmann::ordered_json& found);
