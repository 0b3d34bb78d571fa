#include "base/json_text.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Builds the value itself so that it sees every member name, also those a plain parse would
// silently overwrite.
class JsonTextBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  JsonTextBuilder(JsonText& out, std::size_t max_depth) : out_(out), max_depth_(max_depth) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return put(Json(value)); }
  bool string(string_t& value) { return put(Json(std::move(value))); }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    Frame& frame = stack_.back();
    if (frame.positions.count(name) != 0) out_.duplicate_members.emplace(frame.pointer, name);
    frame.key = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // An ordered object is a vector of members underneath; it is filled through that vector and an
  // index of its names, because its own insertion looks every name up from the start.
  using Members = Json::object_t::Container;

  struct Frame {
    Json* value;
    std::string pointer;
    std::string key;
    std::unordered_map<std::string, std::size_t> positions;
  };

  Json* place(Json value) {
    if (stack_.empty()) {
      out_.value = std::move(value);
      return &out_.value;
    }
    Frame& frame = stack_.back();
    if (!frame.value->is_object()) {
      frame.value->push_back(std::move(value));
      return &frame.value->back();
    }
    auto& members = static_cast<Members&>(frame.value->get_ref<Json::object_t&>());
    const auto [position, fresh] = frame.positions.try_emplace(frame.key, members.size());
    if (fresh) {
      members.emplace_back(frame.key, std::move(value));
      return &members.back().second;
    }
    Json& slot = members[position->second].second;
    slot = std::move(value);
    return &slot;
  }

  bool put(Json value) {
    place(std::move(value));
    return true;
  }

  bool open(Json container) {
    if (stack_.size() >= max_depth_) return false;
    std::string pointer;
    if (!stack_.empty()) {
      const Frame& parent = stack_.back();
      pointer = json_pointer_child(parent.pointer, parent.value->is_object()
                                                       ? parent.key
                                                       : std::to_string(parent.value->size()));
    }
    Json* placed = place(std::move(container));
    stack_.push_back(Frame{placed, std::move(pointer), {}, {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  JsonText& out_;
  std::size_t max_depth_;
  std::vector<Frame> stack_;
};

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

std::string invalid_length_message(std::size_t length, std::string_view record,
                                   std::size_t members) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(record) +
         " with " + std::to_string(members) + " elements";
}

}  // namespace

std::optional<JsonText> parse_json_text(std::string_view text, std::size_t max_depth) {
  // The parser would skip a byte order mark, which is no JSON white space, and would end the
  // input at a NUL byte, which JSON never holds unescaped, leaving what follows unread.
  if (text.starts_with(kByteOrderMark) || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  JsonText parsed;
  JsonTextBuilder builder(parsed, max_depth);
  bool accepted = false;
  try {
    accepted = Json::sax_parse(text, &builder);
  } catch (const Json::exception&) {
    accepted = false;
  }
  if (!accepted) return std::nullopt;
  return parsed;
}

std::string json_pointer_child(std::string_view pointer, std::string_view token) {
  std::string child(pointer);
  child += '/';
  for (const char c : token) {
    if (c == '~') child += "~0";
    else if (c == '/') child += "~1";
    else child += c;
  }
  return child;
}

Result<RecordMembers> find_record_members(const nlohmann::ordered_json& value,
                                          std::span<const std::string_view> names,
                                          std::string_view record,
                                          const DuplicateMembers& duplicates,
                                          std::string_view pointer) {
  RecordMembers members{std::vector<const Json*>(names.size(), nullptr), names, record,
                        std::string(pointer), std::nullopt};
  if (value.is_array()) {
    members.array_length = value.size();
    if (value.size() > names.size()) {
      return CoreError{invalid_length_message(value.size(), record, names.size())};
    }
    for (std::size_t i = 0; i < value.size(); ++i) members.values[i] = &value[i];
    return members;
  }
  if (!value.is_object()) return CoreError{invalid_type_message(record, value)};
  for (auto member = value.begin(); member != value.end(); ++member) {
    const auto name = std::find(names.begin(), names.end(), member.key());
    if (name == names.end()) continue;
    if (duplicates.count({members.pointer, member.key()}) != 0) {
      return CoreError{"duplicate field `" + member.key() + "`"};
    }
    members.values[static_cast<std::size_t>(name - names.begin())] = &member.value();
  }
  return members;
}

std::string missing_member_message(const RecordMembers& members, std::size_t index) {
  if (!members.array_length) return "missing field `" + std::string(members.names[index]) + "`";
  return invalid_length_message(*members.array_length, members.record, members.names.size());
}

std::string member_pointer(const RecordMembers& members, std::size_t index) {
  return json_pointer_child(members.pointer, members.array_length ? std::to_string(index)
                                                                  : members.names[index]);
}

std::string invalid_type_message(std::string_view expected, const nlohmann::ordered_json& found) {
  return "invalid type: expected " + std::string(expected) + ", found " + json_kind(found);
}
