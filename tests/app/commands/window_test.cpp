// The window commands: the frame fix's schedule on a fake clock, the corner flag as each application reads it, and
// the folder picker's answer; the host's windows are stand-ins that record what they are asked.
#include "app/commands/window.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/window_frame.h"

namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Work falls due in time order; work due at the same time runs in the order it was scheduled.
struct FakeClock {
  milliseconds now{0};
  // A multimap keeps entries with equal keys in the order they were inserted, which gives the rule
  // above for work due at the same time.
  std::multimap<milliseconds, std::function<void()>> due;

  RunAfter after() {
    // The returned function keeps a pointer to this clock, so the clock must outlive it and must
    // not be moved.
    return [this](milliseconds delay, std::function<void()> work) {
      due.emplace(now + delay, std::move(work));
    };
  }

  // Runs what is due up to and including the given time. The loop looks at the earliest entry anew
  // each round, so work that schedules more work within the limit has that run in the same call.
  void run_until(milliseconds until) {
    while (!due.empty() && due.begin()->first <= until) {
      const auto next = due.begin();
      // The clock stands at the work's own due time while it runs. Work run at 40 ms that asks for
      // another 180 ms is then due at 220 ms, even if the limit is 1000 ms.
      now = next->first;
      // Taken out and erased before it runs: erasing destroys the stored function, and the work
      // itself may add entries to the map.
      auto work = std::move(next->second);
      due.erase(next);
      work();
    }
    now = until;
  }
};

struct Applied {
  milliseconds at;
  std::string window;
  bool rounded;
  bool operator==(const Applied&) const = default;
};

// GoogleTest finds this function by the argument's type and uses it in failure messages, which
// would otherwise show the raw bytes of the struct.
void PrintTo(const Applied& applied, std::ostream* out) {
  *out << applied.at.count() << " ms " << applied.window
       << (applied.rounded ? " round" : " square");
}

// The window name is the one the call comes from; the corner command applies the frame to it.
Request request(std::string command, std::string_view json, std::string window) {
  auto arguments = parse_arguments(json);
  EXPECT_TRUE(arguments) << json;
  return Request{std::move(command), std::move(*arguments), std::move(window),
                 std::make_shared<AnswerChannel>([](Answer) {})};
}

// Goes through the command and not straight to the flag, because the command also applies the
// frame to the calling window at once.
Reply set_corners(AppContext& app, bool rounded, std::string window) {
  const Request call = request("set_window_corners", rounded ? R"({"rounded":true})"
                                                             : R"({"rounded":false})",
                               std::move(window));
  return commands::set_window_corners(CommandCall{app, call});
}

// Runs first: the flag is process-wide.
TEST(WindowFrame, CornersAreRoundedBeforeAnyChange) { EXPECT_TRUE(rounded_corners()); }

// A request applies the frame at once, 40 ms later and 180 ms after that. With requests at 0 and
// 30 ms, the first one's times of 40 and 220 ms are dropped and 30, 70 and 250 ms remain. This
// holds across windows: "side" cancels what was pending for "main", so the requests are not
// counted per window.
TEST(WindowFrame, ReappliesAfter40AndThen180MillisecondsUnlessANewerRequestCame) {
  enum class Action { SuppressBorder, SquareCorners, RoundCorners };
  struct Step {
    milliseconds at;
    Action action;
    std::string window;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<Applied> applied;
  } kCases[] = {
      {"one request", {{0ms, Action::SuppressBorder, "main"}},
       {{0ms, "main", true}, {40ms, "main", true}, {220ms, "main", true}}},
      {"a second request within 40 ms, from another window, cancels both re-applications",
       {{0ms, Action::SuppressBorder, "main"}, {30ms, Action::SuppressBorder, "side"}},
       {{0ms, "main", true},
        {30ms, "side", true},
        {70ms, "side", true},
        {250ms, "side", true}}},
      {"a second request between the re-applications cancels the later one",
       {{0ms, Action::SuppressBorder, "main"}, {100ms, Action::SuppressBorder, "main"}},
       {{0ms, "main", true},
        {40ms, "main", true},
        {100ms, "main", true},
        {140ms, "main", true},
        {320ms, "main", true}}},
      {"a corner change is no request: the pending re-applications take the new style",
       {{0ms, Action::SuppressBorder, "main"}, {10ms, Action::SquareCorners, "side"}},
       {{0ms, "main", true},
        {10ms, "side", false},
        {40ms, "main", false},
        {220ms, "main", false}}},
      {"each application reads the flag as it is then",
       {{0ms, Action::SuppressBorder, "main"},
        {100ms, Action::SquareCorners, "side"},
        {200ms, Action::RoundCorners, "side"}},
       {{0ms, "main", true},
        {40ms, "main", true},
        {100ms, "side", false},
        {200ms, "side", true},
        {220ms, "main", true}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    std::vector<Applied> applied;
    AppContext app;
    app.apply_window_frame = [&](std::string_view window) {
      // Records the flag at the moment of the application, not at the request. That is how a
      // change at 10 ms shows up in the applications at 40 and 220 ms.
      applied.push_back({clock.now, std::string(window), rounded_corners()});
    };
    for (const Step& step : c.steps) {
      // Runs everything due before or at the step's time first, so that the step meets the same
      // pending work as it would in real time.
      clock.run_until(step.at);
      if (step.action == Action::SuppressBorder) {
        request_window_frame(step.window, app.apply_window_frame, clock.after());
      } else {
        ASSERT_TRUE(set_corners(app, step.action == Action::RoundCorners, step.window));
      }
    }
    // Well past the last expected application at 320 ms, so a surplus one would be recorded and
    // fail the comparison.
    clock.run_until(1000ms);
    EXPECT_EQ(applied, c.applied);
    EXPECT_TRUE(clock.due.empty());
    AppContext no_windows;
    // The flag outlives the case, so it is set back to rounded for the next one. A context without
    // windows is used, which also shows that the command succeeds when there is no frame to apply.
    ASSERT_TRUE(set_corners(no_windows, true, "main"));
  }
}

TEST(WindowFrame, CornerCommandAnswersNullAndRefusesAMissingOrMistypedFlag) {
  std::vector<std::string> applied;
  AppContext app;
  app.apply_window_frame = [&](std::string_view window) { applied.emplace_back(window); };
  const struct {
    const char* json;
    std::optional<std::string> refusal;  // nothing: answered null
  } kCases[] = {
      {R"({"rounded":false})", std::nullopt},
      {R"({"rounded":true})", std::nullopt},
      {R"({})", "invalid args `rounded` for command `set_window_corners`: command "
                "set_window_corners missing required key rounded"},
      {R"({"rounded":"false"})",
       "invalid args `rounded` for command `set_window_corners`: invalid type: expected a flag, "
       "found a string"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    applied.clear();
    // Starts each case from rounded corners, so that a refused call can be shown to have left the
    // flag alone. This call applies a frame to "main" itself, hence the second clear below.
    ASSERT_TRUE(set_corners(app, true, "main"));
    applied.clear();
    const Request call = request("set_window_corners", c.json, "toast");
    const Reply reply = commands::set_window_corners(CommandCall{app, call});
    if (c.refusal) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().message, *c.refusal);
      // A refusal must have no effect at all: no window is touched and the flag keeps its value.
      // The text "false" is refused as a wrong type and not read as a flag.
      EXPECT_TRUE(applied.empty());
      EXPECT_TRUE(rounded_corners());
    } else {
      ASSERT_TRUE(reply);
      EXPECT_EQ(*reply, Json(nullptr));
      // Exactly one application, and to the window that made the call.
      EXPECT_EQ(applied, std::vector<std::string>{"toast"});
    }
  }
  ASSERT_TRUE(set_corners(app, true, "main"));
}

// The choice is trimmed only at its ends, so the space inside a folder name stays. A cancelled
// dialog, a choice that is empty after trimming and a host without windows all give null and not
// an error.
TEST(WindowFrame, FolderPickerAnswersTheTrimmedChoiceOrNull) {
  const struct {
    const char* name;
    bool host_has_windows;
    std::optional<std::string> chosen;
    Json answer;
  } kCases[] = {
      {"chosen", true, "/home/player/Games/cs", "/home/player/Games/cs"},
      {"white space trimmed", true, " \t/home/player/Мои игры\n", "/home/player/Мои игры"},
      {"cancelled", true, std::nullopt, nullptr},
      {"only white space", true, "  \n", nullptr},
      {"a host without windows", false, std::nullopt, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> titles;
    AppContext app;
    if (c.host_has_windows) {
      // Set only when the host has windows; otherwise the member stays empty and the command has
      // to manage without it.
      app.pick_folder = [&](std::string_view title) {
        titles.emplace_back(title);
        return c.chosen;
      };
    }
    const Request call = request("pick_game_folder", "{}", "main");
    const Reply reply = commands::pick_game_folder(CommandCall{app, call});
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, c.answer);
    if (c.host_has_windows) {
      // Comparing the whole list checks the title and also that the picker was opened just once.
      EXPECT_EQ(titles, std::vector<std::string>{"Папка Counter-Strike 1.6"});
    }
  }
}

}  // namespace
