// app_config.h: the application's fixed description, made at build time from config/app.json:
// its identity, the window the shell creates by itself, the policy every page runs under and
// the default window icons. Nothing reads a configuration file at run time.
#pragma once

#include <span>
#include <string_view>

struct WindowRecord {
  std::string_view label;
  std::string_view url;  // an entry of the embedded assets
  std::string_view title;
  int width = 0;  // logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
};

struct AppConfig {
  std::string_view product_name;
  std::string_view identifier;
  WindowRecord main_window;
  // Sent as the Content-Security-Policy header with every page the shell serves.
  std::string_view content_security_policy;
  // PNG files, smallest first.
  std::span<const std::string_view> window_icons;
};

const AppConfig& app_config();
