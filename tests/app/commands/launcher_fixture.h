// launcher_fixture.h: the launcher as a command test meets it: a store of its own in a temporary
// folder, a game folder beside it, one task thread, and commands sent the way the page sends them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/dispatcher.h"
#include "core/store/app_state.h"
#include "tests/test_support.h"

// The answer of one sent command, once it has arrived from whichever thread gave it.
struct PendingAnswer {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<Answer> answer;

  Answer wait() {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(60), [this] { return answer.has_value(); }));
    return answer.value_or(Answer{Answer::Kind::Error, "(no answer)"});
  }
  bool has_arrived() {
    const std::lock_guard<std::mutex> lock(mutex);
    return answer.has_value();
  }
};

struct Launcher {
  TempFolder folder;
  std::unique_ptr<AppState> state = make_state(folder.path());
  std::filesystem::path game;
  TaskPool tasks{1};
  AppContext app;

  explicit Launcher(std::string_view config_cfg = "")
      : game(std::filesystem::canonical(make_game_folder(folder.path() / "game", config_cfg))) {
    app.state = state.get();
    app.tasks = &tasks;
  }

  std::shared_ptr<PendingAnswer> send(std::string command, const Json& arguments) {
    auto pending = std::make_shared<PendingAnswer>();
    auto channel = std::make_shared<AnswerChannel>([pending](Answer given) {
      const std::lock_guard<std::mutex> lock(pending->mutex);
      pending->answer = std::move(given);
      pending->arrived.notify_all();
    });
    auto parsed = parse_arguments(arguments.dump());
    EXPECT_TRUE(parsed);
    EXPECT_TRUE(
        dispatch_command(app, Request{std::move(command), std::move(*parsed), "main", channel}));
    return pending;
  }

  Answer answer(std::string command, const Json& arguments) {
    return send(std::move(command), arguments)->wait();
  }

  // The answer as the page reads it: the value's JSON text, or the error's text.
  std::string call(std::string command, const Json& arguments) {
    return answer(std::move(command), arguments).text;
  }

  // The same call from another thread while this one holds the store's connection.
  std::string call_while_store_is_held(std::string command, const Json& arguments) {
    auto guard = lock_database(*state);
    EXPECT_TRUE(guard);
    std::string text;
    std::thread caller([&] { text = call(std::move(command), arguments); });
    caller.join();
    return text;
  }

  void set(std::string_view key, std::string_view value) {
    ASSERT_TRUE(write_setting(state->db, key, value));
  }
};
