// The preset manifest reader on any text: as given, and signed afresh, since few inputs carry a
// matching digest and the settings are checked only behind it. It fails only with its own
// sentences, and a manifest it answers keeps every rule.
#include <algorithm>
#include <set>
#include <string>

#include "base/text.h"
#include "core/formats/colors.h"
#include "core/formats/manifest_revision.h"
#include "core/formats/preset_code.h"
#include "core/presets/preset_manifest.h"
#include "fuzz/fuzz_check.h"

namespace {

using Json = nlohmann::ordered_json;

// Matches whole sentences, so an error text added or reworded in the reader must be changed here
// too, or the run aborts. The set is built once and kept for later inputs.
bool is_listed_text(const std::string& message) {
  static const std::set<std::string> kTexts = {
      "Манифест повреждён",
      "Контрольная сумма манифеста не совпала",
      "Манифест содержит нецелое число",
      "Некорректный код пресета",
      "Неподдерживаемая версия манифеста",
      "Манифест относится к другому пресету",
      "В пресете слишком много файлов",
      "Манифест содержит некорректный файл",
      "Файл повторяется в пресете",
      "Пресет не опубликован",
      "Манифест содержит некорректные настройки пресета",
      "Ник может содержать до 32 символов без кавычек, слэша и точки с запятой",
  };
  return kTexts.contains(message);
}

// Runs on both the raw and the re-signed text. "neon" is the preset the reader is told to expect,
// so an input has to name it to get past that check. Optional settings are tested only when
// present.
void check(std::string_view bytes) {
  auto manifest = parse_preset_manifest(bytes, "neon");
  if (!manifest) {
    require(is_listed_text(manifest.error().message), "only the listed texts");
    return;
  }
  const PresetManifest& m = *manifest;
  require(is_valid_preset_code(m.client_branch), "the branch is a valid code");
  require(!m.launcher_theme || is_valid_preset_code(*m.launcher_theme), "the theme is a code");
  require(!m.accent || is_css_color(*m.accent), "the accent is a colour");
  require(!m.wallpapers || m.wallpapers->size() <= 2, "at most two wallpapers");
  require(!m.wallpaper_urls || m.wallpaper_urls->size() <= 2, "at most two wallpaper URLs");
  require(!m.menu_volume || *m.menu_volume <= 100, "the volume is at most 100");
  require(!m.default_fov || (*m.default_fov >= 1 && *m.default_fov <= 179), "the fov is 1 to 179");
  require(!m.spectator_mode || *m.spectator_mode == "cs2" || *m.spectator_mode == "stock" ||
              *m.spectator_mode == "default",
          "the spectator mode is known");
  require(!m.client_scheme || tracker_scheme_file(*m.client_scheme).has_value(),
          "the scheme names a file");
  require(!m.default_nickname || trim(*m.default_nickname) == *m.default_nickname,
          "the nickname is trimmed");
  if (m.hud_color) {
    // Two spaces, none at an end and none adjacent, leave exactly three runs of digits: "255 160
    // 0" passes, while "255  160" has two spaces but fails as a double.
    std::size_t spaces = 0;
    for (const char c : *m.hud_color) {
      require(c == ' ' || (c >= '0' && c <= '9'), "the HUD colour is decimal");
      spaces += c == ' ';
    }
    require(spaces == 2 && !m.hud_color->starts_with(' ') && !m.hud_color->ends_with(' ') &&
                m.hud_color->find("  ") == std::string::npos,
            "the HUD colour is three numbers joined by single spaces");
  }
  require(m.items.size() <= 200, "at most 200 items");
  std::set<std::string> ids;
  for (const PresetItem& item : m.items) {
    require(validate_preset_item(item).has_value(), "each item keeps the item rule");
    // insert reports false in second when the id is already in the set.
    require(ids.insert(item.public_id).second, "no public id twice");
  }
}

// At least the nesting depth of the JSON text (brackets inside strings count too): the re-signing
// below walks the value recursively, so deep inputs are left to the reader's own bound.
std::size_t bracket_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  for (const char c : text) {
    if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    // The guard keeps a stray closing bracket from wrapping the unsigned depth: "]]{[" gives 2.
    if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text);
  // The raw text has already been checked, so a deep input loses only the re-signed pass.
  if (bracket_depth(text) > 64) return 0;
  // With exceptions turned off, a syntax error comes back as a discarded value.
  Json value = Json::parse(text, nullptr, false);
  // Erasing by key and assigning a member below both need an object.
  if (value.is_discarded() || !value.is_object()) return 0;
  // The digest covers everything but itself, so the old one must go before the canonical text is
  // written. Erasing an absent member does nothing.
  value.erase("revision");
  std::string canonical;
  // A value holding a floating-point number, such as {"a":1.5}, has no canonical text and stops
  // here.
  if (!write_canonical_json(value, canonical)) return 0;
  value["revision"] = sha256_hex(canonical);
  // This text need not equal the canonical one that was hashed, so the reader has to rebuild that
  // form itself to match the digest. dump() throws on invalid UTF-8, but the parse above has
  // already refused such input.
  check(value.dump());
  return 0;
}
