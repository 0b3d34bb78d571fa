// desktop_shortcuts.h: the desktop entry a preset edition's setup leaves on the player's desktop,
// pointed at the preset's own icon or back at the launcher's. Reading and writing entries is
// desktop_entry.h's; when to call this is the presets' business.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

// The name an entry without an icon of its own shows: the launcher's installed icon.
inline constexpr std::string_view kLauncherIconName = "com.orvanix.desktop";

// Where the desktop finds the icon of that name: kLauncherIconName ".png" in the hicolor theme's
// 256 x 256 applications folder below the user's data folder ($XDG_DATA_HOME).
std::filesystem::path launcher_icon_file(const std::filesystem::path& data_home);

// Writes `png` (the launcher's own 256 x 256 icon) to launcher_icon_file when the file there is
// missing or holds other bytes, its folders made as needed. Error: the system's message.
Result<void> install_launcher_icon(const std::filesystem::path& data_home, std::string_view png);

struct ShortcutIcon {
  std::string bytes;             // a Windows ICO file
  std::filesystem::path folder;  // where icons are kept, each named by its digest
};

// "Orvanix CODE.desktop", else "Orvanix [CODE].desktop" in `desktop`: the first one that is a
// regular file whose Exec starts exactly `program` with "--preset=CODE" and at most the argument
// "--install-locale=ru" or "--install-locale=en" gets Icon set to the icon's file (written first,
// "SHA-256.ico" in the icon folder), or to kLauncherIconName without an icon; every other line
// of the entry and its mode stay. False when neither entry is there or matches, and then nothing
// is written. Errors: "invalid installer preset code", "invalid Windows ICO", "icon directory
// must be absolute", the system's message; the entry keeps its old bytes on every error.
Result<bool> update_shortcut_icons(const std::filesystem::path& desktop,
                                   const std::filesystem::path& program, std::string_view code,
                                   const std::optional<ShortcutIcon>& icon);

// A Windows icon file whose every image is a PNG that decodes to its directory entry's size or a
// bitmap that holds its colour and mask bytes. Error: "invalid Windows ICO".
Result<void> validate_ico(std::string_view bytes);
