/*
 * Sends push_game_command and write_client through dispatch_command and compares the kind and
 * exact text of what comes back. A Fixture keeps the store, the game folder and the registry file
 * in one temporary folder, and its call method passes the arguments as JSON text through
 * parse_arguments, so refusals of missing or mistyped keys are covered too. The write_client tests
 * then look at the store and the folders to see what was, or was not, written.
 */
#include "app/commands/live_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "core/client/client_options.h"
#include "core/store/app_state.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// The commands as the page calls them; the player's registry file lies in the test's folder.
struct Fixture {
  // Declared first because state and game are built from its path; it is also destroyed last,
  // after the store that lives in it.
  TempFolder folder;
  std::unique_ptr<AppState> state;
  TaskPool tasks{1};
  AppContext app;
  fs::path game = folder.path() / "game";

  Fixture() {
    state = make_state(folder.path() / "data");
    // Set before a command can run, so that write_client puts the registry file where the test
    // looks for it.
    state->environment.registry_file = folder.path() / "registry.json";
    app.state = state.get();
    app.tasks = &tasks;
    make_game_folder(game, "exec userconfig.cfg\n");
  }

  // The channel writes into a local variable and nothing waits for it, so this suits commands that
  // answer before dispatch_command returns. A command answering later from the task thread needs a
  // wait like the one in PendingAnswer.
  Answer call(std::string command, const Json& arguments) {
    auto parsed = parse_arguments(arguments.dump());
    EXPECT_TRUE(parsed);
    std::optional<Answer> answer;
    auto channel = std::make_shared<AnswerChannel>([&](Answer a) { answer = std::move(a); });
    EXPECT_TRUE(dispatch_command(app, Request{std::move(command), std::move(*parsed), "main", channel}));
    EXPECT_TRUE(answer);
    return answer.value_or(Answer{});
  }
};

std::string refusal(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(reason);
}

}  // namespace

// The length limit lies between 240 and 241 bytes. The NUL case gives the length 6 explicitly,
// since a string built from the bare literal would stop at the NUL and hold just "say".
TEST(PushGameCommandArm, AnswersNullOrRefuses) {
  Fixture f;
  const struct {
    const char* name;
    Json arguments;
    Answer::Kind kind;
    std::string text;
  } kCases[] = {
      // No game window exists here, so a good command is checked and then goes nowhere.
      {"good command", {{"command", "  say hello  "}}, Answer::Kind::Value, "null"},
      {"240 bytes", {{"command", std::string(240, 'x')}}, Answer::Kind::Value, "null"},
      {"241 bytes", {{"command", std::string(241, 'x')}}, Answer::Kind::Error,
       "Некорректная команда"},
      {"blanks only", {{"command", "   "}}, Answer::Kind::Error, "Некорректная команда"},
      {"NUL inside", {{"command", std::string("say\0hi", 6)}}, Answer::Kind::Error,
       "Некорректная команда"},
      {"missing", Json::object(), Answer::Kind::Error,
       refusal("command", "push_game_command",
               "command push_game_command missing required key command")},
      {"not text", {{"command", 7}}, Answer::Kind::Error,
       refusal("command", "push_game_command",
               "invalid type: expected a string, found the integer 7")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Answer answer = f.call("push_game_command", c.arguments);
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.text, c.text);
  }
}

TEST(WriteClientArm, AnswersTheStoredOptionsAndWritesThePlayersFiles) {
  Fixture f;
  ClientOptions options;
  options.crosshair_color = "#ABCDEF";
  options.language = "en";
  options.windowed = true;
  // The answer and the stored options are compared with the normalized form, not with the options
  // as sent.
  const auto normalized = normalize_client_options(options);
  ASSERT_TRUE(normalized);
  const auto expected = serialize_client_options(*normalized);
  ASSERT_TRUE(expected);

  const Answer answer = f.call("write_client", {{"options", options}, {"path", f.game.string()}});
  ASSERT_EQ(answer.kind, Answer::Kind::Value) << answer.text;
  EXPECT_EQ(answer.text, *expected);
  const auto stored = load_client_options(f.state->db, f.state->environment.protection_key_file);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, *normalized);
  EXPECT_TRUE(fs::is_regular_file(f.game / "cstrike" / "launcher.cfg"));
  EXPECT_TRUE(fs::is_regular_file(f.folder.path() / "registry.json"));
}

// The first two cases lack several things at once, so the text shows which check comes first: with
// neither state nor arguments, the state is reported and not the missing options.
TEST(WriteClientArm, ReadsStateOptionsAndPathInThatOrder) {
  Fixture f;
  const Json options = ClientOptions{};
  const struct {
    const char* name;
    bool state_registered;
    Json arguments;
    std::string text;
  } kCases[] = {
      {"state first", false, Json::object(), state_not_registered_text("write_client")},
      {"options before path", true, Json::object(),
       refusal("options", "write_client", "command write_client missing required key options")},
      {"options member missing", true, {{"options", {{"steam", false}}}, {"path", ""}},
       refusal("options", "write_client", "missing field `reopenLauncher`")},
      {"path", true, {{"options", options}},
       refusal("path", "write_client", "command write_client missing required key path")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case, so the null state of the first does not carry over.
    f.app.state = c.state_registered ? f.state.get() : nullptr;
    const Answer answer = f.call("write_client", c.arguments);
    EXPECT_EQ(answer.kind, Answer::Kind::Error);
    EXPECT_EQ(answer.text, c.text);
  }
  EXPECT_FALSE(fs::exists(f.game / "cstrike" / "launcher.cfg"));
}
