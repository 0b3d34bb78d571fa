// player_profiles.h: the nick and privilege-password pairs the player keeps for the game client,
// one list per site account in the settings row "profiles:" and the account's user id. There is
// no list without an account. The password is stored protected under the player's key (the
// page sees it plain); writing a chosen pair into the client's cfg is the client options' job.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/store/store.h"

struct PlayerProfile {
  std::string id;  // "p" and a decimal number, never changed; "steam" is never one
  std::string nick;
  std::string password;
};

void to_json(nlohmann::ordered_json& json, const PlayerProfile& profile);

// Error: "Профили сохраняются только для аккаунта сайта" unless the user id is 26 ASCII letters
// or digits.
Result<std::string> profiles_setting_key(std::string_view user_id);

// The account's list as stored; none stored is an empty list. `key_file` is AppEnvironment's
// protection_key_file. Errors: profiles_setting_key's, read_setting's, "Список профилей
// повреждён".
Result<std::vector<PlayerProfile>> load_player_profiles(Connection& db,
                                                        const std::filesystem::path& key_file,
                                                        std::string_view user_id);
// Errors: "Не удалось сохранить профили" (a password that cannot be protected),
// profiles_setting_key's, write_setting's.
Result<void> save_player_profiles(Connection& db, const std::filesystem::path& key_file,
                                  std::string_view user_id,
                                  const std::vector<PlayerProfile>& profiles);

// Replaces the password of the profile with this nick (trimmed, compared byte for byte), or
// appends a new profile while the list holds fewer than five, and answers the stored list.
// Errors in this order: validate_nickname's, "Пароль привилегий может содержать до 32 символов
// без кавычек", load_player_profiles's, "Можно сохранить не больше 5 профилей",
// save_player_profiles's. Nothing is stored on failure.
Result<std::vector<PlayerProfile>> store_player_profile(Connection& db,
                                                        const std::filesystem::path& key_file,
                                                        std::string_view user_id,
                                                        std::string_view nick,
                                                        std::string_view password);

// Removes the profile with this id and answers the stored list. Errors in this order: "Этот
// профиль нельзя удалить" (an id empty, over 16 bytes or "steam"), load_player_profiles's,
// "Профиль не найден", save_player_profiles's.
Result<std::vector<PlayerProfile>> remove_player_profile(Connection& db,
                                                         const std::filesystem::path& key_file,
                                                         std::string_view user_id,
                                                         std::string_view profile_id);
