// preset_bootstrap_fixture.h: a preset edition as the bootstrap finds it published: the site's
// signed manifest of "neon" with one mod archive and a launcher icon, and the update server's
// client release; and the desktop entry the edition's setup leaves.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "core/formats/manifest_revision.h"
#include "tests/core/presets/client_bootstrap_fixture.h"
#include "tests/core/presets/preset_fixtures.h"
#include "tests/support/zip_builder.h"

namespace preset_bootstrap_fixture {

inline constexpr char kModId[] = "01HZX3Q7K2M9V4T8B6N5R0WQYF";

inline std::string little_endian(std::uint32_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  return bytes;
}

// A Windows icon of one 16 x 16 bitmap.
inline std::string launcher_icon() {
  const std::string bitmap = little_endian(40, 4) + little_endian(16, 4) + little_endian(32, 4) +
                             little_endian(1, 2) + little_endian(32, 2) + std::string(24, '\0') +
                             std::string(16 * 16 * 4 + 4 * 16, '\x7f');
  return little_endian(0, 2) + little_endian(1, 2) + little_endian(1, 2) +
         std::string{'\x10', '\x10'} + std::string(6, '\0') +
         little_endian(static_cast<std::uint32_t>(bitmap.size()), 4) + little_endian(22, 4) +
         bitmap;
}

// The site's paths for `code`: the manifest (its accent, nickname and icon; `extra` members on
// top, a null one taken out) and the archive of one mod file.
inline std::map<std::string, std::string> published_preset(const std::string& code,
                                                           const Json& extra = Json::object()) {
  const std::string archive = build_zip({zip_file("cstrike/sound/" + code + ".wav", code + " hit")});
  const std::string icon = launcher_icon();
  Json manifest = plain_manifest(code);
  manifest["accent"] = "#ff8800";
  manifest["default_nickname"] = "Neo";
  manifest["lang_policy"] = Json::object();
  manifest["launcher_icon"] = {
      {"url", "/media/" + code + ".ico"}, {"sha256", sha256_hex(icon)}, {"size_bytes", icon.size()}};
  Json item = preset_item(kModId, sha256_hex(archive), archive.size(), "/files/" + code + ".zip");
  manifest["items"].push_back(item);
  for (const auto& [key, value] : extra.items()) {
    if (value.is_null()) {
      manifest.erase(key);
    } else {
      manifest[key] = value;
    }
  }
  return {{"/manifests/v1/presets/" + code + ".json", sign_manifest(manifest)},
          {"/files/" + code + ".zip", archive},
          {"/media/" + code + ".ico", icon}};
}

// The entry a setup of the edition leaves on the desktop for `program`.
inline std::string shortcut_text(const std::filesystem::path& program, const std::string& code) {
  return "[Desktop Entry]\nType=Application\nName=Orvanix " + code + "\nExec=" + program.string() +
         " --preset=" + code + "\nIcon=com.orvanix.desktop\n";
}

// The value of the entry's Icon line.
inline std::string shortcut_icon(const std::string& text) {
  const auto at = text.find("\nIcon=");
  if (at == std::string::npos) return {};
  return text.substr(at + 6, text.find('\n', at + 6) - at - 6);
}

}  // namespace preset_bootstrap_fixture
