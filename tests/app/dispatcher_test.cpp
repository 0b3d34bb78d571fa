/*
 * Drives dispatch_command from outside with JSON argument text and checks the answers that come
 * back through an AnswerChannel, and also covers parse_arguments and is_command_name. A Fixture
 * holds an application state in a temporary folder and a two-thread TaskPool; its call() sends one
 * request, waits until the shared AnswerLog has grown by one and returns the newest entry. An
 * answer may be given before dispatch returns or later from a pool thread, so tests count answers
 * instead of assuming when they arrive. Expected refusals are composed by refusal(), and accepted
 * arguments are often recognised by the error that the command's own body gives afterwards.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/client/client_options.h"
#include "core/store/app_state.h"
#include "tests/peers/game_server_peer.h"
#include "tests/peers/master_server_peer.h"
#include "tests/test_support.h"

namespace {

// Collects what the dispatcher answers, from whichever thread answers.
struct AnswerLog {
  // Guards answers, which a pool thread may append to while the test thread waits or reads.
  std::mutex mutex;
  // Signalled after each answer; a woken waiter checks the count again under the mutex.
  std::condition_variable changed;
  std::vector<Answer> answers;

  // Each call makes a new channel into the same vector, so is_answered() speaks for one request
  // while the log keeps the order of all. The channel captures this, so the log must outlive every
  // task that may still answer.
  std::shared_ptr<AnswerChannel> channel() {
    return std::make_shared<AnswerChannel>([this](Answer answer) {
      std::lock_guard<std::mutex> lock(mutex);
      answers.push_back(std::move(answer));
      changed.notify_all();
    });
  }

  // The count is the total since the log was made, not the number of new answers. Answers that
  // came before the wait count as well, since the predicate is tested first. After ten seconds
  // without enough of them it returns false, so a lost answer fails a test instead of hanging it.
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
  // Filled in the constructor body, because the data folder has to be created before make_state is
  // given its path.
  std::unique_ptr<AppState> state;
  TaskPool tasks{2};
  // Holds plain pointers to state and tasks. Tests redirect them, to null or to another pool, to
  // change what the dispatcher sees, while the fixture goes on owning the originals.
  AppContext app;

  Fixture() {
    const auto data = folder.path() / "data";
    std::filesystem::create_directories(data);
    state = make_state(data);
    app.state = state.get();
    app.tasks = &tasks;
  }

  // The answer channel is new for each request, so a test can copy the pointer before dispatching
  // and later ask whether this very request was answered.
  Request request(std::string command, std::string_view json) {
    auto arguments = parse_arguments(json);
    EXPECT_TRUE(arguments) << json;
    return Request{std::move(command), std::move(*arguments), "main", log.channel()};
  }

  // Dispatches and waits for the one answer, also when a task gives it.
  Answer call(std::string command, std::string_view json) {
    return call(request(std::move(command), json));
  }

  // Takes the newest entry for this request's answer, which holds only while no other request can
  // answer in between. Tests that leave a task pending keep it blocked at a gate while they use
  // this.
  Answer call(Request r) {
    const std::size_t before = log.answers.size();
    EXPECT_TRUE(dispatch_command(app, std::move(r)));
    EXPECT_TRUE(log.wait_for(before + 1));
    // The return value is copied before the lock is released, so a later append cannot disturb it.
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.answers.back();
  }
};

// For key id and command forget_server this gives "invalid args `id` for command `forget_server`:
// " followed by the reason. Callers pass the whole reason to compare for equality, or just its
// beginning to compare as a prefix.
std::string refusal(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(reason);
}

}  // namespace

// An accepted argument shows itself by the body's own error, since the body runs only after its
// arguments have been read. A refused one gives the reader's text, which names the key and the
// command.
TEST(Dispatcher, ArgumentKindsAcceptAndRefuseAsDeclared) {
  Fixture f;
  const struct {
    const char* name;
    const char* command;
    const char* json;
    // The full expected text. Every row ends in an error; arguments that lead to a value are
    // checked after the loop.
    std::string error;
  } kCases[] = {
      // Read whole, the text reaches the body, which finds no game folder there.
      {"text, empty allowed", "client_library", R"({"path":""})", "Папка игры не найдена"},
      {"text, wrong type", "inspect_game", R"({"path":5})",
       refusal("path", "inspect_game", "invalid type: expected a string, found the integer 5")},
      {"text, missing", "inspect_game", R"({"other":"x"})",
       refusal("path", "inspect_game", "command inspect_game missing required key path")},
      {"arguments not an object", "inspect_game", R"(["path"])",
       refusal("path", "inspect_game", "command inspect_game missing required key path")},
      // Read whole, the arguments reach the body, which finds no game folder at "p".
      {"optional text, null", "uninstall_catalog_file",
       R"({"path":"p","owner":"o","archiveSha":null})", "Папка игры не найдена"},
      {"optional text, absent", "uninstall_catalog_file", R"({"path":"p","owner":"o"})",
       "Папка игры не найдена"},
      {"optional text, wrong type", "uninstall_catalog_file",
       R"({"path":"p","owner":"o","archiveSha":false})",
       refusal("archiveSha", "uninstall_catalog_file",
               "invalid type: expected a string, found a flag")},
      {"first missing key is named", "remember_server", R"({})",
       refusal("listName", "remember_server", "command remember_server missing required key listName")},
      {"flag", "apply_style_preset", R"({"path":"p","code":"c","backgroundOnly":true})",
       "Папка игры не найдена"},
      {"flag, text given", "apply_style_preset", R"({"path":"p","code":"c","backgroundOnly":"yes"})",
       refusal("backgroundOnly", "apply_style_preset",
               "invalid type: expected a flag, found a string")},
      {"signed, fraction", "forget_server", R"({"id":1.5})",
       refusal("id", "forget_server", "invalid type: expected an integer, found the number 1.5")},
      {"signed, 2^63", "forget_server", R"({"id":9223372036854775808})",
       refusal("id", "forget_server",
               "invalid value: 9223372036854775808, expected a signed 64-bit integer")},
      {"unsigned", "install_catalog_file",
       R"({"path":"p","owner":"o","fileUrl":"u","sha256":"s","size":18446744073709551615,"backgroundOnly":false})",
       "Папка игры не найдена"},
      {"unsigned, minus zero is zero", "install_catalog_file",
       R"({"path":"p","owner":"o","fileUrl":"u","sha256":"s","size":-0,"backgroundOnly":false})",
       "Папка игры не найдена"},
      {"unsigned, fraction", "preset_wallpaper", R"({"slot":1.5})",
       refusal("slot", "preset_wallpaper",
               "invalid type: expected a non-negative integer, found the number 1.5")},
      {"unsigned, negative", "install_catalog_file",
       R"({"path":"p","owner":"o","fileUrl":"u","sha256":"s","size":-1,"backgroundOnly":false})",
       refusal("size", "install_catalog_file", "invalid value: -1, expected a non-negative integer")},
      {"text list, not an array", "cached_archives", R"({"hashes":"a"})",
       refusal("hashes", "cached_archives",
               "invalid type: expected a list of strings, found a string")},
      {"text list, element not text", "cached_archives", R"({"hashes":["a",2]})",
       refusal("hashes", "cached_archives", "invalid type: expected a string, found the integer 2")},
      // Read whole, the bytes reach the body, which finds no game folder at "p".
      {"byte list", "store_avatar", R"({"path":"p","bytes":[0,255]})", "Папка игры не найдена"},
      {"byte list, minus zero is zero", "store_avatar", R"({"path":"p","bytes":[-0]})",
       "Папка игры не найдена"},
      {"byte list, 256", "store_avatar", R"({"path":"p","bytes":[0,256]})",
       refusal("bytes", "store_avatar", "invalid value: 256, expected a byte from 0 to 255")},
      {"byte list, element not an integer", "store_avatar", R"({"path":"p","bytes":[1.5]})",
       refusal("bytes", "store_avatar", "invalid type: expected a byte, found the number 1.5")},
      {"byte list, negative", "store_avatar", R"({"path":"p","bytes":[-1]})",
       refusal("bytes", "store_avatar", "invalid value: -1, expected a byte from 0 to 255")},
      // Read whole, the body reaches the command, whose path rule refuses "/x" before any request.
      {"optional JSON, null", "account_call", R"({"method":"GET","path":"/x","body":null})",
       "Некорректный адрес API"},
      {"optional JSON, any value", "account_call",
       R"({"method":"POST","path":"/x","body":{"nested":[1,"two"]}})", "Некорректный адрес API"},
      // The body checks the digest before anything else.
      {"optional text, a string", "uninstall_catalog_file",
       R"({"path":"p","owner":"o","archiveSha":"abc"})", "Некорректная контрольная сумма архива"},
      {"top-level member given twice: the last counts", "client_library",
       R"({"path":5,"path":"ok"})", "Папка игры не найдена"},
      {"options record, not an object", "write_client", R"({"options":"x","path":"p"})",
       refusal("options", "write_client",
               "invalid type: expected struct ClientOptions, found a string")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // One fixture serves all rows. The log keeps growing, and call() counts from its present size,
    // so earlier answers do not disturb later rows.
    const Answer answer = f.call(c.command, c.json);
    EXPECT_EQ(answer.kind, Answer::Kind::Error);
    // The text alone tells reader from body. For install_catalog_file, size 18446744073709551615,
    // the largest unsigned 64-bit number, gets through to the missing game folder, while size -1
    // is stopped with "invalid value: -1".
    EXPECT_EQ(answer.text, c.error);
  }
  // An accepted text list reaches the body, which finds neither text in the archive cache.
  const Answer listed = f.call("cached_archives", R"({"hashes":["a","b"]})");
  EXPECT_EQ(listed.kind, Answer::Kind::Value);
  EXPECT_EQ(listed.text, "[]");
  // A negative id is an id like any other: it names no row and removes nothing.
  const Answer negative_id = f.call("forget_server", R"({"id":-3})");
  EXPECT_EQ(negative_id.kind, Answer::Kind::Value);
  // A command that succeeds with nothing to return answers the JSON text null, not an empty
  // string.
  EXPECT_EQ(negative_id.text, "null");
}

// A record is read more strictly than the top level of the arguments: a repeated top-level key
// takes its last value, but a repeated member in here is refused. Unknown members are passed over,
// and an array with the values in declared order is accepted in place of an object.
TEST(Dispatcher, PreferencesRecordMembersAreExact) {
  Fixture f;
  // Eight of the nine members, without braces or a trailing comma. The ninth, telemetryConsent, is
  // left for each row to omit, mistype or supply.
  const std::string members =
      R"("gamePath":"","master":"","origin":"","nickname":"","theme":"dark","corners":"round",)"
      R"("accent":"#f4c430","locale":"en")";
  const struct {
    const char* name;
    std::string json;
    // Empty when the record must be accepted.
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
    // In the "member twice" row master stands once in members and once more at the end. The parsed
    // value keeps only the last, and the repeat is known from duplicate_members, which the
    // ParseArguments test below pins.
    const Answer answer = f.call("write_preferences", c.json);
    if (c.error.empty()) {
      // The answer's text is added to the failure message, because for an unexpected refusal it
      // holds the reason.
      EXPECT_EQ(answer.kind, Answer::Kind::Value) << answer.text;
    } else {
      EXPECT_EQ(answer.kind, Answer::Kind::Error);
      EXPECT_EQ(answer.text, c.error);
    }
  }
}

// A request without parsed arguments is refused at the first argument the command reads: listName
// for servers, whose path comes second. A command that reads no JSON argument is not affected and
// runs.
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
      // No JSON argument to refuse: the command runs (no Steam folder in the test's state).
      {"steam_profile", R"({"nick":"","avatar":false})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    // Built by hand, since Fixture::request() always supplies parsed arguments and here
    // std::nullopt has to take their place.
    const Answer answer = f.call(Request{c.command, std::nullopt, "main", f.log.channel()});
    // The kind is not compared, because the rows mix two refusals with one ordinary value.
    EXPECT_EQ(answer.text, c.text);
  }
}

namespace {

// The argument kinds of the command table, as far as a test can tell them apart from outside.
enum class Kind { Text, OptionalText, Flag, Unsigned, Signed, TextList, ByteList, OptionalJson,
                  PreferencesRecord, OptionsRecord };

// A value the kind accepts, and one it refuses with an "invalid type" reason.
Json accepted_value(Kind kind) {
  // Kinds without a case get an empty string, which text accepts. A preferences record gets it
  // too, but no request carries it, because the record is the last argument of its only command. A
  // command that read something after such a record would need a case here.
  switch (kind) {
    case Kind::Flag: return true;
    case Kind::Unsigned: return 1;
    case Kind::Signed: return -1;
    case Kind::TextList:
    case Kind::ByteList: return Json::array();
    // write_client reads path after this record, so the record has to be complete, or the refusal
    // of path would never be reached.
    case Kind::OptionsRecord: return ClientOptions{};
    default: return "";
  }
}

Json refused_value(Kind kind) {
  // The values must be wrong in type and not merely in range, because the caller expects "invalid
  // type: ". A -1 for an unsigned argument would give "invalid value" instead.
  switch (kind) {
    case Kind::Text:
    case Kind::OptionalText:
    case Kind::PreferencesRecord:
    case Kind::OptionsRecord: return 5;
    default: return "x";
  }
}

}  // namespace

// Each row pins four things about a command: its name is known, its state is checked before its
// arguments, its arguments are read in the listed order with the listed kinds, and a command not
// marked as a task answers before dispatch returns. A command gets these checks only by having a
// row here.
TEST(Dispatcher, EveryCommandNameDispatchesAndNoOtherDoes) {
  Fixture f;
  using enum Kind;
  const struct {
    const char* name;
    // True when the body runs on the pool, so that the answer may come after dispatch has
    // returned.
    bool task;
    // True when the command must be refused while no state is registered, even if its arguments
    // are missing as well.
    bool reads_state;
    std::vector<std::pair<const char*, Kind>> arguments;  // JSON arguments in reading order
  } kCommands[] = {
      {"core_status", false, true, {}},
      {"read_preferences", false, true, {}},
      {"write_preferences", false, true, {{"preferences", PreferencesRecord}}},
      {"set_launcher_language", false, true, {{"language", Text}}},
      {"list_activity", false, true, {}},
      {"measure_storage", false, true, {{"path", Text}}},
      {"clear_cache_folder", false, false, {{"path", Text}, {"name", Text}}},
      {"wipe_downloads", false, true, {}},
      {"wipe_screenshots", false, false, {{"path", Text}}},
      {"reveal_folder", false, true, {{"kind", Text}}},
      {"pick_game_folder", false, false, {}},
      {"open_external_url", true, false, {{"url", Text}}},
      {"open_site", true, true, {{"path", Text}}},
      {"suppress_window_border", false, false, {}},
      {"set_window_corners", false, false, {{"rounded", Flag}}},
      {"prepare_game", false, true, {{"path", Text}, {"master", Text}}},
      {"launch_game", false, true, {{"path", Text}}},
      {"inspect_game", false, false, {{"path", Text}}},
      {"restore_game", true, false, {{"path", Text}}},
      {"read_client", false, true, {{"path", Text}}},
      {"write_client", false, true, {{"options", OptionsRecord}, {"path", Text}}},
      {"read_binds", false, false, {{"path", Text}}},
      {"list_configs", false, false, {{"path", Text}}},
      {"push_game_command", false, false, {{"command", Text}}},
      {"watch_game_files", false, false, {{"path", Text}}},
      {"servers", false, true, {{"listName", Text}, {"path", OptionalText}}},
      {"list_game_favorites", false, false, {{"path", Text}}},
      {"remember_server", false, true,
       {{"listName", Text}, {"address", Text}, {"label", Text}, {"path", OptionalText}}},
      {"forget_server", false, true,
       {{"id", Signed}, {"path", OptionalText}, {"address", OptionalText}}},
      {"add_game_favorite", false, false, {{"path", Text}, {"address", Text}}},
      {"remove_game_favorite", false, false, {{"path", Text}, {"address", Text}}},
      {"list_game_history", false, false, {{"path", Text}}},
      {"remove_game_history", false, true, {{"path", Text}, {"address", Text}}},
      {"master_servers", true, false, {{"master", Text}, {"list", Text}}},
      {"probe_server_info", true, false, {{"addresses", TextList}}},
      {"lan_servers", true, false, {}},
      {"connect_server", false, true, {{"path", Text}, {"address", Text}, {"label", Text}}},
      {"player_profiles", false, true, {{"userId", Text}}},
      {"store_profile", false, true, {{"userId", Text}, {"nick", Text}, {"password", Text}}},
      {"remove_profile", false, true, {{"userId", Text}, {"profileId", Text}}},
      {"client_identity", false, false, {{"path", Text}}},
      {"rank_state", false, true, {}},
      {"steam_running", false, true, {}},
      {"steam_profile", false, true, {}},
      {"client_face", false, false, {{"path", Text}}},
      {"client_library", false, false, {{"path", Text}}},
      {"avatar_png", false, false, {{"path", Text}, {"file", Text}}},
      {"store_avatar", false, false, {{"path", Text}, {"bytes", ByteList}}},
      {"import_background", false, true, {{"path", Text}, {"imagePath", Text}}},
      {"launcher_wallpaper", false, true, {}},
      {"account_login", true, true, {{"loginName", Text}, {"password", Text}}},
      {"account_register", true, true,
       {{"loginName", Text}, {"email", Text}, {"password", Text}, {"passwordConfirmation", Text}}},
      {"account_password_reset", true, true, {{"email", Text}}},
      {"account_logout", true, true, {}},
      {"account_call", true, true, {{"method", Text}, {"path", Text}, {"body", OptionalJson}}},
      {"public_call", true, true, {{"path", Text}}},
      {"prepare_installation", true, true, {}},
      {"set_site_origin", false, true, {{"choice", Text}}},
      {"machine_ip", true, false, {}},
      {"install_catalog_file", true, true,
       {{"path", Text}, {"owner", Text}, {"fileUrl", Text}, {"sha256", Text}, {"size", Unsigned},
        {"backgroundOnly", Flag}}},
      {"uninstall_catalog_file", true, true,
       {{"path", Text}, {"owner", Text}, {"archiveSha", OptionalText}}},
      {"installed_mods", false, true, {}},
      {"mod_files", false, true, {}},
      {"cached_archives", false, true, {{"hashes", TextList}}},
      {"preset_state", false, true, {}},
      {"preset_wallpaper", false, true, {{"slot", Unsigned}}},
      {"install_preset", true, true, {{"path", Text}, {"origin", Text}}},
      {"apply_style_preset", true, true,
       {{"path", Text}, {"code", Text}, {"backgroundOnly", Flag}}},
      {"bootstrap_preset", true, false, {}},
      {"prepare_preset_appearance", true, false, {}},
      {"switch_preset_to_classic", true, true, {{"confirmed", Flag}}},
      {"get_release_status", false, true, {}},
      {"set_release_preferences", false, true, {{"autoUpdate", Flag}, {"branch", Text}}},
      {"check_releases", true, true, {}},
      {"apply_client_release", true, false, {{"version", Text}, {"automatic", Flag}}},
      {"apply_launcher_release", true, false, {{"version", Text}, {"automatic", Flag}}},
  };
  // Every call below is refused before a body could run: bodies would reach the network and the
  // desktop. A command without state or JSON arguments is therefore only matched by name.
  const auto expect_refused = [&](const auto& command, Request r, const std::string& text) {
    // Kept apart because r is moved into the dispatcher below.
    const auto channel = r.answer;
    const std::size_t before = f.log.answers.size();
    // A failed ASSERT leaves only this lambda; the loop over the commands goes on with the next
    // check.
    ASSERT_TRUE(dispatch_command(f.app, std::move(r)));
    // A command of the command thread has answered by the time dispatch returns; a task
    // answers from the pool.
    if (!command.task) {
      // Nothing is claimed for a task at this point, since a quick pool thread may or may not have
      // answered already.
      EXPECT_TRUE(channel->is_answered());
    }
    ASSERT_TRUE(f.log.wait_for(before + 1));
    std::lock_guard<std::mutex> lock(f.log.mutex);
    // A reference into the vector stays valid only while the lock keeps other threads from
    // appending.
    const Answer& answer = f.log.answers.back();
    EXPECT_EQ(answer.kind, Answer::Kind::Error);
    // Only the beginning is compared, because the rest of a type refusal depends on the kind and
    // on the value found.
    EXPECT_TRUE(answer.text.starts_with(text)) << answer.text;
  };
  for (const auto& command : kCommands) {
    SCOPED_TRACE(command.name);
    EXPECT_TRUE(is_command_name(command.name));
    if (command.reads_state) {
      // The request carries no arguments either, so getting the state text and not a missing key
      // proves that the state is looked at first. The pointer is put back below, or every argument
      // check would end in the same refusal.
      f.app.state = nullptr;
      expect_refused(command, f.request(command.name, "{}"),
                     state_not_registered_text(command.name));
      f.app.state = f.state.get();
    }
    // Each argument is read after those before it, with its own kind.
    Json given = Json::object();
    // For clear_cache_folder the first request is {"path":5} and must name path. Then path becomes
    // "" and {"path":"","name":5} must name name. A command that read name first would report it
    // missing in the first round.
    for (const auto& [key, kind] : command.arguments) {
      SCOPED_TRACE(key);
      // The key stays out of given altogether. That hides no later argument, because account_call,
      // the one command with this kind, reads it last.
      if (kind == OptionalJson) continue;  // any value is accepted
      given[key] = refused_value(kind);
      expect_refused(command, f.request(command.name, given.dump()),
                     refusal(key, command.name, "invalid type: "));
      // After the last argument this value is stored but no longer sent, so no body ever sees a
      // complete set.
      given[key] = accepted_value(kind);
    }
  }

  // Near misses in letter case, trailing blank or newline, length, prefix and suffix: a name has
  // to match as a whole.
  for (const char* name : {"Servers", "servers ", "server", "abcdefgh", "", "core_status\n",
                           "apply_launcher_release_x", "x_apply_launcher_release_x"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_command_name(name));
    auto channel = f.log.channel();
    // An unknown name makes dispatch return false and leave the channel unanswered, so the reply
    // is up to the caller.
    EXPECT_FALSE(dispatch_command(f.app, Request{name, Arguments{}, "main", channel}));
    EXPECT_FALSE(channel->is_answered());
  }
  // The name is repeated as it was given, capital letter included.
  EXPECT_EQ(command_not_found_text("Servers"), "Command Servers not found");
}

// Shows that a task command is only queued by dispatch. The single pool thread is held at a gate,
// so the queued command cannot answer until the test lets it.
TEST(Dispatcher, TaskAnswersLaterWhileTheCommandThreadGoesOn) {
  Fixture f;
  TaskPool one_thread(1);
  // The fixture's own two-thread pool stays idle here; with a second free thread the task could
  // answer at once.
  f.app.tasks = &one_thread;
  // Occupy the only task thread until the command thread has answered something else.
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool gate_open = false;
  one_thread.post([&] {
    std::unique_lock<std::mutex> lock(gate_mutex);
    // The predicate covers a gate opened before this job starts to wait: the notification is
    // missed, but the flag is seen.
    gate_changed.wait(lock, [&] { return gate_open; });
  });

  auto task_channel = f.log.channel();
  // The arguments are empty on purpose. Even the refusal of a missing key comes from the pool
  // thread, so the channel is still unanswered afterwards.
  ASSERT_TRUE(dispatch_command(f.app, Request{"apply_client_release", *parse_arguments("{}"),
                                              "main", task_channel}));
  EXPECT_FALSE(task_channel->is_answered());

  // The pending task is blocked, so the next entry in the log can only be this command's.
  const Answer status = f.call("core_status", "{}");
  EXPECT_EQ(status.kind, Answer::Kind::Value);
  EXPECT_FALSE(task_channel->is_answered());

  {
    // The flag changes under the mutex its waiter uses. The block ends before the notification, so
    // the woken thread can take the mutex straight away.
    std::lock_guard<std::mutex> lock(gate_mutex);
    gate_open = true;
  }
  gate_changed.notify_all();
  // Two answers in all: core_status gave the first, so the last one belongs to the task.
  ASSERT_TRUE(f.log.wait_for(2));
  std::lock_guard<std::mutex> lock(f.log.mutex);
  EXPECT_EQ(f.log.answers.back().text,
            refusal("version", "apply_client_release",
                    "command apply_client_release missing required key version"));
}

// A master server may take 40 pages of a second each: its query and the probes wait on the
// network off the command thread, which answers everything else meanwhile.
TEST(Dispatcher, SlowServerQueriesLeaveTheCommandThreadFree) {
  // The gates are declared before the peers that point to them, so they are destroyed after them.
  Gate master_gate;
  Gate server_gate;
  const MasterServerPeer master({.servers = 2, .waits_for = &master_gate});
  const GameServerPeer server(
      {.replies = {{info_reply(InfoLayout::M)}}, .waits_for = &server_gate});
  const struct {
    const char* command;
    std::string arguments;
    Gate* gate;
    // Only a beginning for the probe, whose answer goes on after the online member.
    std::string answer_begins;
  } kCases[] = {
      {"master_servers", R"({"master":")" + master.address() + R"(","list":"internet"})",
       &master_gate, R"(["10.0.0.1:27015","10.0.0.2:27015"])"},
      {"probe_server_info", R"({"addresses":[")" + server.address() + R"("]})", &server_gate,
       R"([{"address":")" + server.address() + R"(","online":true,)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    // A new fixture for each row gives an empty log, so entry 0 is core_status and entry 1 is the
    // query.
    Fixture f;
    Request query = f.request(c.command, c.arguments);
    // Copied before the request is moved away, to ask later about this query alone.
    const auto query_answer = query.answer;
    ASSERT_TRUE(dispatch_command(f.app, std::move(query)));

    EXPECT_EQ(f.call("core_status", "{}").kind, Answer::Kind::Value);
    EXPECT_FALSE(query_answer->is_answered());

    // Has to come before the wait: until then the peer holds its reply back, and the second answer
    // would not arrive.
    c.gate->open();
    ASSERT_TRUE(f.log.wait_for(2));
    std::lock_guard<std::mutex> lock(f.log.mutex);
    EXPECT_EQ(f.log.answers[1].kind, Answer::Kind::Value);
    EXPECT_TRUE(f.log.answers[1].text.starts_with(c.answer_begins)) << f.log.answers[1].text;
  }
}

// Only the state pointer is missing here; the pool is in place and the command is known.
TEST(Dispatcher, StateNotRegisteredIsRefusedByName) {
  Fixture f;
  f.app.state = nullptr;
  const Answer answer = f.call("core_status", "{}");
  EXPECT_EQ(answer.kind, Answer::Kind::Error);
  EXPECT_EQ(answer.text, state_not_registered_text("core_status"));
  // The equality above relies on the helper's wording, so this pins one literal part of it.
  EXPECT_NE(answer.text.find("`state`"), std::string::npos);
}

// Answers are compared as raw text, so a changed member order fails even though the JSON would
// mean the same.
TEST(Dispatcher, StatusAndActivityAnswerMembersInDeclaredOrder) {
  Fixture f;
  // The row carries a payload and times too, but the answer is expected to hold only id, kind,
  // state and error.
  ASSERT_TRUE(execute_sql(f.state->db,
                          "INSERT INTO jobs (kind, state, payload, error, created_at, updated_at) "
                          "VALUES ('download', 'failed', '{}', 'нет сети', '1', '1')"));
  ASSERT_TRUE(write_log(f.state->db, fixed_clock(), "warn", "осторожно"));

  const Answer status = f.call("core_status", "{}");
  // Without a stored preset the member is present with the value null, not left out. The path goes
  // in unescaped, which fits as long as the temporary folder's name needs no JSON escapes.
  EXPECT_EQ(status.text, R"({"version":"1.5.13","preset":null,"dataDir":")" +
                             (f.folder.path() / "data").string() + "\"}");

  ASSERT_TRUE(write_setting(f.state->db, "preset", "alpha"));
  // The setting was written after the first status, so this also shows that it is read anew for
  // each call.
  EXPECT_NE(f.call("core_status", "{}").text.find(R"("preset":"alpha")"), std::string::npos);

  EXPECT_EQ(f.call("list_activity", "{}").text,
            R"({"jobs":[{"id":1,"kind":"download","state":"failed","error":"нет сети"}],)"
            R"("logs":[{"id":1,"level":"warn","message":"осторожно"}]})");
}

// An absent preset and an empty one must lead to the same refusal.
TEST(Dispatcher, InstallPresetWithoutPresetDownloadsNothing) {
  Fixture f;
  // Absent has to come first, because a setting once written stays for the next round. The cast
  // gives both elements one type, without which the list could not be deduced.
  for (const char* stored : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(stored ? "empty" : "absent");
    if (stored) {
      ASSERT_TRUE(write_setting(f.state->db, "preset", stored));
    }
    const Answer answer = f.call("install_preset", R"({"path":"/g","origin":"https://x.test"})");
    EXPECT_EQ(answer.text, "Пресет не задан именем файла лаунчера");
  }
  // The downloads folder has not even been created after both refusals.
  EXPECT_FALSE(std::filesystem::exists(f.state->downloads_dir));
}

TEST(ParseArguments, RemembersRepeatedMembersByObjectPointer) {
  // Repeats are noted as a pair of the enclosing object's pointer and the member name. In b only
  // the second element repeats k, hence "/b/1". The slash in the key "a/b" is written ~1 in a
  // pointer, and y counts although both its values are 0.
  auto parsed = parse_arguments(R"({"a":{"x":1,"x":2},"b":[{"k":1},{"k":1,"k":3}],"a/b":{"y":0,"y":0}})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->duplicate_members,
            (std::set<std::pair<std::string, std::string>>{{"/a", "x"}, {"/b/1", "k"}, {"/a~1b", "y"}}));
  // The last value of a repeated member stays, and members keep the order of the text: b stands
  // before "a/b", which sorting would reverse.
  EXPECT_EQ(parsed->value.dump(), R"({"a":{"x":2},"b":[{"k":1},{"k":3}],"a/b":{"y":0}})");

  // 65 nested lists are well-formed JSON, so their refusal is a matter of depth alone. The test
  // does not pin where exactly the limit lies.
  std::string deep(65, '[');
  deep += std::string(65, ']');
  EXPECT_FALSE(parse_arguments(deep));
  EXPECT_FALSE(parse_arguments(R"({"a":)"));
}
