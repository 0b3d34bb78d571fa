/*
 * Stores each account's profiles as one JSON array in a settings row, with the passwords protected
 * inside it. Storing and removing both load the whole list, change it in memory and save it whole,
 * and answer the list only after the save succeeded. Passwords are plain in memory and protected
 * in the row: load_player_profiles and save_player_profiles are where they change form. The user
 * id is checked while the row's key is built, so no row is read or written for a malformed id.
 */
#include "core/profiles/player_profiles.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/json_text.h"
#include "core/client/client_options.h"
#include "platform/data_protection.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::size_t kUserIdLength = 26;
constexpr std::size_t kProfileLimit = 5;
constexpr std::size_t kProfileIdLimit = 16;
// The order must match the texts array in read_profile, which pairs names and fields by index.
constexpr std::array<std::string_view, 3> kProfileMembers = {"id", "nick", "password"};

bool is_ascii_letter_or_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::optional<PlayerProfile> read_profile(const Json& value, const DuplicateMembers& duplicates,
                                          std::string_view pointer) {
  const auto given =
      find_record_members(value, kProfileMembers, "struct PlayerProfile", duplicates, pointer);
  if (!given) return std::nullopt;
  PlayerProfile profile;
  std::string* const texts[] = {&profile.id, &profile.nick, &profile.password};
  for (std::size_t i = 0; i < kProfileMembers.size(); ++i) {
    const Json* member = given->values[i];
    // All three members are required and must be strings; a number or null refuses the profile.
    if (member == nullptr || !member->is_string()) return std::nullopt;
    *texts[i] = member->get<std::string>();
  }
  return profile;
}

// One unreadable item refuses the whole list. Skipping it would let the next save rewrite the row
// without that profile.
std::optional<std::vector<PlayerProfile>> parse_profiles(std::string_view text) {
  const auto parsed = parse_json_text(text);
  if (!parsed || !parsed->value.is_array()) return std::nullopt;
  std::vector<PlayerProfile> profiles;
  for (std::size_t i = 0; i < parsed->value.size(); ++i) {
    auto profile = read_profile(parsed->value[i], parsed->duplicate_members,
                                json_pointer_child("", std::to_string(i)));
    if (!profile) return std::nullopt;
    profiles.push_back(std::move(*profile));
  }
  return profiles;
}

// The password goes into a cfg line of the client as it is: the cfg value rule, empty allowed.
bool is_valid_password(std::string_view password) {
  return password.empty() || validate_cfg_value(password);
}

// Counts up from the list's size plus one until an id is free: with "p1" and "p3" it tries "p3",
// finds it taken and answers "p4". The gap at "p2" is not filled, but the id of a removed last
// profile can be given out again.
std::string next_profile_id(const std::vector<PlayerProfile>& profiles) {
  for (std::size_t number = profiles.size() + 1;; ++number) {
    std::string id = "p" + std::to_string(number);
    const bool taken = std::any_of(profiles.begin(), profiles.end(),
                                   [&](const PlayerProfile& profile) { return profile.id == id; });
    if (!taken) return id;
  }
}

}  // namespace

void to_json(Json& json, const PlayerProfile& profile) {
  // Writes the password as the struct holds it, so whoever serializes a profile decides whether
  // the plain or the protected form goes out.
  json = Json{{"id", profile.id}, {"nick", profile.nick}, {"password", profile.password}};
}

Result<std::string> profiles_setting_key(std::string_view user_id) {
  if (user_id.size() != kUserIdLength ||
      !std::all_of(user_id.begin(), user_id.end(), is_ascii_letter_or_digit)) {
    return CoreError{"Профили сохраняются только для аккаунта сайта"};
  }
  return "profiles:" + std::string(user_id);
}

Result<std::vector<PlayerProfile>> load_player_profiles(Connection& db, const fs::path& key_file,
                                                        std::string_view user_id) {
  auto key = profiles_setting_key(user_id);
  if (!key) return key.error();
  auto row = read_setting(db, *key);
  if (!row) return row.error();
  // No row means the account has saved nothing yet, which is different from a row that does not
  // parse.
  if (!*row) return std::vector<PlayerProfile>();
  auto profiles = parse_profiles(**row);
  if (!profiles) return CoreError{"Список профилей повреждён"};
  // A password that no longer opens (the store was copied to another user or machine) is none.
  for (PlayerProfile& profile : *profiles) {
    profile.password = unprotect_text(key_file, profile.password).value_or("");
  }
  return std::move(*profiles);
}

Result<void> save_player_profiles(Connection& db, const fs::path& key_file,
                                  std::string_view user_id,
                                  const std::vector<PlayerProfile>& profiles) {
  const CoreError unwritable{"Не удалось сохранить профили"};
  Json stored = Json::array();
  // The loop variable is a copy on purpose: its password is replaced by the protected text, while
  // the caller's list keeps the plain one that store_player_profile and remove_player_profile
  // answer.
  for (PlayerProfile profile : profiles) {
    auto protected_password = protect_text(key_file, profile.password);
    if (!protected_password) return unwritable;
    profile.password = std::move(*protected_password);
    stored.push_back(profile);
  }
  std::string text;
  try {
    // dump throws on a string that is not UTF-8, so the exception is turned into the ordinary
    // error here.
    text = stored.dump();
  } catch (const Json::exception&) {
    // Only a text that is not UTF-8 cannot be written.
    return unwritable;
  }
  auto key = profiles_setting_key(user_id);
  if (!key) return key.error();
  return write_setting(db, *key, text);
}

Result<std::vector<PlayerProfile>> store_player_profile(Connection& db, const fs::path& key_file,
                                                        std::string_view user_id,
                                                        std::string_view nick,
                                                        std::string_view password) {
  auto trimmed_nick = validate_nickname(nick);
  if (!trimmed_nick) return trimmed_nick.error();
  if (!is_valid_password(password)) {
    return CoreError{"Пароль привилегий может содержать до 32 символов без кавычек"};
  }
  // Loading comes before any change, so a damaged row or a bad user id stops the call and the
  // stored list is not overwritten.
  auto profiles = load_player_profiles(db, key_file, user_id);
  if (!profiles) return profiles.error();
  const auto same_nick =
      std::find_if(profiles->begin(), profiles->end(),
                   [&](const PlayerProfile& profile) { return profile.nick == *trimmed_nick; });
  // A known nick is handled before the limit is looked at, so its password can still be changed
  // when the list already holds five.
  if (same_nick != profiles->end()) {
    same_nick->password = std::string(password);
  } else if (profiles->size() < kProfileLimit) {
    // The new id is worked out from the list before the profile joins it: the first profile of an
    // empty list becomes "p1".
    profiles->push_back(
        {next_profile_id(*profiles), std::move(*trimmed_nick), std::string(password)});
  } else {
    return CoreError{"Можно сохранить не больше 5 профилей"};
  }
  if (auto saved = save_player_profiles(db, key_file, user_id, *profiles); !saved) {
    return saved.error();
  }
  return std::move(*profiles);
}

Result<std::vector<PlayerProfile>> remove_player_profile(Connection& db, const fs::path& key_file,
                                                         std::string_view user_id,
                                                         std::string_view profile_id) {
  // Refused before the store is touched. The ids given out here are "p" and a number, so "steam"
  // cannot belong to a stored profile.
  if (profile_id.empty() || profile_id.size() > kProfileIdLimit || profile_id == "steam") {
    return CoreError{"Этот профиль нельзя удалить"};
  }
  auto profiles = load_player_profiles(db, key_file, user_id);
  if (!profiles) return profiles.error();
  // Removes every profile with the id, should a stored list hold it twice.
  const auto removed = std::erase_if(
      *profiles, [&](const PlayerProfile& profile) { return profile.id == profile_id; });
  // Nothing matched, so the row is left unwritten.
  if (removed == 0) return CoreError{"Профиль не найден"};
  if (auto saved = save_player_profiles(db, key_file, user_id, *profiles); !saved) {
    return saved.error();
  }
  return std::move(*profiles);
}
