// window_events.h: what a window's events mean, apart from the toolkit. The windows are the
// shell's: it reports their events here and carries out the response.
#pragma once

#include <string_view>

enum class WindowEvent { CloseRequested, Resized, FocusChanged, ScaleFactorChanged, ThemeChanged };

enum class WindowResponse {
  Nothing,
  // Refuse the close and hide the window: the launcher lives on in the tray.
  RefuseCloseAndHide,
  ApplyWindowFrame,
};

// For every event of every window: only "main" is kept from closing; the frame is applied again
// whenever size, focus, scale factor or theme change.
WindowResponse on_main_window_event(std::string_view window_label, WindowEvent event);
