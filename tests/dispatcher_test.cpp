/*
 * Checks how the dispatcher matches a request to a command by name, validates its JSON arguments
 * and sends back one answer. A Fixture joins a store in a temporary folder, a pool of two task
 * threads and an AnswerLog, whose channels collect answers from whichever thread gives them. Most
 * tests go through Fixture::call, which dispatches a request and waits until the log has grown by
 * one. Refusals are compared word for word. The last test covers parse_arguments alone, including
 * the repeated members that it remembers.
 */
#include "dispatcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "temp_folder.h"

namespace {

// In the argument tests this answer means success: the arguments passed every check and the
// command got as far as its body.
constexpr const char* kNotReady = "Эта функция ещё не готова";

// Collects what the dispatcher answers, from whichever thread answers.
struct AnswerLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Answer> answers;

  // The channel's callback keeps a plain pointer to this log, so the log must outlive every
  // request and task that still holds a channel.
  std::shared_ptr<AnswerChannel> channel() {
    return std::make_shared<AnswerChannel>([this](Answer answer) {
      std::lock_guard<std::mutex> lock(mutex);
      answers.push_back(std::move(answer));
      changed.notify_all();
    });
  }

  // Waits until `count` answers have arrived in total, not `count` new ones, and gives false after
  // ten seconds. The condition is checked before sleeping, so an answer that came earlier is not
  // missed.
  bool wait_for(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return answers.size() >= count; });
  }
};

// Declared so that the task threads stop before the answer log and the store they use go away.
struct Fixture {
  AnswerLog log;
  TempFolder folder;
  std::unique_ptr<AppState> state;
  // Members are destroyed in reverse order, so the pool goes before `state`, `folder` and `log`.
  // Moving it above them would let a running task use a store or log that is already gone.
  TaskPool tasks{2};
  AppContext app;

  Fixture() {
    auto db = open_database(folder.path() / "data" / "launcher.db", JobMarking::Leave);
    EXPECT_TRUE(db);
    const auto data = folder.path() / "data";
    // AppState contains the mutex that guards its connection and so cannot be moved; it is built
    // in place on the heap once the database is open.
    state.reset(new AppState{data / "launcher.db", data / "downloads", data / "backup", data,
                             std::move(*db), {}});
    app.state = state.get();
    app.tasks = &tasks;
  }

  // The text must parse, since the result is dereferenced even when the expectation fails.
  // Malformed input is tested on parse_arguments directly.
  Request request(std::string command, std::string_view json) {
    auto arguments = parse_arguments(json);
    EXPECT_TRUE(arguments) << json;
    return Request{std::move(command), std::move(*arguments), "main", log.channel()};
  }

  // Dispatches and waits for the one answer, also when a task gives it.
  Answer call(std::string command, std::string_view json) {
    return call(request(std::move(command), json));
  }

  // With n answers in the log it waits for n + 1 and takes the last. No other request may be about
  // to answer meanwhile, or its answer would be taken for this one.
  Answer call(Request r) {
    const std::size_t before = log.answers.size();
    EXPECT_TRUE(dispatch_command(app, std::move(r)));
    EXPECT_TRUE(log.wait_for(before + 1));
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.answers.back();
  }
};

// Gives, for example, "invalid args `id` for command `forget_server`: " followed by the reason.
// The key and the command are named here even where the reason names them again.
std::string refusal(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(reason);
}

}  // namespace

// Accepted arguments still end in an Error answer, because the chosen commands reply that they are
// not ready. The kind is therefore the same in every case of the table, and the text alone tells
// acceptance from refusal.
TEST(Dispatcher, ArgumentKindsAcceptAndRefuseAsDeclared) {
  Fixture f;
  // The numbers sit at the edges of their types: 9223372036854775808 is one more than a signed
  // 64-bit integer can hold, and 18446744073709551615 is the largest unsigned one. Minus zero
  // counts as zero, so it passes where -1 is refused, and a byte may be 255 but not 256.
  const struct {
    const char* name;
    const char* command;
    const char* json;
    std::string error;  // empty: the arguments were accepted
  } kCases[] = {
      {"text, empty allowed", "client_library", R"({"path":""})", ""},
      {"text, wrong type", "inspect_game", R"({"path":5})",
       refusal("path", "inspect_game", "invalid type: expected a string, found the integer 5")},
      {"text, missing", "inspect_game", R"({"other":"x"})",
       refusal("path", "inspect_game", "command inspect_game missing required key path")},
      {"arguments not an object", "inspect_game", R"(["path"])",
       refusal("path", "inspect_game", "command inspect_game missing required key path")},
      {"optional text, null", "uninstall_catalog_file",
       R"({"path":"p","owner":"o","archiveSha":null})", ""},
      {"optional text, absent", "uninstall_catalog_file", R"({"path":"p","owner":"o"})", ""},
      {"optional text, wrong type", "uninstall_catalog_file",
       R"({"path":"p","owner":"o","archiveSha":false})",
       refusal("archiveSha", "uninstall_catalog_file",
               "invalid type: expected a string, found a flag")},
      {"first missing key is named", "remember_server", R"({})",
       refusal("listName", "remember_server", "command remember_server missing required key listName")},
      {"flag", "apply_style_preset", R"({"path":"p","code":"c","backgroundOnly":true})", ""},
      {"flag, text given", "apply_style_preset", R"({"path":"p","code":"c","backgroundOnly":"yes"})",
       refusal("backgroundOnly", "apply_style_preset",
               "invalid type: expected a flag, found a string")},
      {"signed, fraction", "forget_server", R"({"id":1.5})",
       refusal("id", "forget_server", "invalid type: expected an integer, found the number 1.5")},
      {"signed, 2^63", "forget_server", R"({"id":9223372036854775808})",
       refusal("id", "forget_server",
               "invalid value: 9223372036854775808, expected a signed 64-bit integer")},
      {"unsigned", "preset_wallpaper", R"({"slot":18446744073709551615})", ""},
      {"unsigned, minus zero is zero", "preset_wallpaper", R"({"slot":-0})", ""},
      {"unsigned, negative", "install_catalog_file",
       R"({"path":"p","owner":"o","fileUrl":"u","sha256":"s","size":-1,"backgroundOnly":false})",
       refusal("size", "install_catalog_file", "invalid value: -1, expected a non-negative integer")},
      {"text list", "cached_archives", R"({"hashes":["a","b"]})", ""},
      {"text list, element not text", "cached_archives", R"({"hashes":["a",2]})",
       refusal("hashes", "cached_archives", "invalid type: expected a string, found the integer 2")},
      {"byte list", "store_avatar", R"({"path":"p","bytes":[0,255]})", ""},
      {"byte list, minus zero is zero", "store_avatar", R"({"path":"p","bytes":[-0]})", ""},
      {"byte list, 256", "store_avatar", R"({"path":"p","bytes":[0,256]})",
       refusal("bytes", "store_avatar", "invalid value: 256, expected a byte from 0 to 255")},
      {"byte list, negative", "store_avatar", R"({"path":"p","bytes":[-1]})",
       refusal("bytes", "store_avatar", "invalid value: -1, expected a byte from 0 to 255")},
      {"optional JSON, null", "account_call", R"({"method":"GET","path":"/x","body":null})", ""},
      {"top-level member given twice: the last counts", "client_library",
       R"({"path":5,"path":"ok"})", ""},
      {"options record, not an object", "write_client", R"({"options":"x","path":"p"})",
       refusal("options", "write_client",
               "invalid type: expected struct ClientOptions, found a string")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Answer answer = f.call(c.command, c.json);
    EXPECT_EQ(answer.kind, Answer::Kind::Error);
    EXPECT_EQ(answer.text, c.error.empty() ? kNotReady : c.error);
  }
  // A negative id is an id like any other: it names no row and removes nothing.
  const Answer negative_id = f.call("forget_server", R"({"id":-3})");
  // This command does run its body, so the answer is a value: the JSON text null.
  EXPECT_EQ(negative_id.kind, Answer::Kind::Value);
  EXPECT_EQ(negative_id.text, "null");
}

// The record may be an object or an array of its nine values in declared order. In an object,
// unknown members are ignored, while a missing or repeated one is refused by name.
TEST(Dispatcher, PreferencesRecordMembersAreExact) {
  Fixture f;
  // Eight of the nine members, without telemetryConsent and without braces, so that each case can
  // finish the record correctly or spoil it by what it appends.
  const std::string members =
      R"("gamePath":"","master":"","origin":"","nickname":"","theme":"dark","corners":"round",)"
      R"("accent":"#f4c430","locale":"en")";
  const struct {
    const char* name;
    std::string json;
    std::string error;
  } kCases[] = {
      {"missing member", "{\"preferences\":{" + members + "}}",
       refusal("preferences", "write_preferences", "missing field `telemetryConsent`")},
      {"member twice", "{\"preferences\":{" + members + R"(,"telemetryConsent":false,"master":""}})",
       refusal("preferences", "write_preferences", "duplicate field `master`")},
      {"member of wrong type", "{\"preferences\":{" + members + R"(,"telemetryConsent":"no"}})",
       refusal("preferences", "write_preferences", "invalid type: expected a flag, found a string")},
      {"not a record", R"({"preferences":7})",
       refusal("preferences", "write_preferences",
               "invalid type: expected struct Preferences, found the integer 7")},
      {"extra members ignored", "{\"preferences\":{" + members + R"(,"telemetryConsent":false,"x":1}})",
       ""},
      {"nine values in order", R"({"preferences":["","","","","light","sharp","#FFF","ru",true]})",
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Answer answer = f.call("write_preferences", c.json);
    if (c.error.empty()) {
      // write_preferences runs in full, so acceptance shows as a value here and not as the
      // not-ready text.
      EXPECT_EQ(answer.kind, Answer::Kind::Value) << answer.text;
    } else {
      EXPECT_EQ(answer.kind, Answer::Kind::Error);
      EXPECT_EQ(answer.text, c.error);
    }
  }
}

// A request without an argument value stands for a call whose body was bytes. Commands that need a
// key refuse it and name that key; steam_profile is not refused for the bytes and reaches its
// body.
TEST(Dispatcher, ByteBodyRefusesEveryJsonArgument) {
  Fixture f;
  const struct {
    const char* command;
    std::string text;
  } kCases[] = {
      {"inspect_game", refusal("path", "inspect_game",
                               "command inspect_game expected a value for key path but the IPC "
                               "call used a bytes payload")},
      {"servers", refusal("listName", "servers",
                          "command servers expected a value for key listName but the IPC call "
                          "used a bytes payload")},
      {"steam_profile", kNotReady},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    const Answer answer = f.call(Request{c.command, std::nullopt, "main", f.log.channel()});
    EXPECT_EQ(answer.text, c.text);
  }
}

TEST(Dispatcher, EveryCommandNameDispatchesAndNoOtherDoes) {
  Fixture f;
  // Kept by hand: a name that the dispatcher loses fails the test, but a command added there and
  // not here goes unnoticed.
  const char* kNames[] = {
      "core_status", "read_preferences", "write_preferences", "set_launcher_language",
      "list_activity", "measure_storage", "clear_cache_folder", "wipe_downloads",
      "wipe_screenshots", "reveal_folder", "pick_game_folder", "open_external_url", "open_site",
      "suppress_window_border", "set_window_corners", "prepare_game", "launch_game",
      "inspect_game", "restore_game", "read_client", "write_client", "read_binds", "list_configs",
      "push_game_command", "watch_game_files", "servers", "list_game_favorites",
      "remember_server", "forget_server", "add_game_favorite", "remove_game_favorite",
      "list_game_history", "remove_game_history", "master_servers", "probe_server_info",
      "lan_servers", "connect_server", "player_profiles", "store_profile", "remove_profile",
      "client_identity", "rank_state", "steam_running", "steam_profile", "client_face",
      "client_library", "avatar_png", "store_avatar", "import_background", "launcher_wallpaper",
      "account_login", "account_register", "account_password_reset", "account_logout",
      "account_call", "public_call", "prepare_installation", "set_site_origin", "machine_ip",
      "install_catalog_file", "uninstall_catalog_file", "installed_mods", "mod_files",
      "cached_archives", "preset_state", "preset_wallpaper", "install_preset",
      "apply_style_preset", "bootstrap_preset", "prepare_preset_appearance",
      "switch_preset_to_classic", "get_release_status", "set_release_preferences",
      "check_releases", "apply_client_release", "apply_launcher_release",
  };
  // Matching only: running every body here would reach the network and the desktop.
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_command_name(name));
  }

  // Near misses of real names: other case, a trailing space or line break, a shortened name, and a
  // longer name that contains a real one.
  for (const char* name : {"Servers", "servers ", "server", "abcdefgh", "", "core_status\n",
                           "apply_launcher_release_x", "x_apply_launcher_release_x"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_command_name(name));
    // The request gets a copy of the pointer, so the channel can still be asked after the
    // dispatcher has dropped the request.
    auto channel = f.log.channel();
    EXPECT_FALSE(dispatch_command(f.app, Request{name, Arguments{}, "main", channel}));
    // A name that is not found leaves the channel unanswered, so reporting it is up to the caller,
    // with the text checked below.
    EXPECT_FALSE(channel->is_answered());
  }
  EXPECT_EQ(command_not_found_text("Servers"), "Command Servers not found");
}

// Shows that a command handed to the pool does not hold up the calling thread. The pool's single
// thread is blocked on a gate, so the order of the two answers is fixed and not a matter of
// timing.
TEST(Dispatcher, TaskAnswersLaterWhileTheCommandThreadGoesOn) {
  Fixture f;
  // Replaces the fixture's two threads: with a second one free, the command could run past the
  // blocked task. Declared after the fixture, it also stops before the log that its task writes
  // to.
  TaskPool one_thread(1);
  f.app.tasks = &one_thread;
  // Occupy the only task thread until the command thread has answered something else.
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool gate_open = false;
  one_thread.post([&] {
    // The wait checks the flag under the mutex, so it does not matter whether the gate opens
    // before or after this task starts.
    std::unique_lock<std::mutex> lock(gate_mutex);
    gate_changed.wait(lock, [&] { return gate_open; });
  });

  auto task_channel = f.log.channel();
  // Queued behind the gate task, so it cannot start before the gate opens.
  ASSERT_TRUE(dispatch_command(f.app, Request{"apply_client_release", *parse_arguments("{}"),
                                              "main", task_channel}));
  EXPECT_FALSE(task_channel->is_answered());

  // It gets its answer while the only task thread is blocked, so this command must run on the
  // calling thread.
  const Answer status = f.call("core_status", "{}");
  EXPECT_EQ(status.kind, Answer::Kind::Value);
  EXPECT_FALSE(task_channel->is_answered());

  {
    std::lock_guard<std::mutex> lock(gate_mutex);
    gate_open = true;
  }
  gate_changed.notify_all();
  // Two answers in total: the one from core_status, already in the log, and then the task's.
  ASSERT_TRUE(f.log.wait_for(2));
  std::lock_guard<std::mutex> lock(f.log.mutex);
  // The missing key is reported from the task as well: dispatching succeeded and left the channel
  // unanswered, so for this command the arguments are checked on the task thread.
  EXPECT_EQ(f.log.answers.back().text,
            refusal("version", "apply_client_release",
                    "command apply_client_release missing required key version"));
}

TEST(Dispatcher, StateNotRegisteredIsRefusedByName) {
  Fixture f;
  f.app.state = nullptr;
  const Answer answer = f.call("core_status", "{}");
  EXPECT_EQ(answer.kind, Answer::Kind::Error);
  EXPECT_EQ(answer.text, state_not_registered_text("core_status"));
  // The line above compares with the dispatcher's own helper, so this check makes sure that the
  // sentence really names the missing state.
  EXPECT_NE(answer.text.find("`state`"), std::string::npos);
}

// Whole answers are compared as text, which fixes the order of the members as well as their
// values.
TEST(Dispatcher, StatusAndActivityAnswerMembersInDeclaredOrder) {
  Fixture f;
  ASSERT_TRUE(execute_sql(f.state->db,
                          "INSERT INTO jobs (kind, state, payload, error, created_at, updated_at) "
                          "VALUES ('download', 'failed', '{}', 'нет сети', '1', '1')"));
  ASSERT_TRUE(write_log(f.state->db, "warn", "осторожно"));

  const Answer status = f.call("core_status", "{}");
  // The version is written out here, so this line has to follow a change of version. The path is
  // joined in without JSON escaping, which holds as long as the temporary path has no quotes or
  // backslashes.
  EXPECT_EQ(status.text, R"({"version":"1.5.13","preset":null,"dataDir":")" +
                             (f.folder.path() / "data").string() + "\"}");

  ASSERT_TRUE(write_setting(f.state->db, "preset", "alpha"));
  // The preset is read on each call: the value written after the first status already shows in the
  // second.
  EXPECT_NE(f.call("core_status", "{}").text.find(R"("preset":"alpha")"), std::string::npos);

  EXPECT_EQ(f.call("list_activity", "{}").text,
            R"({"jobs":[{"id":1,"kind":"download","state":"failed","error":"нет сети"}],)"
            R"("logs":[{"id":1,"level":"warn","message":"осторожно"}]})");
}

// An absent preset and one stored empty get the same refusal.
TEST(Dispatcher, InstallPresetWithoutPresetDownloadsNothing) {
  Fixture f;
  // The absent case must come first, since the row written for the empty one stays in the store.
  // The cast is needed because a bare nullptr next to a string literal gives the list no common
  // type.
  for (const char* stored : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(stored ? "empty" : "absent");
    if (stored) {
      ASSERT_TRUE(write_setting(f.state->db, "preset", stored));
    }
    const Answer answer = f.call("install_preset", R"({"path":"/g","origin":"https://x.test"})");
    EXPECT_EQ(answer.text, "Пресет не задан именем файла лаунчера");
  }
  // The refusal comes before any download is prepared: not even the folder has been made.
  EXPECT_FALSE(std::filesystem::exists(f.state->downloads_dir));
}

// A repeat is stored as the JSON Pointer of the object that holds it, plus the member's name.
// Array elements go by index, so the second object in "b" is /b/1, and a slash inside a name is
// written ~1, so "a/b" becomes /a~1b.
TEST(ParseArguments, RemembersRepeatedMembersByObjectPointer) {
  auto parsed = parse_arguments(R"({"a":{"x":1,"x":2},"b":[{"k":1},{"k":1,"k":3}],"a/b":{"y":0,"y":0}})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->duplicate_members,
            (std::set<std::pair<std::string, std::string>>{{"/a", "x"}, {"/b/1", "k"}, {"/a~1b", "y"}}));
  // The value keeps the last of the repeated members, so without the set above a repeat could no
  // longer be noticed.
  EXPECT_EQ(parsed->value.dump(), R"({"a":{"x":2},"b":[{"k":1},{"k":3}],"a/b":{"y":0}})");

  // Sixty-five nested arrays are well-formed JSON, so they are refused for their depth alone; the
  // text after them is refused because it breaks off.
  std::string deep(65, '[');
  deep += std::string(65, ']');
  EXPECT_FALSE(parse_arguments(deep));
  EXPECT_FALSE(parse_arguments(R"({"a":)"));
}
