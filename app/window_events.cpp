#include "app/window_events.h"

WindowResponse on_main_window_event(std::string_view window_label, WindowEvent event) {
  switch (event) {
    case WindowEvent::CloseRequested:
      return window_label == "main" ? WindowResponse::RefuseCloseAndHide : WindowResponse::Nothing;
    case WindowEvent::Resized:
    case WindowEvent::FocusChanged:
    case WindowEvent::ScaleFactorChanged:
    case WindowEvent::ThemeChanged:
      return WindowResponse::ApplyWindowFrame;
  }
  return WindowResponse::Nothing;
}
