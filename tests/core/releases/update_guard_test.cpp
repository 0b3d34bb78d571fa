/*
 * Runs update bodies through run_update_body and checks that a call made while another body is
 * running is refused at once, without starting its own body. The guard is shared between threads
 * and between the client and launcher kinds, so a body that ends badly has to leave it free for
 * the next call. That is why the failing endings run one after another in a single test: a flag
 * left set would turn the next expected message into a refusal. The last test is a plain table
 * over the two inputs that decide whether an automatic update may go ahead.
 */
#include "core/releases/update_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace {

using Json = nlohmann::ordered_json;

UpdateSummary summary(std::uint64_t changed, std::uint64_t preserved) {
  return UpdateSummary{changed, preserved};
}

}  // namespace

TEST(RunUpdateBody, OneBodyRunsAndTheOthersAnswerAtOnce) {
  constexpr int kCalls = 8;
  // Guards answered, bodies_started and refusals, which the threads share by reference.
  std::mutex mutex;
  std::condition_variable changed;
  int answered = 0;
  int bodies_started = 0;
  std::vector<std::string> refusals;
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.emplace_back([&] {
      const auto result = run_update_body(UpdateKind::Client, [&]() -> Result<UpdateSummary> {
        std::unique_lock<std::mutex> lock(mutex);
        // The wait below releases the mutex so the refused calls can record themselves. It ends at
        // answered == 7; if two bodies ran, at most six others could answer and the 20 seconds
        // would run out.
        ++bodies_started;
        // Runs until every other call has answered, so none of them could have started later.
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return answered == kCalls - 1; });
        return summary(3, 1);
      });
      // The body's lock ended with the body, so the same thread can take the mutex again here.
      std::lock_guard<std::mutex> lock(mutex);
      if (!result) refusals.push_back(result.error().message);
      ++answered;
      changed.notify_all();
    });
  }
  for (std::thread& call : calls) call.join();
  EXPECT_EQ(bodies_started, 1);
  // Seven refusals also show that the running call succeeded, since its error would have been an
  // eighth.
  EXPECT_EQ(refusals, std::vector<std::string>(kCalls - 1, "Уже выполняется обновление"));
}

TEST(RunUpdateBody, TheNextUpdateRunsHoweverTheLastEnded) {
  expect_error(run_update_body(UpdateKind::Client,
                               []() -> Result<UpdateSummary> {
                                 return CoreError{"Не удалось скачать обновление"};
                               }),
               "Не удалось скачать обновление");
  // The exception's own text "x" does not reach the caller; a fixed message for the update kind
  // replaces it.
  expect_error(run_update_body(UpdateKind::Client,
                               []() -> Result<UpdateSummary> { throw std::runtime_error("x"); }),
               "Обновление клиента прервано");
  // An int is no std::exception, so a handler for that type alone would let it through.
  expect_error(run_update_body(UpdateKind::Launcher,
                               []() -> Result<UpdateSummary> { throw 1; }),
               "Подготовка обновления лаунчера прервана");

  // A launcher update excludes a client update through the same flag.
  Result<UpdateSummary> inner = CoreError{""};
  // The inner call comes from the same thread as the outer body, so a guard that waited for its
  // turn instead of refusing would deadlock here.
  const auto outer = run_update_body(UpdateKind::Launcher, [&]() -> Result<UpdateSummary> {
    inner = run_update_body(UpdateKind::Client, [] { return Result<UpdateSummary>(summary(1, 1)); });
    return UpdateSummary{};
  });
  ASSERT_TRUE(outer);
  expect_error(inner, "Уже выполняется обновление");

  const auto after = run_update_body(UpdateKind::Client, [] { return Result(summary(0, 0)); });
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(Json(*after).dump(), R"({"changedFiles":0,"preservedFiles":0})");
  // Counts never set print as null, so they stay distinct from the counts of 0 above.
  EXPECT_EQ(Json(UpdateSummary{}).dump(), R"({"changedFiles":null,"preservedFiles":null})");
}

TEST(EnsureAutoUpdateAllowed, RefusesOnlyAnAutomaticUpdateWhileTheyAreOff) {
  // The flags matter together: {false, false} is a manual update with the setting off and passes,
  // while {false, true} is refused.
  const struct {
    bool auto_update;
    bool automatic;
    bool allowed;
  } kCases[] = {{true, true, true}, {true, false, true}, {false, false, true}, {false, true, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.auto_update) + " " + std::to_string(c.automatic));
    const auto result = ensure_auto_update_allowed(c.auto_update, c.automatic);
    if (c.allowed) {
      EXPECT_TRUE(result);
    } else {
      expect_error(result, "Автоматические обновления отключены");
    }
  }
}
