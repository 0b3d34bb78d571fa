// app_config.h: the application's fixed description, made at build time from config/app.json:
// its identity, the window the shell creates by itself, the policy every page runs under and
// the default window icons. Nothing reads a configuration file at run time.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// A window the shell opens: the configured main window, or one the page asks for.
struct WindowOptions {
  std::string label;
  std::string url;  // a page of the program's own, as a path below its origin
  std::string title;
  int width = 800;  // logical pixels
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool focus = true;
  bool focusable = true;  // false: clicks reach it, the keyboard focus never does
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  std::optional<int> x{};
  std::optional<int> y{};
};

struct AppConfig {
  std::string_view product_name;
  std::string_view identifier;
  WindowOptions main_window;
  // Sent as the Content-Security-Policy header with every page the shell serves.
  std::string_view content_security_policy;
  // PNG files, smallest first.
  std::span<const std::string_view> window_icons;
};

const AppConfig& app_config();
