/*
 * Feeds pairs of window label and event to on_main_window_event and compares the response. The
 * close request is tried on three windows, and only "main" answers it by hiding.
 */
#include "app/window_events.h"

#include <gtest/gtest.h>

#include <string>

TEST(MainWindowEvent, OnlyMainIsKeptFromClosingAndTheFrameFollowsChanges) {
  const struct {
    const char* window;
    WindowEvent event;
    WindowResponse response;
  } kCases[] = {
      {"main", WindowEvent::CloseRequested, WindowResponse::RefuseCloseAndHide},
      {"side", WindowEvent::CloseRequested, WindowResponse::Nothing},
      {"toast", WindowEvent::CloseRequested, WindowResponse::Nothing},
      {"main", WindowEvent::Resized, WindowResponse::ApplyWindowFrame},
      {"side", WindowEvent::FocusChanged, WindowResponse::ApplyWindowFrame},
      {"toast", WindowEvent::ScaleFactorChanged, WindowResponse::ApplyWindowFrame},
      {"main", WindowEvent::ThemeChanged, WindowResponse::ApplyWindowFrame},
  };
  for (const auto& c : kCases) {
    // The trace gives the event as its integer value, so a failure has to be matched against the
    // order of the enum.
    SCOPED_TRACE(std::string(c.window) + " " + std::to_string(static_cast<int>(c.event)));
    EXPECT_EQ(on_main_window_event(c.window, c.event), c.response);
  }
}
