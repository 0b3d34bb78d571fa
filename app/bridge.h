// bridge.h: one request from the page as the dispatcher sees it, its single answer, and the
// readers that take each argument out of it with the bridge's English refusal texts.
// The transport (web view messages, loopback HTTP) and the invoke key belong to the shell.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/result.h"

using Json = nlohmann::ordered_json;

// Success carries the command's value as JSON text; failure the error text itself.
struct Answer {
  enum class Kind { Value, Error };
  Kind kind = Kind::Value;
  std::string text;
};

// Takes exactly one answer; any later one is dropped, so a request can never be answered twice.
class AnswerChannel {
 public:
  explicit AnswerChannel(std::function<void(Answer)> deliver) : deliver_(std::move(deliver)) {}
  void send(Answer answer);
  bool is_answered() const { return answered_; }

 private:
  std::function<void(Answer)> deliver_;
  std::atomic<bool> answered_ = false;
};

// Arguments as parsed from the page's JSON text. Object members given twice are remembered, by
// the JSON pointer of their object, because records refuse them while plain lookups don't care.
using Arguments = JsonText;

// Bounded parse of an argument body: at most 64 levels deep, every member kept in order.
Result<Arguments> parse_arguments(std::string_view json_text);

struct Request {
  std::string command;
  // Nothing when the call carried a raw byte body instead of JSON.
  std::optional<Arguments> arguments;
  // The label of the window whose web view sent the request.
  std::string window;
  std::shared_ptr<AnswerChannel> answer;
};

// The shell's answer to a name that matches no command.
std::string command_not_found_text(std::string_view command);
// The shell's refusal of a command that needs the application state before it is registered.
std::string state_not_registered_text(std::string_view command);

// The argument readers. Each refuses with
// "invalid args `KEY` for command `NAME`: REASON".
Result<std::string> read_text_arg(const Request& request, std::string_view key);
Result<std::optional<std::string>> read_optional_text_arg(const Request& request, std::string_view key);
Result<bool> read_flag_arg(const Request& request, std::string_view key);
Result<std::uint64_t> read_unsigned_arg(const Request& request, std::string_view key);
Result<std::int64_t> read_signed_arg(const Request& request, std::string_view key);
Result<std::vector<std::string>> read_text_list_arg(const Request& request, std::string_view key);
Result<std::vector<std::uint8_t>> read_byte_list_arg(const Request& request, std::string_view key);
Result<std::optional<Json>> read_optional_json_arg(const Request& request, std::string_view key);

// For record readers: the member's JSON value, or the refusal for an absent key or a byte body.
Result<const Json*> find_required_arg(const Request& request, std::string_view key);
// The refusal text for a value the reader could not accept.
CoreError refuse_arg(const Request& request, std::string_view key, std::string_view reason);
// A wrong kind's reason is json_text.h's invalid_type_message.
