/*
 * Turns the JSON text of an IPC call into an Arguments value and reads typed arguments out of it
 * by key. parse_arguments feeds the parser's events to ArgumentsBuilder, which grows the tree and
 * notes repeated members. The read functions look a key up through find_required_arg or
 * find_optional_arg, both resting on find_arg, then check the JSON type without converting, so the
 * text "5" is not taken for the number 5. Failures travel back as a CoreError worded by
 * refuse_arg. On the way out, AnswerChannel::send lets one answer through.
 */
#include "bridge.h"

#include <limits>

namespace {

// Counts open containers: 64 nested arrays or objects parse, and the 65th makes open() return
// false, which ends the whole parse.
constexpr std::size_t kMaxDepth = 64;

// Builds the value itself so that it sees every member name, also those the DOM parser would
// silently overwrite.
class ArgumentsBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit ArgumentsBuilder(Arguments& out) : out_(out) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return put(Json(value)); }
  bool string(string_t& value) { return put(Json(std::move(value))); }
  // JSON text has no binary values, so this event is refused; returning false stops the parser.
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    Frame& frame = stack_.back();
    // Must run before the value arrives, while the object holds only earlier members. For
    // {"a":{"b":1,"b":2}} it records pointer "/a" with name "b", and the tree ends up holding 2.
    if (frame.value->contains(name)) {
      out_.duplicate_members.emplace(frame.pointer, name);
    }
    // The name is moved only after the check above has used it; child_pointer() and place() read
    // it from the frame when the value follows.
    frame.key = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // One open container: its place in the tree (not owned), its JSON Pointer, and the latest member
  // name, which stays empty for arrays.
  struct Frame {
    Json* value;
    std::string pointer;
    std::string key;
  };

  // The pointer of the element that the next value becomes inside the current container.
  std::string child_pointer() const {
    const Frame& frame = stack_.back();
    // An array's current size is the index the next element will get, so this has to be asked
    // before the element is placed.
    if (!frame.value->is_object()) return frame.pointer + "/" + std::to_string(frame.value->size());
    std::string token;
    for (const char c : frame.key) {
      // JSON Pointer escaping: a member named "a/b~c" becomes the token "a~1b~0c", so a slash
      // inside a name cannot pass for a level.
      if (c == '~') token += "~0";
      else if (c == '/') token += "~1";
      else token += c;
    }
    return frame.pointer + "/" + token;
  }

  // Stores a value at the root, under the current key or at the array's end, and returns its
  // address. Growing a container may move its elements, but those are already closed; open frames
  // point only to the container itself and its ancestors, so their addresses stay valid.
  Json* place(Json value) {
    if (stack_.empty()) {
      out_.value = std::move(value);
      return &out_.value;
    }
    Frame& frame = stack_.back();
    if (frame.value->is_object()) {
      // A repeated member replaces the earlier one, as a plain lookup would see it.
      Json& slot = (*frame.value)[frame.key];
      slot = std::move(value);
      return &slot;
    }
    frame.value->push_back(std::move(value));
    return &frame.value->back();
  }

  bool put(Json value) {
    place(std::move(value));
    return true;
  }

  bool open(Json container) {
    if (stack_.size() >= kMaxDepth) return false;
    // Taken before place(): in {"list":[5,{}]} the inner object gets "/list/1", whereas after
    // placing, the array's size would give "/list/2". The root's pointer is the empty string.
    std::string pointer = stack_.empty() ? std::string() : child_pointer();
    Json* placed = place(std::move(container));
    stack_.push_back(Frame{placed, std::move(pointer), {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  Arguments& out_;
  std::vector<Frame> stack_;
};

// Numbers are shown with their value, but strings, arrays and objects by kind only, so their
// contents stay out of error texts.
std::string json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a flag";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "the integer " + value.dump();
    case Json::value_t::number_float: return "the number " + value.dump();
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "an unsupported value";
  }
}

std::string missing_key_reason(const Request& request, std::string_view key) {
  return "command " + request.command + " missing required key " + std::string(key);
}

std::string byte_body_reason(const Request& request, std::string_view key) {
  return "command " + request.command + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

// The member's value; nullptr when absent (also when the arguments are not an object).
Result<const Json*> find_arg(const Request& request, std::string_view key) {
  // Without parsed arguments the call carried raw bytes. That is an error even for optional keys,
  // not an absent value.
  if (!request.arguments) return refuse_arg(request, key, byte_body_reason(request, key));
  const Json& value = request.arguments->value;
  if (!value.is_object()) return static_cast<const Json*>(nullptr);
  const auto found = value.find(key);
  if (found == value.end()) return static_cast<const Json*>(nullptr);
  // Points into the request's own arguments, so it is valid only as long as they live unchanged.
  return &*found;
}

// Looks the key up and treats JSON null as absent.
Result<const Json*> find_optional_arg(const Request& request, std::string_view key) {
  auto found = find_arg(request, key);
  // Tests in order for an error, an absent key and a JSON null, as each dereference relies on the
  // test before it.
  if (found && *found && (*found)->is_null()) return static_cast<const Json*>(nullptr);
  return found;
}

bool is_integer(const Json& value) {
  return value.is_number_integer() || value.is_number_unsigned();
}

}  // namespace

void AnswerChannel::send(Answer answer) {
  // The exchange marks the channel answered and tells whether it already was, so later answers are
  // dropped. The flag is set before delivery, so a send made during delivery is dropped too.
  if (answered_.exchange(true)) return;
  deliver_(std::move(answer));
}

Result<Arguments> parse_arguments(std::string_view json_text) {
  Arguments arguments;
  ArgumentsBuilder builder(arguments);
  bool parsed = false;
  try {
    // Syntax errors, trailing text and too deep nesting all come back as false. A bare scalar such
    // as 5 does parse; find_arg then reports every key as absent.
    parsed = Json::sax_parse(json_text, &builder);
  } catch (const Json::exception&) {
    parsed = false;
  }
  if (!parsed) return CoreError{"invalid JSON in the IPC call"};
  return arguments;
}

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string state_not_registered_text(std::string_view command) {
  return "application state `state` is not registered yet for command `" + std::string(command) +
         "`";
}

CoreError refuse_arg(const Request& request, std::string_view key, std::string_view reason) {
  return CoreError{"invalid args `" + std::string(key) + "` for command `" + request.command +
                   "`: " + std::string(reason)};
}

std::string invalid_type_reason(std::string_view expected, const Json& found) {
  return "invalid type: expected " + std::string(expected) + ", found " + json_kind(found);
}

// Only a missing key counts as absent here. A JSON null is passed on, so read_text_arg answers it
// with "expected a string, found null".
Result<const Json*> find_required_arg(const Request& request, std::string_view key) {
  auto found = find_arg(request, key);
  if (found && *found == nullptr) return refuse_arg(request, key, missing_key_reason(request, key));
  return found;
}

Result<std::string> read_text_arg(const Request& request, std::string_view key) {
  auto found = find_required_arg(request, key);
  if (!found) return found.error();
  if (!(*found)->is_string()) {
    return refuse_arg(request, key, invalid_type_reason("a string", **found));
  }
  return (*found)->get<std::string>();
}

Result<std::optional<std::string>> read_optional_text_arg(const Request& request,
                                                          std::string_view key) {
  auto found = find_optional_arg(request, key);
  if (!found) return found.error();
  if (*found == nullptr) return std::optional<std::string>();
  if (!(*found)->is_string()) {
    return refuse_arg(request, key, invalid_type_reason("a string", **found));
  }
  return std::optional<std::string>((*found)->get<std::string>());
}

Result<bool> read_flag_arg(const Request& request, std::string_view key) {
  auto found = find_required_arg(request, key);
  if (!found) return found.error();
  if (!(*found)->is_boolean()) {
    return refuse_arg(request, key, invalid_type_reason("a flag", **found));
  }
  return (*found)->get<bool>();
}

Result<std::uint64_t> read_unsigned_arg(const Request& request, std::string_view key) {
  auto found = find_required_arg(request, key);
  if (!found) return found.error();
  const Json& value = **found;
  // Tested first because is_number_integer() is also true for unsigned values; in the other order
  // 7 would be refused as negative.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    // The parser stores non-negative integers as unsigned, so this one is below zero.
    return refuse_arg(request, key,
                      "invalid value: " + value.dump() + ", expected a non-negative integer");
  }
  return refuse_arg(request, key, invalid_type_reason("a non-negative integer", value));
}

Result<std::int64_t> read_signed_arg(const Request& request, std::string_view key) {
  auto found = find_required_arg(request, key);
  if (!found) return found.error();
  const Json& value = **found;
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // The limit is cast to unsigned so both sides compare alike: 9223372036854775807 passes,
    // 9223372036854775808 is refused before the cast below could change its value.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return refuse_arg(request, key,
                        "invalid value: " + value.dump() + ", expected a signed 64-bit integer");
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return refuse_arg(request, key, invalid_type_reason("an integer", value));
}

Result<std::vector<std::string>> read_text_list_arg(const Request& request, std::string_view key) {
  auto found = find_required_arg(request, key);
  if (!found) return found.error();
  const Json& value = **found;
  if (!value.is_array()) return refuse_arg(request, key, invalid_type_reason("a list of strings", value));
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const Json& element : value) {
    // One wrong element refuses the whole list; no partial list is returned.
    if (!element.is_string()) {
      return refuse_arg(request, key, invalid_type_reason("a string", element));
    }
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

Result<std::vector<std::uint8_t>> read_byte_list_arg(const Request& request, std::string_view key) {
  auto found = find_required_arg(request, key);
  if (!found) return found.error();
  const Json& value = **found;
  if (!value.is_array()) return refuse_arg(request, key, invalid_type_reason("a list of bytes", value));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const Json& element : value) {
    if (!is_integer(element)) return refuse_arg(request, key, invalid_type_reason("a byte", element));
    // Compared at full width before narrowing, or 256 would become 0. Here -1 and 256 are "invalid
    // value", while 1.5 has already failed as a wrong type.
    if (!element.is_number_unsigned() || element.get<std::uint64_t>() > 255) {
      return refuse_arg(request, key,
                        "invalid value: " + element.dump() + ", expected a byte from 0 to 255");
    }
    bytes.push_back(static_cast<std::uint8_t>(element.get<std::uint64_t>()));
  }
  return bytes;
}

Result<std::optional<Json>> read_optional_json_arg(const Request& request, std::string_view key) {
  auto found = find_optional_arg(request, key);
  if (!found) return found.error();
  if (*found == nullptr) return std::optional<Json>();
  // Copies the value, so the result does not depend on the request's lifetime. It never holds a
  // JSON null, which was already turned into an empty optional.
  return std::optional<Json>(**found);
}
