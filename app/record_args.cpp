/*
 * Turns a record argument of a request into a typed struct, or into a refusal that names the
 * argument. The preferences are checked member by member here, while the client options are left
 * to read_client_options_json.
 */
#include "app/record_args.h"

#include <array>

#include "base/json_text.h"

namespace {

// The order is a contract with read_preferences_record: the first eight names match its texts
// array by index, and the flag comes last.
constexpr std::array<std::string_view, 9> kPreferenceMembers = {
    "gamePath", "master", "origin", "nickname", "theme",
    "corners",  "accent", "locale", "telemetryConsent"};

}  // namespace

// Every member must be present once and be of its kind; other members are ignored.
Result<Preferences> read_preferences_record(const Request& request, std::string_view key) {
  auto found = find_required_arg(request, key);
  if (!found) return found.error();
  auto members = find_record_members(**found, kPreferenceMembers, "struct Preferences",
                                     request.arguments->duplicate_members,
                                     json_pointer_child("", key));
  if (!members) return refuse_arg(request, key, members.error().message);
  // Runs over all nine members before any type is checked, so the loops below can dereference
  // freely. A record with a numeric gamePath and no accent is therefore refused for the accent.
  for (std::size_t i = 0; i < kPreferenceMembers.size(); ++i) {
    if (members->values[i] == nullptr) {
      return refuse_arg(request, key, missing_member_message(*members, i));
    }
  }

  Preferences p;
  std::string* const texts[] = {&p.game_path, &p.master,  &p.origin, &p.nickname,
                                &p.theme,     &p.corners, &p.accent, &p.locale};
  // Index i picks both the member and its field: 4 is "theme" and p.theme.
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const Json& value = *members->values[i];
    if (!value.is_string()) return refuse_arg(request, key, invalid_type_message("a string", value));
    *texts[i] = value.get<std::string>();
  }
  const Json& consent = *members->values.back();
  if (!consent.is_boolean()) return refuse_arg(request, key, invalid_type_message("a flag", consent));
  p.telemetry_consent = consent.get<bool>();
  return p;
}

// The reader's own text becomes the reason of the bridge's refusal.
Result<ClientOptions> read_client_options_record(const Request& request, std::string_view key) {
  auto found = find_required_arg(request, key);
  if (!found) return found.error();
  auto options = read_client_options_json(**found, request.arguments->duplicate_members,
                                          json_pointer_child("", key));
  // Puts the argument's key into the refusal, which the reader's bare message does not do.
  if (!options) return refuse_arg(request, key, options.error().message);
  return options;
}
