// favorites_sync.h: the two server files the launcher shares with the game client,
// platform/config/OrvanixSharedFavorites.vdf and platform/config/OrvanixSharedHistory.vdf.
// They are read with a tolerant KeyValues tokenizer, since the client or the player may have
// written them, and always rewritten whole in the launcher's own layout. A file holds an ordered
// list of normalised addresses without repeats (ASCII letter case ignored). A `path` argument is
// the game folder as a command names it. The lists in the store are server_lists.h's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/servers/server_lists.h"

// A blank text names nothing: the page sends blanks for "no game folder chosen".
bool is_named(const std::optional<std::string>& text);

// A game folder's favourites live in its shared favourites file, every other list (and the
// favourites with no folder named) in the store: whether a call goes to the file.
bool is_shared_favorites_call(bool on_favorites, const std::optional<std::string>& path);

// The tokens of KeyValues text: quoted tokens without their quotes and with backslash escapes
// taken, bare tokens, "{" and "}"; white space and "//" comments dropped. Quoted text that is not
// UTF-8 is read as Latin-1, bare text with U+FFFD for what is not UTF-8.
std::vector<std::string> split_vdf_tokens(std::string_view text);

// The addresses of the first "servers" block (name in any letter case), normalised, repeats
// dropped. An "address" key counts only inside an entry of the block. One bad address fails the
// whole text with parse_server_address's sentence.
Result<std::vector<std::string>> parse_shared_server_vdf(std::string_view text);

// The launcher's layout of the file under `root_key`, every text escaped so that it reads back
// the same (line breaks dropped). Apart from the write, so the round trip through the reader can
// be tried on any list without a game folder.
std::string shared_server_vdf_text(std::string_view root_key,
                                   const std::vector<std::string>& addresses);

// Replaces the file with shared_server_vdf_text through write_game_file_within, bounded by
// `game_folder`, so a failed write leaves the old file as it was. Errors: write_game_file's
// refusals; "Не удалось создать platform/config"; "Не удалось записать общее избранное" (also for
// the history file).
Result<void> write_shared_server_vdf(const std::filesystem::path& game_folder,
                                     const std::filesystem::path& target, std::string_view root_key,
                                     const std::vector<std::string>& addresses);

// The entries of the favourites or the history file, numbered from 1, label the address; a
// missing file, or a folder in its place, lists nothing. A file that cannot be read whole as
// UTF-8, or whose braces do not pair up, is refused rather than read in part, and adding or
// removing then leaves it as it is. Errors: resolve_game_folder's, the file's addresses',
// "Не удалось прочитать общее избранное" / "Не удалось прочитать общую историю".
// `sandbox_game_dir` is resolve_game_folder's, here and below.
Result<std::vector<ServerEntry>> read_favorite_entries(
    const std::filesystem::path& sandbox_game_dir, std::string_view path);
Result<std::vector<ServerEntry>> read_history_entries(
    const std::filesystem::path& sandbox_game_dir, std::string_view path);

// Appends the address unless the file has it already; either way the answer is the entry with
// id 0. Errors: as reading, the address's, write_shared_server_vdf's.
Result<ServerEntry> add_shared_favorite(const std::filesystem::path& sandbox_game_dir,
                                        std::string_view path, std::string_view address);
// As add_shared_favorite for the history file of a game folder already resolved; gives the
// normalised address.
Result<std::string> add_shared_history(const std::filesystem::path& game_folder,
                                       std::string_view address);

// Rewrites the file without the address, also when it was not there. Errors: as adding.
Result<void> remove_shared_favorite(const std::filesystem::path& sandbox_game_dir,
                                    std::string_view path, std::string_view address);
Result<void> remove_shared_history(const std::filesystem::path& sandbox_game_dir,
                                   std::string_view path, std::string_view address);
