/*
 * Reads and rewrites the two server lists kept as VDF files in the game folder, favourites and
 * history, through one set of helpers that a SharedFile steers. A read resolves the path, splits
 * the text into tokens, checks the braces and collects normalized addresses from the "servers"
 * block. A change always starts from such a read, edits the addresses in memory and writes the
 * whole file anew, so a file that cannot be read in full is refused before anything is written. No
 * list is cached between calls.
 */
#include "core/servers/favorites_sync.h"

#include <algorithm>
#include <unordered_set>

#include "base/text.h"
#include "core/formats/client_text.h"
#include "core/game_folder/game_folder.h"
#include "platform/files.h"
#include "platform/game_path.h"

namespace fs = std::filesystem;

namespace {

// All that sets one list apart from the other. The members are views, so they need texts that live
// as long as the program, as the literals below do.
struct SharedFile {
  std::string_view game_path;
  std::string_view root_key;
  std::string_view list_name;
  std::string_view read_error;
};

constexpr SharedFile kFavorites{"platform/config/OrvanixSharedFavorites.vdf", "OrvanixFavorites",
                                "favorite", "Не удалось прочитать общее избранное"};
constexpr SharedFile kHistory{"platform/config/OrvanixSharedHistory.vdf", "OrvanixHistory",
                              "history", "Не удалось прочитать общую историю"};

// Holds every character of is_vdf_space plus the quote and the braces. The two sets must stay in
// step: a character that ends a bare token but starts no other branch of split_vdf_tokens would
// give an empty token without moving on, and the loop would never end.
constexpr std::string_view kBareTokenEnd = " \t\n\f\r\"{}";

bool is_vdf_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Each byte as the character of the same number.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      // Bytes from 0x80 up need two UTF-8 bytes, the top two bits in the first and the low six in
      // the second: 0xE9 becomes 0xC3 0xA9.
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

// From just after the opening quote to the closing one, or to the end of the text: the token and
// the position after it. A backslash takes the next byte as it is, unless it is the last byte.
std::size_t read_quoted_token(std::string_view text, std::size_t at, std::string& token) {
  for (; at < text.size() && text[at] != '"'; ++at) {
    if (text[at] == '\\' && at + 1 < text.size()) ++at;
    token += text[at];
  }
  // Steps over the closing quote; an unclosed token ends at the end of the text, where there is
  // nothing to step over.
  return at < text.size() ? at + 1 : at;
}

// The launcher writes UTF-8; the client's own files may hold single-byte text.
std::string quoted_token_text(std::string_view bytes) {
  return is_valid_utf8(bytes) ? std::string(bytes) : latin1_to_utf8(bytes);
}

// Appends unless the list holds the address in any letter case; `seen` holds the lower-cased
// forms, so a long file is not compared pair by pair.
void append_new_address(std::vector<std::string>& addresses, std::unordered_set<std::string>& seen,
                        std::string address) {
  if (seen.insert(ascii_lower(address)).second) addresses.push_back(std::move(address));
}

bool holds_address(const std::vector<std::string>& addresses, std::string_view address) {
  return std::any_of(addresses.begin(), addresses.end(), [&](const std::string& listed) {
    return equals_ignoring_ascii_case(listed, address);
  });
}

// A "}" too many ends the root early and a "{" too many, or a file cut short, never closes it:
// what was listed is then only part of the file, and rewriting it would drop the rest.
bool braces_pair_up(const std::vector<std::string>& tokens) {
  std::size_t depth = 0;
  for (const std::string& token : tokens) {
    if (token == "{") {
      ++depth;
    } else if (token == "}") {
      if (depth == 0) return false;
      --depth;
    }
  }
  return depth == 0;
}

// Uses the first "servers" key that is directly followed by "{", in any letter case. A text
// without such a block gives an empty list, not an error.
Result<std::vector<std::string>> read_servers_block(const std::vector<std::string>& tokens) {
  std::vector<std::string> addresses;
  std::size_t at = 0;
  // The bound leaves room to look one token ahead; running into it means that no block was found,
  // which the check after the loop picks up.
  while (at + 1 < tokens.size() &&
         !(equals_ignoring_ascii_case(tokens[at], "servers") && tokens[at + 1] == "{")) {
    ++at;
  }
  if (at + 1 >= tokens.size()) return addresses;

  std::unordered_set<std::string> seen;
  // The block's own "{" is already counted, so the walk ends when its closing brace brings the
  // depth to 0, and later sections of the file are not read.
  std::size_t depth = 1;
  for (at += 2; at < tokens.size() && depth > 0; ++at) {
    const std::string& token = tokens[at];
    if (token == "{") {
      ++depth;
    } else if (token == "}") {
      // An entry looks like "0" { "address" "host" }, so its keys stand at depth 2 or more; an
      // "address" directly under "servers" is ignored.
      --depth;
    } else if (token == "address" && depth >= 2 && at + 1 < tokens.size()) {
      // Moving on to the value here keeps it from being taken for a key or a brace on the next
      // turn. One address that does not normalize fails the whole read, so no caller writes back a
      // list that lacks it.
      auto normalized = normalize_server_address(tokens[++at]);
      if (!normalized) return normalized.error();
      append_new_address(addresses, seen, std::move(*normalized));
    }
  }
  return addresses;
}

// A list as read, together with the two paths that writing it back needs.
struct SharedList {
  fs::path game_folder;
  fs::path target;
  std::vector<std::string> addresses;
};

// A missing file, or anything but a regular file in its place, is an empty list.
Result<SharedList> read_shared_list(const fs::path& game_folder, const SharedFile& file) {
  auto target = resolve_game_path(game_folder, file.game_path);
  if (!target) return target.error();
  if (!is_regular_file_following_links(*target)) {
    return SharedList{game_folder, std::move(*target), {}};
  }
  const CoreError unreadable{std::string(file.read_error)};
  auto text = read_text_file_capped(*target);
  // The text is checked as a whole, so the single-byte fallback for quoted tokens plays no part in
  // this read.
  if (!text || !is_valid_utf8(*text)) return unreadable;
  const std::vector<std::string> tokens = split_vdf_tokens(*text);
  // Must come before the block is read: read_servers_block stops quietly at an early closing brace
  // or at the end of the tokens and would return a partial list as a success.
  if (!braces_pair_up(tokens)) return unreadable;
  auto addresses = read_servers_block(tokens);
  if (!addresses) return addresses.error();
  return SharedList{game_folder, std::move(*target), std::move(*addresses)};
}

// The file is rebuilt from the addresses alone; other keys and comments it held are not carried
// over.
Result<void> write_shared_list(const SharedList& list, const SharedFile& file) {
  return write_shared_server_vdf(list.game_folder, list.target, file.root_key, list.addresses);
}

Result<std::vector<ServerEntry>> read_entries(const fs::path& sandbox_game_dir, std::string_view path,
                                              const SharedFile& file) {
  auto game_folder = resolve_game_folder(path, sandbox_game_dir);
  if (!game_folder) return game_folder.error();
  auto list = read_shared_list(*game_folder, file);
  if (!list) return list.error();
  std::vector<ServerEntry> entries;
  entries.reserve(list->addresses.size());
  for (const std::string& address : list->addresses) {
    // Taken before the entry is added, so positions run from 1 in file order. With no separate
    // name at hand, the address fills both of the last two fields.
    const auto position = static_cast<std::int64_t>(entries.size()) + 1;
    entries.push_back(ServerEntry{position, std::string(file.list_name), address, address});
  }
  return entries;
}

// Answers the normalized address whether it was added or already listed. The address is checked
// before the file is read, so a bad one fails without touching the disk.
Result<std::string> add_shared_address(const fs::path& game_folder, std::string_view address,
                                       const SharedFile& file) {
  auto normalized = normalize_server_address(address);
  if (!normalized) return normalized.error();
  auto list = read_shared_list(game_folder, file);
  if (!list) return list.error();
  // A known address, in any letter case, leaves the file and its order as they are.
  if (holds_address(list->addresses, *normalized)) return normalized;
  list->addresses.push_back(*normalized);
  if (auto written = write_shared_list(*list, file); !written) return written.error();
  return normalized;
}

Result<void> remove_shared_address(const fs::path& sandbox_game_dir, std::string_view path,
                                   std::string_view address, const SharedFile& file) {
  auto game_folder = resolve_game_folder(path, sandbox_game_dir);
  if (!game_folder) return game_folder.error();
  auto normalized = normalize_server_address(address);
  if (!normalized) return normalized.error();
  auto list = read_shared_list(*game_folder, file);
  if (!list) return list.error();
  // Compares normalized forms without regard to case, as adding does, so an entry can be removed
  // by any spelling that normalizes alike. The list is written even when nothing matched.
  std::erase_if(list->addresses, [&](const std::string& listed) {
    return equals_ignoring_ascii_case(listed, *normalized);
  });
  return write_shared_list(*list, file);
}

}  // namespace

bool is_named(const std::optional<std::string>& text) { return text && !trim(*text).empty(); }

// Without a non-blank path there is no game folder whose file could be used, so the call does not
// count as shared.
bool is_shared_favorites_call(bool on_favorites, const std::optional<std::string>& path) {
  return on_favorites && is_named(path);
}

// Quotes and comments are gone from the result: `"servers" { a } // x` gives servers, {, a and }.
// Unclosed quotes are no error here, and pairing the braces is left to the caller.
std::vector<std::string> split_vdf_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (is_vdf_space(c)) {
      ++at;
    } else if (c == '"') {
      std::string bytes;
      at = read_quoted_token(text, at + 1, bytes);
      tokens.push_back(quoted_token_text(bytes));
    } else if (text.substr(at, 2) == "//") {
      // Stops at the newline, which the next turn skips as space; a comment on the last line ends
      // at the end of the text.
      at = std::min(text.find('\n', at), text.size());
    } else if (c == '{' || c == '}') {
      tokens.emplace_back(1, c);
      ++at;
    } else {
      // The first character is none of the ending ones, so the token has at least one byte. A "//"
      // inside it does not start a comment: a//b is one token.
      const std::size_t end = std::min(text.find_first_of(kBareTokenEnd, at), text.size());
      tokens.push_back(to_display_text(text.substr(at, end - at)));
      at = end;
    }
  }
  return tokens;
}

// Works on text alone and does not check that the braces pair up, so a text cut short gives the
// addresses listed up to the cut.
Result<std::vector<std::string>> parse_shared_server_vdf(std::string_view text) {
  return read_servers_block(split_vdf_tokens(text));
}

// Writes the layout that read_servers_block expects: entries numbered from 0 inside "servers",
// each with its address one level deeper. An empty list still gets an empty "servers" block.
std::string shared_server_vdf_text(std::string_view root_key,
                                   const std::vector<std::string>& addresses) {
  std::string text = "\"" + escape_vdf_value(root_key) + "\"\n{\n\t\"version\"\t\"1\"\n" +
                     "\t\"servers\"\n\t{\n";
  for (std::size_t index = 0; index < addresses.size(); ++index) {
    // Escaping keeps a quote or backslash in a value from ending or altering the token when the
    // file is read again.
    text += "\t\t\"" + std::to_string(index) + "\"\n\t\t{\n\t\t\t\"address\"\t\"" +
            escape_vdf_value(addresses[index]) + "\"\n\t\t}\n";
  }
  text += "\t}\n}\n";
  return text;
}

Result<void> write_shared_server_vdf(const fs::path& game_folder, const fs::path& target,
                                     std::string_view root_key,
                                     const std::vector<std::string>& addresses) {
  const GameWrite written =
      write_game_file_within(game_folder, target, shared_server_vdf_text(root_key, addresses));
  // The history file answers with the favourites' sentences too.
  if (written.failed_step == GameWriteStep::Folder) {
    return CoreError{"Не удалось создать platform/config"};
  }
  if (written.failed_step == GameWriteStep::Replace) {
    return CoreError{"Не удалось записать общее избранное"};
  }
  // Success goes on as it is, and so does a failure at any other step, with the error the write
  // gave.
  return written;
}

Result<std::vector<ServerEntry>> read_favorite_entries(const fs::path& sandbox_game_dir,
                                                       std::string_view path) {
  return read_entries(sandbox_game_dir, path, kFavorites);
}

Result<std::vector<ServerEntry>> read_history_entries(const fs::path& sandbox_game_dir,
                                                      std::string_view path) {
  return read_entries(sandbox_game_dir, path, kHistory);
}

Result<ServerEntry> add_shared_favorite(const fs::path& sandbox_game_dir, std::string_view path,
                                        std::string_view address) {
  auto game_folder = resolve_game_folder(path, sandbox_game_dir);
  if (!game_folder) return game_folder.error();
  auto normalized = add_shared_address(*game_folder, address, kFavorites);
  if (!normalized) return normalized.error();
  // Position 0 stands outside the numbering of read entries, which starts at 1: the answer does
  // not tell where in the list the address is.
  return ServerEntry{0, std::string(kFavorites.list_name), *normalized, *normalized};
}

// Takes a game folder that the caller has already resolved, unlike the favourites call, which
// resolves the path itself.
Result<std::string> add_shared_history(const fs::path& game_folder, std::string_view address) {
  return add_shared_address(game_folder, address, kHistory);
}

Result<void> remove_shared_favorite(const fs::path& sandbox_game_dir, std::string_view path,
                                    std::string_view address) {
  return remove_shared_address(sandbox_game_dir, path, address, kFavorites);
}

Result<void> remove_shared_history(const fs::path& sandbox_game_dir, std::string_view path,
                                   std::string_view address) {
  return remove_shared_address(sandbox_game_dir, path, address, kHistory);
}
