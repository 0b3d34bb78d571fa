// data_protection.h: keeps a secret of the current user from other users and other machines, in
// place of the desktop system's per-user data protection: AES-256-GCM under a random key of this
// user, kept in a 0600 file that the first protection makes. Which values are secrets, and where
// their stored forms are kept, is the callers' business.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The player's key file: orvanix/protection.key in the user's config folder (user_config_dir()).
// Empty when the session names no config folder.
std::filesystem::path user_protection_key_file(const std::filesystem::path& config_dir);

// The stored form of `plain`: the marker "orvanix-protected:v1:" and the Base64 text of a fresh
// nonce, the cipher text and its tag. An empty text stays empty, so that empty keeps meaning
// absent. Nothing when the key can be neither read nor made, or the text is over 64 KiB.
std::optional<std::string> protect_text(const std::filesystem::path& key_file,
                                        std::string_view plain);

// The plain text of a stored form. A text without the marker is a value stored plain before
// and comes back as it is. Nothing for a protected one that does not open: another user's or
// machine's key, a missing key file, damaged text.
std::optional<std::string> unprotect_text(const std::filesystem::path& key_file,
                                          std::string_view stored);
