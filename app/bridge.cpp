/*
 * Takes a page request apart for the commands and carries its single answer back. The readers
 * share one path: find_arg looks the key up, find_required_arg or find_optional_arg decides what
 * an absent member means, and the reader then checks the JSON kind before it converts. A step that
 * fails comes back as a CoreError worded by refuse_arg, which the command can return as it is. The
 * readers work on arguments already parsed; a request with a byte body is refused by each of them,
 * the optional ones included.
 */
#include "app/bridge.h"

#include <limits>

namespace {

std::string missing_key_reason(const Request& request, std::string_view key) {
  return "command " + request.command + " missing required key " + std::string(key);
}

std::string byte_body_reason(const Request& request, std::string_view key) {
  return "command " + request.command + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

// The member's value; nullptr when absent (also when the arguments are not an object).
Result<const Json*> find_arg(const Request& request, std::string_view key) {
  if (!request.arguments) return refuse_arg(request, key, byte_body_reason(request, key));
  const Json& value = request.arguments->value;
  if (!value.is_object()) return static_cast<const Json*>(nullptr);
  const auto found = value.find(key);
  if (found == value.end()) return static_cast<const Json*>(nullptr);
  // The pointer leads into the request's own JSON, so it holds only while the request lives and
  // its arguments stay unchanged.
  return &*found;
}

// Looks the key up and treats JSON null as absent.
Result<const Json*> find_optional_arg(const Request& request, std::string_view key) {
  auto found = find_arg(request, key);
  // Only a member that was found and is null turns into nullptr. The refusal of a byte body passes
  // through, so an optional key doesn't hide it.
  if (found && *found && (*found)->is_null()) return static_cast<const Json*>(nullptr);
  return found;
}

// Goes by the stored kind, not the value: 5 and -5 pass, 5.0 doesn't although it is whole.
bool is_integer(const Json& value) {
  return value.is_number_integer() || value.is_number_unsigned();
}

}  // namespace

void AnswerChannel::send(Answer answer) {
  // The exchange sets the flag and returns its earlier value in one atomic step, so of two threads
  // sending at once only one sees false and delivers. The flag is set before the delivery, so a
  // deliver_ that throws still leaves the request counted as answered.
  if (answered_.exchange(true)) return;
  deliver_(std::move(answer));
}

Result<Arguments> parse_arguments(std::string_view json_text) {
  auto parsed = parse_json_text(json_text);
  // The parser's own error is dropped: every failure gives this one text.
  if (!parsed) return CoreError{"invalid JSON in the IPC call"};
  return std::move(*parsed);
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

// On success the pointer is never null, so callers dereference it without a check. A member
// holding JSON null counts as present here, and a reader such as read_text_arg then refuses it for
// its kind.
Result<const Json*> find_required_arg(const Request& request, std::string_view key) {
  auto found = find_arg(request, key);
  if (found && *found == nullptr) return refuse_arg(request, key, missing_key_reason(request, key));
  return found;
}

Result<std::string> read_text_arg(const Request& request, std::string_view key) {
  auto found = find_required_arg(request, key);
  if (!found) return found.error();
  if (!(*found)->is_string()) {
    return refuse_arg(request, key, invalid_type_message("a string", **found));
  }
  return (*found)->get<std::string>();
}

// An absent or null member succeeds with an empty optional, while an empty string stays a value,
// so the caller can tell the two apart.
Result<std::optional<std::string>> read_optional_text_arg(const Request& request,
                                                          std::string_view key) {
  auto found = find_optional_arg(request, key);
  if (!found) return found.error();
  if (*found == nullptr) return std::optional<std::string>();
  if (!(*found)->is_string()) {
    return refuse_arg(request, key, invalid_type_message("a string", **found));
  }
  return std::optional<std::string>((*found)->get<std::string>());
}

Result<bool> read_flag_arg(const Request& request, std::string_view key) {
  auto found = find_required_arg(request, key);
  if (!found) return found.error();
  if (!(*found)->is_boolean()) {
    return refuse_arg(request, key, invalid_type_message("a flag", **found));
  }
  return (*found)->get<bool>();
}

Result<std::uint64_t> read_unsigned_arg(const Request& request, std::string_view key) {
  auto found = find_required_arg(request, key);
  if (!found) return found.error();
  const Json& value = **found;
  // is_number_integer holds for unsigned values too, so they have to leave here. What reaches the
  // later integer test is negative: -3 is refused for its value, 2.5 for its kind.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // The parser stores non-negative integers as unsigned, except -0, which is zero all the same.
  if (value.is_number_integer() && value.get<std::int64_t>() == 0) return std::uint64_t{0};
  if (value.is_number_integer()) {
    return refuse_arg(request, key,
                      "invalid value: " + value.dump() + ", expected a non-negative integer");
  }
  return refuse_arg(request, key, invalid_type_message("a non-negative integer", value));
}

Result<std::int64_t> read_signed_arg(const Request& request, std::string_view key) {
  auto found = find_required_arg(request, key);
  if (!found) return found.error();
  const Json& value = **found;
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // Compared before the cast: 9223372036854775807 passes, 9223372036854775808 is refused rather
    // than turned into a negative number.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return refuse_arg(request, key,
                        "invalid value: " + value.dump() + ", expected a signed 64-bit integer");
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return refuse_arg(request, key, invalid_type_message("an integer", value));
}

Result<std::vector<std::string>> read_text_list_arg(const Request& request, std::string_view key) {
  auto found = find_required_arg(request, key);
  if (!found) return found.error();
  const Json& value = **found;
  if (!value.is_array()) return refuse_arg(request, key, invalid_type_message("a list of strings", value));
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const Json& element : value) {
    // One wrong element refuses the whole list, and the refusal names the list's key, not the
    // element's position. An empty array succeeds with no texts.
    if (!element.is_string()) {
      return refuse_arg(request, key, invalid_type_message("a string", element));
    }
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

Result<std::vector<std::uint8_t>> read_byte_list_arg(const Request& request, std::string_view key) {
  auto found = find_required_arg(request, key);
  if (!found) return found.error();
  const Json& value = **found;
  if (!value.is_array()) return refuse_arg(request, key, invalid_type_message("a list of bytes", value));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const Json& element : value) {
    if (!is_integer(element)) return refuse_arg(request, key, invalid_type_message("a byte", element));
    // The sign is judged on the signed value, since reading -1 as unsigned would give
    // 18446744073709551615. Then 0 and 255 pass and 256 is refused, so the cast below loses
    // nothing.
    const bool negative = !element.is_number_unsigned() && element.get<std::int64_t>() < 0;
    if (negative || element.get<std::uint64_t>() > 255) {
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
  // Hands out a copy, so the value doesn't depend on the request's lifetime.
  return std::optional<Json>(**found);
}
