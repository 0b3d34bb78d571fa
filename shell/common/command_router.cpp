/*
 * Takes a page's call from arrival to its one answer. The route method counts a call in, turns it
 * away while the router is closing or another large call is open, checks and parses its arguments,
 * then splits: "plugin:" names are checked against the grant and handled at once, here or by the
 * host, and other names are queued on the command thread. Past the first two refusals, answers go
 * through an AnswerChannel whose callback counts the call out, and finish_calls waits for that
 * count to reach zero.
 */
#include "shell/common/command_router.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "app/dispatcher.h"
#include "base/version.h"
#include "platform/files.h"
#include "platform/random.h"
#include "shell/common/app_config.h"
#include "shell/common/shell_permissions.h"

namespace {

std::string fresh_invoke_key() {
  std::array<unsigned char, 32> bytes{};
  fill_random_bytes(bytes.data(), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  for (const unsigned char byte : bytes) {
    // High half first, so the byte 0x3f becomes "3f" and 0x05 keeps its leading zero.
    key += kDigits[byte >> 4];
    key += kDigits[byte & 0x0f];
  }
  return key;
}

// Event names travel as an SSE field and a script argument: nothing in them may end a line.
Result<std::string> read_event_name(const Request& request) {
  auto name = read_text_arg(request, "event");
  if (!name) return name.error();
  // An empty name, or one over 256 bytes, gets the same refusal as one with a forbidden character.
  const bool valid = !name->empty() && name->size() <= 256 &&
                     std::all_of(name->begin(), name->end(), [](unsigned char c) {
                       // The parameter is unsigned because std::isalnum is undefined for negative
                       // values, which bytes from 0x80 up would be where char is signed.
                       return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
                     });
  if (!valid) {
    return refuse_arg(request, "event",
                      "event names hold only letters, digits, '-', '/', ':' and '_'");
  }
  return name;
}

constexpr std::size_t kFieldsLimit = std::size_t{16} << 10;
constexpr std::size_t kRecordLimit = std::size_t{256} << 10;
// Each byte of the picture as up to three digits and a comma, and the path beside them.
constexpr std::size_t kAvatarLimit = 4 * (std::size_t{8} << 20) + (std::size_t{64} << 10);

struct ArgumentLimit {
  std::string_view command;
  std::size_t limit;
};

// Commands that take more than a few fields; every other takes at most kFieldsLimit.
constexpr std::array<ArgumentLimit, 7> kLargerArguments = {{
    {"store_avatar", kAvatarLimit},
    {"write_client", kRecordLimit},  // the options with every key bind
    {"write_preferences", kRecordLimit},
    {"account_call", kRecordLimit},  // a JSON body for the site
    {"cached_archives", kRecordLimit},  // a hash per archive of the catalog
    {"plugin:event|emit", kRecordLimit},  // the page's own payload
    {"plugin:event|emit_to", kRecordLimit},
}};

}  // namespace

// Names are matched whole, so an unknown command gets the 16 KiB limit too; whether it exists is
// found out only later.
std::size_t argument_size_limit(std::string_view command) {
  for (const ArgumentLimit& larger : kLargerArguments) {
    if (larger.command == command) return larger.limit;
  }
  return kFieldsLimit;
}

// Strictly greater, so the 256 KiB commands do not count as large and only store_avatar competes
// for the single large-call place.
bool takes_large_arguments(std::string_view command) {
  return argument_size_limit(command) > kRecordLimit;
}

std::string arguments_too_large_text(std::string_view command) {
  // Each limit is a whole number of KiB, so the shift loses nothing: 16384 reads as 16, and
  // store_avatar's 33619968 as 32832.
  return "the IPC call's arguments are larger than " +
         std::to_string(argument_size_limit(command) >> 10) + " KiB";
}

AnswerTrace answer_trace_of_environment() {
#ifdef ORVANIX_TEST_HOOKS
  const char* trace = std::getenv("ORVANIX_TRACE_ANSWERS");
  if (trace != nullptr && std::string_view(trace) == "1") return AnswerTrace::ToStandardError;
#endif
  return AnswerTrace::Off;
}

std::optional<std::string> test_page_script_of_environment() {
#ifdef ORVANIX_TEST_HOOKS
  const char* path = std::getenv("ORVANIX_PAGE_SCRIPT");
  if (path == nullptr || *path == '\0') return std::nullopt;
  constexpr std::size_t kScriptLimit = std::size_t{1} << 20;
  FileRead script = read_file_capped(path, kScriptLimit);
  if (script.status != FileReadStatus::Read) {
    std::fprintf(stderr, "orvanix: page script: %s cannot be read\n", path);
    return std::nullopt;
  }
  return std::move(script.bytes);
#else
  return std::nullopt;
#endif
}

std::string shell_command_not_available_text(std::string_view key) {
  return "Command " + std::string(key) + " is not available in this shell";
}

CommandRouter::CommandRouter(ShellHost host, AnswerTrace trace)
    : host_(std::move(host)), invoke_key_(fresh_invoke_key()), trace_(trace) {
  // The handle points at this router's own pool and its callback captures this, so the router must
  // stay at one address.
  app_.tasks = &tasks_;
  app_.emit_event = [this](std::string_view event, const Json& payload) {
    host_.send_event({}, event, to_json_text(payload));
  };
}

bool CommandRouter::accepts_key(std::string_view key) const {
  // The lengths must match first, because CRYPTO_memcmp reads key.size() bytes from both sides.
  return key.size() == invoke_key_.size() &&
         CRYPTO_memcmp(key.data(), invoke_key_.data(), key.size()) == 0;
}

void CommandRouter::route(std::string command, std::optional<std::string_view> body,
                          std::string window, std::function<void(Answer)> deliver) {
  if (trace_ == AnswerTrace::ToStandardError) {
    // The command and window are copied because both originals are moved into the Request before
    // the answer comes. Wrapping this early also traces the refusals below.
    deliver = [deliver = std::move(deliver), command, window](Answer answer) {
      std::fprintf(stderr, "orvanix: answered %s for %s\n", command.c_str(), window.c_str());
      deliver(std::move(answer));
    };
  }
  bool closing = false;
  {
    // The closing check and the count share one lock; otherwise finish_calls could see zero and
    // return just as this call was being let in.
    std::lock_guard<std::mutex> lock(calls_mutex_);
    closing = closing_;
    if (!closing) ++unanswered_calls_;
  }
  if (closing) {
    deliver(Answer{Answer::Kind::Error, std::string(kClosingText)});
    return;
  }
  const bool large = body && takes_large_arguments(command);
  // exchange returns the old value: true means another call holds the place, and the flag must
  // then stay set for that call. Small calls never touch it.
  if (large && large_call_open_.exchange(true)) {
    deliver(Answer{Answer::Kind::Error, std::string(kLargeCallBusyText)});
    // No channel exists yet to count this call out, so it is done by hand.
    count_answered();
    return;
  }
  // The place is given back before the answer goes, so a caller that has its answer may send
  // the next large call at once.
  auto channel = std::make_shared<AnswerChannel>(
      [this, large, deliver = std::move(deliver)](Answer answer) {
        if (large) large_call_open_ = false;
        deliver(std::move(answer));
        // Counted only after delivery, so a zero count means the answers have been handed over,
        // not merely made.
        count_answered();
      });
  std::optional<Arguments> arguments;
  if (body) {
    if (body->size() > argument_size_limit(command)) {
      channel->send(Answer{Answer::Kind::Error, arguments_too_large_text(command)});
      return;
    }
    // Empty text is not valid JSON, so it becomes an empty argument set without parsing. A raw
    // byte body skips this block and leaves the arguments unset.
    auto parsed = body->empty() ? Result<Arguments>(Arguments{}) : parse_arguments(*body);
    if (!parsed) {
      channel->send(Answer{Answer::Kind::Error, parsed.error().message});
      return;
    }
    arguments = std::move(*parsed);
  }
  Request request{std::move(command), std::move(arguments), std::move(window), channel};

  if (request.command.starts_with("plugin:")) {
    if (auto allowed = check_shell_command(request.command, request.window); !allowed) {
      channel->send(Answer{Answer::Kind::Error, allowed.error().message});
      return;
    }
    if (request.command.starts_with("plugin:window|") ||
        request.command.starts_with("plugin:webview|")) {
      host_.run_window_command(std::move(request));
      return;
    }
    // Runs on the calling thread, so these commands do not wait behind program commands already
    // queued.
    send_reply(request, run_own_command(request));
    return;
  }
  command_thread_.post([this, request = std::move(request)]() mutable {
    // The name and the channel are kept before the request is moved away, since the not-found
    // answer needs both.
    const std::string name = request.command;
    const auto answer = request.answer;
    if (!invoke_handler(app_, std::move(request))) {
      answer->send(Answer{Answer::Kind::Error, command_not_found_text(name)});
    }
  });
}

void CommandRouter::count_answered() {
  std::lock_guard<std::mutex> lock(calls_mutex_);
  // Must run exactly once per counted call: the count is unsigned, and one decrement too many
  // would wrap it and leave finish_calls waiting out its whole limit.
  --unanswered_calls_;
  calls_answered_.notify_all();
}

bool CommandRouter::finish_calls(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(calls_mutex_);
  closing_ = true;
  // The wait releases the mutex so count_answered can get in. It returns at once when nothing is
  // pending, and false if calls remain at the limit.
  return calls_answered_.wait_for(lock, limit, [this] { return unanswered_calls_ == 0; });
}

// The application and event commands, which need no window.
Reply CommandRouter::run_own_command(const Request& request) {
  const std::string_view key = request.command;
  if (key == "plugin:app|name") return Json(std::string(app_config().product_name));
  if (key == "plugin:app|version") return Json(std::string(kLauncherVersion));
  if (key == "plugin:app|identifier") return Json(std::string(app_config().identifier));
  if (key == "plugin:event|emit" || key == "plugin:event|emit_to") {
    std::string target;
    if (key == "plugin:event|emit_to") {
      auto read = read_text_arg(request, "target");
      if (!read) return read.error();
      // An empty target would mean every window to send_event, which is what plain emit asks for.
      if (read->empty()) return refuse_arg(request, "target", "the target names no window");
      target = std::move(*read);
    }
    auto event = read_event_name(request);
    if (!event) return event.error();
    auto payload = read_optional_json_arg(request, "payload");
    if (!payload) return payload.error();
    // A missing payload is sent as JSON null.
    host_.send_event(target, *event, to_json_text(payload->value_or(Json())));
    return Json();
  }
  // Every event reaches every web view and the page's bridge hands it to its own listeners, so
  // listening is the page's bookkeeping: the shell only gives each listener a number.
  if (key == "plugin:event|listen") {
    if (auto event = read_event_name(request); !event) return event.error();
    // Numbers start at 1 and are atomic, as calls may arrive on several threads.
    return Json(next_listener_id_++);
  }
  // The shell keeps no listener list, so there is nothing to remove.
  if (key == "plugin:event|unlisten") return Json();
  return CoreError{shell_command_not_available_text(key)};
}
