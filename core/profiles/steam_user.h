// steam_user.h: the Steam user of this machine as the page shows it beside the player's own
// profiles: whether a Steam client runs, the display name of the user who logged in last (from
// the Steam folder's config/loginusers.vdf) and whether Steam keeps a cached avatar. Nothing of
// Steam's is ever written; finding the Steam folder is platform/steam_folder.h's job.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

struct SteamProfile {
  std::string nick;     // empty when no user is found
  bool avatar = false;  // config/avatarcache holds a regular file under 512 KiB
};

void to_json(nlohmann::ordered_json& json, const SteamProfile& profile);

// The Windows client under Wine ("Steam.exe") or the Linux one ("steam") among the processes
// under `proc_root`; a process list that cannot be taken counts as not running.
bool is_steam_running(const std::filesystem::path& proc_root);

// The PersonaName of the last block of loginusers.vdf text whose "MostRecent" is "1", else the
// file's last PersonaName; empty when there is none.
std::string most_recent_persona_name(std::string_view loginusers_text);

// Never fails: without a Steam folder, or with files that cannot be read (a loginusers.vdf over
// 512 KiB, or no regular file, is not read), the nick is empty and the avatar false.
SteamProfile read_steam_profile(const std::optional<std::filesystem::path>& steam_folder);
