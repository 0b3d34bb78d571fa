/*
 * VDF and cfg texts are scanned in place and edited by splicing: a block is located as a byte
 * range, its lines are rebuilt with one row changed, and the result is set between the untouched
 * text before and after it. Ranges and views point into the caller's text, so they hold only while
 * that text lives unchanged. Two ways of reading coexist: the pair and brace scans honour
 * back-slash escapes, while the line-based functions end a token at the next quote.
 */
#include "core/formats/client_text.h"

#include <vector>

#include "base/text.h"

namespace {

constexpr std::string_view kUnreadableVdf = "Не удалось прочитать конфигурацию VDF игры";
constexpr auto npos = std::string_view::npos;

// The index of the quote that closes the token opened at `open`; a back-slash escapes the next
// character. npos when the token is not closed.
std::size_t closing_quote(std::string_view text, std::size_t open) {
  for (std::size_t at = open + 1; at < text.size(); ++at) {
    if (text[at] == '\\') {
      // The escaped character is stepped over, so in "a\"b" the middle quote does not close the
      // token.
      ++at;
    } else if (text[at] == '"') {
      return at;
    }
  }
  return npos;
}

// The end of the block whose "{" is at `brace`: braces inside quoted tokens do not count.
std::optional<std::size_t> matching_brace(std::string_view text, std::size_t brace) {
  // The scan starts on the opening brace itself, which brings the depth to 1; the brace that
  // brings it back to 0 is the match.
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t at = brace; at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return at;
    }
  }
  return std::nullopt;
}

std::string_view range_text(std::string_view text, TextRange range) {
  return text.substr(range.begin, range.end - range.begin);
}

// The block's lines (each with its LF, nested blocks included) with the key's first line
// replaced by `row` (removed when there is none) and its later lines dropped; a key the block
// lacks gets `row` on a line of its own at the end.
std::string edited_block_content(std::string_view content, std::string_view key,
                                 const std::optional<std::string>& row) {
  std::string edited;
  bool matched = false;
  for (const std::string_view line : split_lines_keeping_ends(content)) {
    const auto line_key_text = vdf_line_key(line);
    if (!line_key_text || !equals_ignoring_ascii_case(*line_key_text, key)) {
      edited += line;
      continue;
    }
    // The row brings its own LF, so it takes the place of the whole old line, line ending
    // included.
    if (!matched && row) edited += *row;
    // Set even when there is no row, so that a removal drops every matching line.
    matched = true;
  }
  if (!matched && row) {
    // A block's content often ends with the indentation of its closing brace, or is empty. The
    // added LF keeps the new row from sharing a line with what stands before it.
    if (!edited.ends_with('\n')) edited += '\n';
    edited += *row;
  }
  return edited;
}

// An empty range (begin equal to end) replaces nothing and turns this into an insertion, which
// set_rooted_vdf_key uses for a new section.
std::string with_content(std::string_view text, TextRange block, std::string_view content) {
  std::string out(text.substr(0, block.begin));
  out += content;
  out += text.substr(block.end);
  return out;
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

// Only the value is escaped; the key goes in as it is, so it must hold no quote or line break.
std::string vdf_row(std::string_view key, std::string_view value) {
  return "\t\t" + quoted(key) + "\t\t" + quoted(escape_vdf_value(value)) + "\n";
}

// The rows must end with LF, or the closing brace would land on the last row's line.
std::string vdf_section(std::string_view name, std::string_view rows) {
  return "\t" + quoted(name) + "\n\t{\n" + std::string(rows) + "\t}\n";
}

std::optional<std::string_view> vdf_line_key(std::string_view line) {
  const std::string_view trimmed = trim(line);
  if (!trimmed.starts_with('"')) return std::nullopt;
  const std::size_t close = trimmed.find('"', 1);
  if (close == npos) return std::nullopt;
  return trimmed.substr(1, close - 1);
}

// A quoted token with no quoted token after it is taken for a block name and skipped. In "a"{"b"
// "c"} the scan meets "{" after "a", moves on, and returns the range 5 to 6 for the key b and 9 to
// 10 for the value c.
std::optional<VdfPair> next_vdf_pair(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find('"', from); at != npos; at = text.find('"', at)) {
    const std::size_t key_close = closing_quote(text, at);
    if (key_close == npos) return std::nullopt;
    std::size_t value_open = key_close + 1;
    while (value_open < text.size() && is_ascii_white_space(text[value_open])) ++value_open;
    if (value_open == text.size() || text[value_open] != '"') {
      // Going on just past the closing quote keeps that quote from being read as an opening one.
      at = key_close + 1;
      continue;
    }
    const std::size_t value_close = closing_quote(text, value_open);
    if (value_close == npos) return std::nullopt;
    return VdfPair{TextRange{at + 1, key_close}, TextRange{value_open + 1, value_close}};
  }
  return std::nullopt;
}

std::string escape_vdf_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    // A line break inside a value would split the row, and the line-based editing could then no
    // longer replace it as one line.
    if (c == '\r' || c == '\n') continue;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::optional<TextRange> find_vdf_block(std::string_view text, std::string_view name) {
  // The quotes are part of the search text, so a name does not match the tail or the middle of a
  // longer one.
  const std::string token = quoted(name);
  for (std::size_t occurrence = text.find(token); occurrence != npos;
       occurrence = text.find(token, occurrence + 1)) {
    // A quote or brace before the next "{" means the name was a row's key or value, or ended a
    // block: the block of that name comes later, if at all.
    const std::size_t next = text.find_first_of("{}\"", occurrence + token.size());
    // With no quote left there can be no further occurrence either, so the search ends here.
    if (next == npos) return std::nullopt;
    if (text[next] != '{') continue;
    const auto close = matching_brace(text, next);
    if (!close) return std::nullopt;
    return TextRange{next + 1, *close};
  }
  return std::nullopt;
}

std::optional<std::string> find_vdf_value(std::string_view text, std::string_view key) {
  // The next search starts one past the value's closing quote; starting on it would open a false
  // token and shift the pairing.
  for (auto pair = next_vdf_pair(text, 0); pair; pair = next_vdf_pair(text, pair->value.end + 1)) {
    if (range_text(text, pair->key) == key) return std::string(range_text(text, pair->value));
  }
  return std::nullopt;
}

std::optional<std::string> vdf_row_value(std::string_view text, std::string_view key) {
  for (const std::string_view line : split_lines(text)) {
    const std::string_view trimmed = trim(line);
    const auto line_key_text = vdf_line_key(trimmed);
    if (!line_key_text || !equals_ignoring_ascii_case(*line_key_text, key)) continue;
    // The key's length plus 2 skips the key and both its quotes, which works because the trimmed
    // line begins with the first of them.
    const std::string_view rest = trim(trimmed.substr(line_key_text->size() + 2));
    // A line with the key but no quoted value does not end the search; a later line may still
    // answer.
    if (!rest.starts_with('"')) continue;
    const std::size_t close = rest.find('"', 1);
    if (close == npos) continue;
    return std::string(rest.substr(1, close - 1));
  }
  return std::nullopt;
}

std::string set_vdf_key(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value) {
  const auto block = find_vdf_block(text, section);
  if (!block) return std::string(text);
  return with_content(text, *block,
                      edited_block_content(range_text(text, *block), key, vdf_row(key, value)));
}

Result<std::string> ensure_vdf_root(std::string_view text, std::string_view root) {
  if (text.empty()) return quoted(root) + "\n{\n}\n";
  // Bytes in another code page stay: the rows are edited as bytes, and the client wrote them so.
  if (!find_vdf_block(text, root)) return CoreError{std::string(kUnreadableVdf)};
  return std::string(text);
}

Result<std::string> set_rooted_vdf_key(std::string_view text, std::string_view root,
                                       std::string_view section, std::string_view key,
                                       std::optional<std::string_view> value) {
  // An absent row stands for removal through the rest of the function, whereas an empty value
  // still writes a row holding "".
  const std::optional<std::string> row =
      value ? std::optional<std::string>(vdf_row(key, *value)) : std::nullopt;
  // The section is looked for in the whole text, and the root block matters only when the section
  // has to be created.
  if (const auto block = find_vdf_block(text, section)) {
    return with_content(text, *block, edited_block_content(range_text(text, *block), key, row));
  }
  if (!row) return std::string(text);
  const auto root_block = find_vdf_block(text, root);
  if (!root_block) return CoreError{std::string(kUnreadableVdf)};
  // The leading LF puts the section's name on a line of its own whatever the root block ends with.
  const std::string created = "\n" + vdf_section(section, *row);
  return with_content(text, TextRange{root_block->end, root_block->end}, created);
}

std::size_t first_white_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character. Skipping them means trim is asked
    // only at the start of a character.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    const std::string_view rest = text.substr(at);
    // text.h knows the white-space set: trimming from a white-space character moves the start.
    if (trim(rest).data() != rest.data()) return at;
  }
  return text.size();
}

std::optional<std::uint8_t> parse_byte_number(std::string_view word) {
  // One sign is dropped at most: "+7" gives 7, while "+" alone and "++7" give nothing.
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit stops "256" at its last digit and keeps a long run of digits from
    // overflowing the sum.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

std::string_view trim_quotes(std::string_view text) {
  const std::size_t begin = text.find_first_not_of('"');
  if (begin == npos) return {};
  // A character other than a quote exists at this point, so the backward search finds one too.
  return text.substr(begin, text.find_last_not_of('"') - begin + 1);
}

std::optional<std::string> cfg_cvar_value(std::string_view cfg, std::string_view name) {
  for (const std::string_view line : split_lines(cfg)) {
    const std::string_view trimmed = trim(line);
    if (trimmed.empty() || trimmed.starts_with("//")) continue;
    const std::size_t word_end = first_white_space(trimmed);
    if (!equals_ignoring_ascii_case(trim_quotes(trimmed.substr(0, word_end)), name)) continue;
    if (word_end == trimmed.size()) return std::nullopt;
    // The outer trim removes the gap after the name, the quotes go next, and the last trim removes
    // blanks that stood inside them: name " 5 " gives 5.
    return std::string(trim(trim_quotes(trim(trimmed.substr(word_end)))));
  }
  return std::nullopt;
}
