/*
 * A manifest carries a SHA-256 digest of its own content, and the check here rebuilds the exact
 * text that was hashed. The bytes are parsed, "revision" is taken out, the other members are
 * written in canonical form, and the hash of that text is compared with the revision. Member
 * order, escapes and number forms all enter the digest, so a change to any of them makes valid
 * manifests fail.
 */
#include "core/formats/manifest_revision.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "base/json_text.h"
#include "base/text.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kMaxDepth = 127;
constexpr std::string_view kDamaged = "Манифест повреждён";
constexpr std::string_view kNotWhole = "Манифест содержит нецелое число";

// The unit must fit 16 bits; its four digits are written from the highest down, leading zeros
// included.
void append_unit_escape(std::uint32_t unit, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(unit >> shift) & 0xF];
}

// The text is valid UTF-8: the reader refused anything else.
void append_canonical_string(std::string_view text, std::string& out) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::uint32_t code = lead;
    std::size_t length = 1;
    // The lead byte tells the length of the character, and the mask keeps the payload bits it
    // contributes.
    if (lead >= 0xF0) {
      code = lead & 0x07;
      length = 4;
    } else if (lead >= 0xE0) {
      code = lead & 0x0F;
      length = 3;
    } else if (lead >= 0xC0) {
      code = lead & 0x1F;
      length = 2;
    }
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    // The index moves on before the switch because the short escapes leave the round with
    // continue.
    i += length;
    switch (code) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '/': out += "\\/"; continue;
      case 0x08: out += "\\b"; continue;
      case 0x09: out += "\\t"; continue;
      case 0x0A: out += "\\n"; continue;
      case 0x0C: out += "\\f"; continue;
      case 0x0D: out += "\\r"; continue;
      default: break;
    }
    // U+007F is written as it is, although it is a control character.
    if (code >= 0x20 && code <= 0x7F) {
      out += static_cast<char>(code);
    } else if (code > 0xFFFF) {
      // Characters above U+FFFF become a surrogate pair. For U+1F600 the offset is 0xF600: its
      // upper part 0x3D gives d83d and its low ten bits 0x200 give de00.
      const std::uint32_t offset = code - 0x10000;
      append_unit_escape(0xD800 + (offset >> 10), out);
      append_unit_escape(0xDC00 + (offset & 0x3FF), out);
    } else {
      append_unit_escape(code, out);
    }
  }
  out += '"';
}

// The JSON reader keeps -0 as the integer 0, which the publisher's reader holds as floating
// point; so a whole "-0" outside strings is looked for in the text itself.
bool has_minus_zero(std::string_view text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Stepping over the escaped character keeps \" from ending the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '0') {
      // "-0.5" and "-0e1" are left to the writer, which refuses floating-point values itself. An
      // exponent such as 1e-05 also matches here, but its number is floating point and would get
      // the same error.
      const char next = i + 2 < text.size() ? text[i + 2] : ' ';
      if (next != '.' && next != 'e' && next != 'E') return true;
    }
  }
  return false;
}

// One JSON value with no member twice and at most kMaxDepth levels; nothing otherwise.
std::optional<Json> parse_manifest_json(std::string_view bytes) {
  auto parsed = parse_json_text(bytes, kMaxDepth);
  // A repeated name would leave it open which of the values was hashed, so such a text counts as
  // damaged.
  if (!parsed || !parsed->duplicate_members.empty()) return std::nullopt;
  return std::move(parsed->value);
}

bool is_revision_text(const Json& value) {
  // The type is tested first because get_ref throws when the value is not a string.
  if (!value.is_string()) return false;
  return is_sha256_text(value.get_ref<const std::string&>());
}

}  // namespace

Result<void> write_canonical_json(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::null: out += "null"; return {};
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return {};
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer: out += value.dump(); return {};
    case Json::value_t::string:
      append_canonical_string(value.get_ref<const std::string&>(), out);
      return {};
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        // On an error the text written so far stays in the output, so a caller must discard it.
        if (auto written = write_canonical_json(element, out); !written) return written;
      }
      out += ']';
      return {};
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_canonical_string(name, out);
        out += ':';
        if (auto written = write_canonical_json(member, out); !written) return written;
      }
      out += '}';
      return {};
    }
    // Floating-point numbers end up here: even 1.0 is refused, since the reader stores it as
    // floating point.
    default: return CoreError{std::string(kNotWhole)};
  }
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  // The digest buffer has room for the longest digest; only the length reported, 32 bytes for
  // SHA-256, is turned into digits.
  return hex_lower(std::span<const unsigned char>(digest.data(), length));
}

Result<Json> verify_manifest_revision(std::string_view bytes) {
  auto parsed = parse_manifest_json(bytes);
  if (!parsed || !parsed->is_object()) return CoreError{std::string(kDamaged)};
  const auto revision_member = parsed->find("revision");
  if (revision_member == parsed->end() || !is_revision_text(*revision_member)) {
    return CoreError{std::string(kDamaged)};
  }
  const std::string revision = revision_member->get<std::string>();

  // The publisher removes the member by moving the last one into its place.
  Json object = Json::object();
  // The ordered object is a vector of pairs underneath, and this view of it allows access by
  // position, which the reordering needs.
  const auto& members =
      static_cast<const Json::object_t::Container&>(parsed->get_ref<const Json::object_t&>());
  // The last member is left out of the loop because it fills the place of "revision": a, revision,
  // b, c becomes a, c, b. When "revision" is itself last, the others keep their order.
  for (std::size_t i = 0; i + 1 < members.size(); ++i) {
    const auto& member = members[i].first == "revision" ? members.back() : members[i];
    object[member.first] = member.second;
  }
  // This scan comes after parsing, so it runs over valid JSON, where quotes and escapes are
  // properly paired.
  if (has_minus_zero(bytes)) return CoreError{std::string(kNotWhole)};
  std::string canonical;
  if (auto written = write_canonical_json(object, canonical); !written) return written.error();
  if (!equals_ignoring_ascii_case(sha256_hex(canonical), revision)) {
    return CoreError{"Контрольная сумма манифеста не совпала"};
  }
  return object;
}
