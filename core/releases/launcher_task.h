// launcher_task.h: the progress of a long launcher task as the page's task bar paints it. Sending
// it to the windows is the application's event sink's job.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

struct LauncherTaskProgress {
  std::string label;  // a whole phrase for the user
  std::uint8_t percent = 0;  // 100 when done; senders keep it within 0 to 100
};

// {"label":…,"percent":…}, the percent as given.
inline void to_json(nlohmann::ordered_json& json, const LauncherTaskProgress& progress) {
  json = nlohmann::ordered_json{{"label", progress.label}, {"percent", progress.percent}};
}
