/*
 * Reads whole records out of a request's arguments: the preferences into a filled struct, the
 * client options as a check of their outer shape. Both begin with find_required_arg and pass its
 * refusal on, so the caller gets either a value or one reason tied to the key. Preferences come as
 * an object or as an array; both are first turned into one list of member pointers, so the checks
 * of kind are written once.
 */
#include "record_args.h"

#include <array>

// Every member must be present once and be of its kind; other members are ignored.
Result<Preferences> read_preferences_record(const Request& request, std::string_view key) {
  auto found = find_required_arg(request, key);
  if (!found) return found.error();
  const Json& value = **found;
  // The order matters twice: it is the order of the array form, and the first eight names must
  // match `fields` below, with the flag last.
  const std::array<std::string_view, 9> kMembers = {"gamePath", "master", "origin",
                                                    "nickname", "theme",  "corners",
                                                    "accent",   "locale", "telemetryConsent"};
  std::array<const Json*, 9> members{};
  if (value.is_object()) {
    // Repeats are looked up by path and name: for key "k" and a second theme the pair is ("/k",
    // "theme"). This runs before the search for missing members, so a record with both faults is
    // refused for the repeat.
    const std::string pointer = "/" + std::string(key);
    for (const auto member : kMembers) {
      if (request.arguments->duplicate_members.count({pointer, std::string(member)}) != 0) {
        return refuse_arg(request, key, "duplicate field `" + std::string(member) + "`");
      }
    }
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      const auto it = value.find(kMembers[i]);
      if (it == value.end()) {
        return refuse_arg(request, key, "missing field `" + std::string(kMembers[i]) + "`");
      }
      members[i] = &*it;
    }
  } else if (value.is_array()) {
    // Unlike an object's extra members, a tenth value is refused.
    if (value.size() != kMembers.size()) {
      return refuse_arg(request, key,
                        "invalid length " + std::to_string(value.size()) +
                            ", expected struct Preferences with 9 elements");
    }
    for (std::size_t i = 0; i < kMembers.size(); ++i) members[i] = &value[i];
  } else {
    return refuse_arg(request, key, invalid_type_reason("struct Preferences", value));
  }

  Preferences p;
  std::string* const fields[8] = {&p.game_path, &p.master, &p.origin,  &p.nickname,
                                  &p.theme,     &p.corners, &p.accent, &p.locale};
  for (std::size_t i = 0; i < 8; ++i) {
    if (!members[i]->is_string()) {
      return refuse_arg(request, key, invalid_type_reason("a string", *members[i]));
    }
    *fields[i] = members[i]->get<std::string>();
  }
  if (!members[8]->is_boolean()) {
    return refuse_arg(request, key, invalid_type_reason("a flag", *members[8]));
  }
  p.telemetry_consent = members[8]->get<bool>();
  return p;
}

// The options record is read field by field once the client options stand; until then only
// its outer shape is checked.
Result<void> read_client_options_record(const Request& request, std::string_view key) {
  auto found = find_required_arg(request, key);
  if (!found) return found.error();
  if (!(*found)->is_object() && !(*found)->is_array()) {
    return refuse_arg(request, key, invalid_type_reason("struct ClientOptions", **found));
  }
  return {};
}

