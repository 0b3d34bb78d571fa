// text.h: the small text rules every module shares: UTF-8 checks and cuts, trimming, ASCII case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

bool is_valid_utf8(std::string_view text);

// Replaces every invalid UTF-8 sequence with U+FFFD, the display form of a foreign byte string.
std::string to_display_text(std::string_view bytes);

// The first `limit` Unicode scalar values of valid UTF-8 text.
std::string_view cut_to_scalar_values(std::string_view text, std::size_t limit);

std::size_t count_scalar_values(std::string_view text);

// Unicode white space at both ends, as a player's form field would trim it.
std::string_view trim(std::string_view text);

// Tab, LF, FF, CR and space (no VT): the white space that delimits the client's files.
bool is_ascii_white_space(char c);
// ASCII white space at both ends; a non-ASCII space stays, as the client's files keep it.
std::string_view trim_ascii(std::string_view text);

// Lines split at LF with one CR before each LF dropped; a final LF opens no further line.
std::vector<std::string_view> split_lines(std::string_view text);
// Lines each with its LF kept (the last may have none): joined they give the text back.
std::vector<std::string_view> split_lines_keeping_ends(std::string_view text);
// The lines, each ended by LF.
std::string join_lines(const std::vector<std::string_view>& lines);
// Only the lines that are valid UTF-8, each with its LF: a line that a program saved in a
// single-byte code page drops out alone instead of spoiling the whole text.
std::string valid_utf8_lines(std::string_view bytes);

// Bytes taken by the control character (C0, DEL or C1) that starts at `at` in valid UTF-8, or 0.
std::size_t control_character_length(std::string_view text, std::size_t at);

std::string_view without_trailing_slashes(std::string_view text);

// ASCII digits only (leading zeros allowed), fitting 64 bits; no sign, no space.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

// 0-9, a-f and A-F.
bool is_hex_digit(char c);

// 64 hex digits, either case: the text of a SHA-256 digest.
bool is_sha256_text(std::string_view text);

// Two digits of "0123456789abcdef" per byte, the high four bits first: the text of every digest.
std::string hex_lower(std::span<const unsigned char> bytes);

std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
