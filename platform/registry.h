// registry.h: the current user's registry values, kept in a JSON file of our own: keys as the game
// and its tools spell them ("Software\Valve\Steam"), value names, REG_SZ and REG_DWORD data.
// Key paths and value names match ignoring ASCII letter case, and keep the spelling first written.
// Reads need no lock, since the file is only ever replaced whole; writes take a lock file beside
// it, so two launchers writing at once keep each other's values. A file that is not a registry
// file is never replaced: writes fail until it is repaired or removed. Which sentence a failure
// becomes is the callers' business.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// REG_SZ as text, REG_DWORD as a number.
using RegistryData = std::variant<std::string, std::uint32_t>;

enum class RegistryStatus {
  Done,
  // Another writer held the lock for longer than a write ever takes.
  Busy,
  // The file cannot be read, is larger than 1 MiB, or is not a registry file.
  Unreadable,
  // The file, its folder or its lock file cannot be written.
  Unwritable,
  // The request itself is wrong: a key path with an empty component, a foreign root, an unknown
  // type, data that is not of its type, text that is not UTF-8, or a file that would outgrow 1 MiB.
  Refused,
};

struct RegistryLookup {
  RegistryStatus status = RegistryStatus::Done;
  // Nothing when the key or the value is absent, or the file cannot be read.
  std::optional<RegistryData> data;
};

RegistryLookup query_registry_value(const std::filesystem::path& registry_file,
                                    std::string_view key, std::string_view value_name);

// Creates the key, the file and its folder as needed; replaces the value whatever its type was.
RegistryStatus set_registry_value(const std::filesystem::path& registry_file,
                                  std::string_view key, std::string_view value_name,
                                  const RegistryData& data);

// An absent key or value is no failure.
RegistryStatus delete_registry_value(const std::filesystem::path& registry_file,
                                     std::string_view key, std::string_view value_name);

// The reg tool's "add KEY /v NAME /t TYPE /d DATA /f": `key` begins with "HKCU\", `type` is
// "REG_SZ" or "REG_DWORD", and a REG_DWORD's data is decimal text up to 4294967295.
RegistryStatus reg_add(const std::filesystem::path& registry_file, std::string_view key,
                       std::string_view value_name, std::string_view type, std::string_view data);

// The player's registry file: orvanix/registry.json in the user's config folder (user_config_dir()).
// Empty when the session names no config folder, so that no write lands in whatever the working
// folder is.
std::filesystem::path user_registry_file(const std::filesystem::path& config_dir);
