#include "shell/desktop/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>
#include <system_error>

#include "app/tray_menu.h"
#include "platform/files.h"
#include "shell/common/app_config.h"

namespace {

constexpr const char* kIconName = "orvanix-tray";

// The largest window icon, written where the tray host can read it. A failure to write it
// costs only the picture.
std::filesystem::path write_icon(const std::filesystem::path& folder) {
  const auto icons = app_config().window_icons;
  const auto icon = folder / (std::string(kIconName) + ".png");
  if (icons.empty()) return icon;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  static_cast<void>(replace_file_atomically(icon, icons.back()));
  return icon;
}

}  // namespace

struct Tray::Parts {
  AppIndicator* indicator = nullptr;
  std::function<void(std::string_view id)> on_item;
};

Tray::Tray(const std::filesystem::path& icon_folder,
           std::function<void(std::string_view id)> on_item)
    : parts_(std::make_unique<Parts>(Parts{nullptr, std::move(on_item)})) {
  // The icon by its file, not by a theme folder: with a theme folder the library reads past the
  // end of GTK's icon search path.
  const auto icon = write_icon(icon_folder);
  parts_->indicator = app_indicator_new(std::string(app_config().identifier).c_str(), icon.c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  // The indicator protocol has no tooltip of its own; tray hosts show the title instead.
  app_indicator_set_title(parts_->indicator, std::string(kTrayTooltip).c_str());
  GtkWidget* menu = gtk_menu_new();
  for (const TrayMenuItem& item : kTrayMenu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(std::string(item.text).c_str());
    // The ids are constants, so the menu can point at them for as long as it lives.
    g_object_set_data(G_OBJECT(entry), "orvanix-id", const_cast<char*>(item.id.data()));
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* clicked, gpointer data) {
                       const auto* id = static_cast<const char*>(
                           g_object_get_data(G_OBJECT(clicked), "orvanix-id"));
                       static_cast<Parts*>(data)->on_item(id);
                     }),
                     parts_.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(parts_->indicator, GTK_MENU(menu));
  app_indicator_set_status(parts_->indicator, APP_INDICATOR_STATUS_ACTIVE);
}

Tray::~Tray() {
  app_indicator_set_status(parts_->indicator, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(parts_->indicator);
}
