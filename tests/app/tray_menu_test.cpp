/*
 * Sends tray item ids to on_tray_menu_event with callbacks that only record, then compares the
 * recorded calls with the list expected for that id, so an extra call fails just as a missing one
 * does.
 */
#include "app/tray_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(TrayMenu, EachItemDoesItsOneThing) {
  // The menu's own items, so an id changed on one side only shows here.
  const struct {
    std::string_view id;
    std::vector<std::string> done;
  } kCases[] = {
      {kTrayMenu[0].id, {"show"}},
      {kTrayMenu[1].id, {"emit tray-launch-game null"}},
      {kTrayMenu[2].id, {"exit 0"}},
      {"tray-other", {}},
      {"", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    std::vector<std::string> done;
    const TrayActions actions{
        [&] { done.push_back("show"); },
        [&](std::string_view event, const Json& payload) {
          done.push_back("emit " + std::string(event) + " " + payload.dump());
        },
        [&](int code) { done.push_back("exit " + std::to_string(code)); },
    };
    on_tray_menu_event(c.id, actions);
    // An unknown or empty id expects an empty list.
    EXPECT_EQ(done, c.done);
  }
}
