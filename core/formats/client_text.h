// client_text.h: pure text operations on the client's settings files. VDF (KeyValues) text is
// never turned into a tree: blocks and rows are found by scanning, and an edit replaces or adds
// only the launcher's own row, so every other byte (unknown keys and sections, comments, blank
// lines, indentation, CRLF, bytes that are not UTF-8) stays as the client or the player left it.
// Also single cvars of cfg text and the byte numbers the game reads.
// Reading and writing the files themselves belongs to their writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

// Byte offsets into a text, `end` exclusive.
struct TextRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Line breaks dropped; a back-slash before every double quote and back-slash.
std::string escape_vdf_value(std::string_view value);

// The text between double quotes, nothing escaped.
std::string quoted(std::string_view text);
// A key-value row in the launcher's layout inside a section, its value escaped, ended by LF.
std::string vdf_row(std::string_view key, std::string_view value);
// A section in the launcher's layout inside the root block, holding `rows` as they are.
std::string vdf_section(std::string_view name, std::string_view rows);

// The key of a line that opens with a quoted token, up to the next quote (no escapes).
std::optional<std::string_view> vdf_line_key(std::string_view line);

// The contents of a key token and of its value token, quotes excluded.
struct VdfPair {
  TextRange key;
  TextRange value;
};
// The first pair whose key's quote is at or after `from`. Tokens are taken in pairs, as the
// client reads them (a back-slash escapes the next character), so a value is never taken for a
// key; nothing when a token is left open.
std::optional<VdfPair> next_vdf_pair(std::string_view text, std::size_t from);

// The content of the block (after its "{", up to its matching "}") of the first quoted `name`
// (exact bytes) that opens a block.
std::optional<TextRange> find_vdf_block(std::string_view text, std::string_view name);
// The raw value of the first key-value pair with exactly this key, in whatever block it is.
std::optional<std::string> find_vdf_value(std::string_view text, std::string_view key);
// The raw value of the first line that opens with this key (ASCII case ignored) and a value.
std::optional<std::string> vdf_row_value(std::string_view text, std::string_view key);

// Sets the key's row in the section (its first line replaced, later ones dropped, or the row
// appended). Without the section the text comes back unchanged.
std::string set_vdf_key(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value);
// The text unchanged when it holds the root block; an empty text becomes a bare root block.
Result<std::string> ensure_vdf_root(std::string_view text, std::string_view root);
// As set_vdf_key, but a missing section is created at the end of the root block, and without a
// value the key's rows are removed.
Result<std::string> set_rooted_vdf_key(std::string_view text, std::string_view root,
                                       std::string_view section, std::string_view key,
                                       std::optional<std::string_view> value);

// Offset of the first Unicode white-space character of valid UTF-8 text, or its size.
std::size_t first_white_space(std::string_view text);
// A decimal number from 0 to 255 with an optional leading "+", as the game reads a byte cvar.
std::optional<std::uint8_t> parse_byte_number(std::string_view word);

// Every leading and trailing double quote removed, nothing else.
std::string_view trim_quotes(std::string_view text);
// The value of the first line of cfg text that assigns the cvar (ASCII case ignored); nothing
// when that line holds the name alone or no line names it.
std::optional<std::string> cfg_cvar_value(std::string_view cfg, std::string_view name);
