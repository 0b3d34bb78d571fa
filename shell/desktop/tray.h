// tray.h: the notification-area icon with the launcher's menu (Ayatana AppIndicator). Without a
// tray host on the desktop the icon is simply not shown; the launcher runs all the same.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

class Tray {
 public:
  // `icon_folder` receives the icon's picture, since the tray host loads it from a file.
  // Call on the GTK loop thread; `on_item` runs there with the chosen item's id.
  Tray(const std::filesystem::path& icon_folder, std::function<void(std::string_view id)> on_item);
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  // Removes the icon.
  ~Tray();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};
