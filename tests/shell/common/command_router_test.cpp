// The command router's end: calls routed before closing get their answers, calls after it are
// refused, and the wait for the first is bounded.
#include "shell/common/command_router.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(CommandRouterTest, FinishCallsWaitsForRoutedCallsAndRefusesNewOnes) {
  // A window command the host holds unanswered until the test lets it go.
  std::promise<Request> held;
  CommandRouter router(ShellHost{[](std::string_view, std::string_view, std::string) {},
                                 [&held](Request request) { held.set_value(std::move(request)); }},
                       AnswerTrace::Off);
  std::promise<Answer> first_answer;
  router.route("plugin:window|is_maximized", "{}", "main",
               [&first_answer](Answer answer) { first_answer.set_value(std::move(answer)); });
  Request request = held.get_future().get();

  EXPECT_FALSE(router.finish_calls(0ms));
  std::optional<Answer> late;
  router.route("plugin:app|name", "", "main", [&late](Answer answer) { late = std::move(answer); });
  ASSERT_TRUE(late);
  EXPECT_EQ(late->kind, Answer::Kind::Error);
  EXPECT_EQ(late->text, kClosingText);

  std::jthread answering([&request] { send_reply(request, Json(true)); });
  EXPECT_TRUE(router.finish_calls(60s));
  EXPECT_EQ(first_answer.get_future().get().text, "true");
}

TEST(CommandRouterTest, BodiesOverTheCommandsLimitAreRefusedUnparsed) {
  CommandRouter router(ShellHost{[](std::string_view, std::string_view, std::string) {},
                                 [](Request) {}},
                       AnswerTrace::Off);
  const struct {
    const char* command;
    std::size_t size;
    bool refused;
  } kCases[] = {
      {"core_status", argument_size_limit("core_status"), false},
      {"core_status", argument_size_limit("core_status") + 1, true},
      {"store_avatar", argument_size_limit("core_status") + 1, false},
      {"store_avatar", argument_size_limit("store_avatar") + 1, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.size));
    // Not JSON at all: only a body within the limit gets as far as the parser.
    const std::string body(c.size, '[');
    std::promise<Answer> answered;
    router.route(c.command, body, "main",
                 [&answered](Answer answer) { answered.set_value(std::move(answer)); });
    const Answer answer = answered.get_future().get();
    EXPECT_EQ(answer.text, c.refused ? arguments_too_large_text(c.command)
                                     : "invalid JSON in the IPC call");
  }
}

}  // namespace
