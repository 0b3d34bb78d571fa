// client_paths.h: the one way a relative path from outside (an archive entry, a manifest path, a
// journal or baseline path) becomes a path inside the game folder, and the two classifiers of
// client paths. Letter case on disk is game_path.h's; writing is the writers'.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "platform/game_path.h"

enum class CreateFolders { No, Yes };

// "\" becomes "/"; at most 240 bytes of UTF-8; every segment non-empty, not ending in a blank or
// a dot, free of control characters and of < > : " | ? *, and not a reserved device name.
// Error: "Некорректный путь в ZIP клиента".
Result<std::string> normalize_client_entry_path(std::string_view text);

// A client path lower-cased with the root locale's full mapping, context included (a final capital
// sigma becomes ς): the key every client file map and the engine's plan checks compare by. A text
// the mapping refuses stays as it is, which can only make a comparison stricter.
std::string client_path_key(std::string_view path);

// One segment of a client path by the rule above; `segment` must be valid UTF-8.
bool is_valid_client_path_segment(std::string_view segment);

// The game folder's folders as listed for a series of resolutions, each folder read once: the key
// is the folder's path as resolved, the value its entries by ASCII-lower-cased name, or nothing
// when it could not be listed. A listing stands for the folder only while nothing but the
// resolutions sharing it changes the game folder: one pass that reads it, or one change made
// under the game-operation lock. Keyed by text: a pass of 10,000 paths spent more comparing
// fs::path keys component by component than it saved by listing each folder once.
using FolderIndex = std::unordered_map<std::string, std::vector<FolderEntry>>;
struct FolderListings {
  std::unordered_map<std::string, std::optional<FolderIndex>> folders;
};

// `text` normalised and found under `game_root` (letter case ignored, as on disk), each entry on
// the way examined without following links: a link, a file on the way or a folder at the end is
// refused. With CreateFolders::Yes the missing folders before the last segment are made.
// Errors: normalize_client_entry_path's, "Ссылка или неподдерживаемый путь в папке клиента"
// (also for two entries that differ only by case), "Недоступный путь в папке клиента",
// "Не удалось создать папку клиента".
Result<std::filesystem::path> resolve_client_path(const std::filesystem::path& game_root,
                                                  std::string_view text, CreateFolders create);
// The same through `listings`, which it reads from and adds to; a folder it makes is listed
// afresh by the next resolution that needs it.
Result<std::filesystem::path> resolve_client_path(FolderListings& listings,
                                                  const std::filesystem::path& game_root,
                                                  std::string_view text, CreateFolders create);

// Takes `entry`, a path that a resolution through `listings` answered and that the caller has
// just removed, out of its folder's listing, so that a later resolution of a name differing only
// by case does not find it.
void forget_listed_entry(FolderListings& listings, const std::filesystem::path& entry);

// File types a client archive may not carry; `extension` is a lower-case key's.
bool is_forbidden_archive_extension(std::string_view extension);

// The player's configuration and downloaded content, which a client update leaves alone; `key`
// is a lower-case client path.
bool is_preserved_client_path(std::string_view key);
