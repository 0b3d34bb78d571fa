/*
 * Checks how the bridge reads a request's arguments, using one command `cmd` and one key `k`
 * throughout. JSON text is parsed into a request, a reader runs on it, and its value or refusal is
 * compared as text. Wrapping the readers into one function type lets a single table hold readers
 * of different value types. The record readers are called directly, and the last tests cover the
 * parser's limits and the channel that carries one answer.
 */
#include "app/bridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/record_args.h"

namespace {

// A request of the command "cmd" carrying `json` as its arguments; a byte body without it.
Request request_of(std::optional<std::string_view> json) {
  // Left empty, this stands for a byte body, which the readers refuse with a text other than the
  // one for a missing key.
  std::optional<Arguments> arguments;
  if (json) {
    auto parsed = parse_arguments(*json);
    EXPECT_TRUE(parsed) << *json;
    if (parsed) arguments = std::move(*parsed);
  }
  // The channel drops what it is sent: the readers return their result, so these tests need no
  // delivery.
  return Request{"cmd", std::move(arguments), "main",
                 std::make_shared<AnswerChannel>([](Answer) {})};
}

// The "error: " in front is the one outcome() puts before a refusal, so both sides of a comparison
// have the same form.
std::string refusal(std::string_view reason) {
  return "error: invalid args `k` for command `cmd`: " + std::string(reason);
}

const std::string kMissing = refusal("command cmd missing required key k");

Json as_json(const std::string& value) { return value; }
Json as_json(bool value) { return value; }
// Signed and unsigned stay apart so that both ends of the ranges print exactly:
// 18446744073709551615 passed through the signed overload would come out as -1.
Json as_json(std::uint64_t value) { return value; }
Json as_json(std::int64_t value) { return value; }
Json as_json(const Json& value) { return value; }
template <class T>
Json as_json(const std::vector<T>& values) {
  // Starting from an array makes an empty list print as [] rather than null.
  Json list = Json::array();
  for (const T& value : values) list.push_back(value);
  return list;
}
template <class T>
Json as_json(const std::optional<T>& value) {
  // An absent value and a JSON null both print as null, so the tables below do not tell them
  // apart.
  return value ? as_json(*value) : Json(nullptr);
}

// A reader's answer as text: its value as JSON, or "error: " and the refusal.
template <class T>
std::string outcome(const Result<T>& result) {
  if (!result) return "error: " + result.error().message;
  return as_json(*result).dump();
}

using Reader = std::function<std::string(const Request&)>;

// Fixes the key to "k" and hides the reader's result type behind text. The reader is copied into
// the lambda, so the Reader can outlive this call.
template <class Read>
Reader reader(Read read) {
  return [read](const Request& request) { return outcome(read(request, "k")); };
}

const Reader kText = reader(read_text_arg);
const Reader kOptionalText = reader(read_optional_text_arg);
const Reader kFlag = reader(read_flag_arg);
const Reader kUnsigned = reader(read_unsigned_arg);
const Reader kSigned = reader(read_signed_arg);
const Reader kTextList = reader(read_text_list_arg);
const Reader kByteList = reader(read_byte_list_arg);
const Reader kOptionalJson = reader(read_optional_json_arg);

}  // namespace

// The expected value is JSON text, so a string carries its quotes. The rows pin the edges: a
// repeated key counts by its last value even if the first is of another kind, 1.0 is refused as an
// unsigned number although it is whole, -0 reads as 0, and 9223372036854775808 is one more than a
// signed 64-bit integer holds. For lists, one bad element refuses the whole list.
TEST(ArgumentReaders, TakeTheirKindAndRefuseEverythingElseWithTheBridgesText) {
  const struct {
    const char* name;
    // A reference is enough, since the readers are constants of this file and outlive the table.
    const Reader& read;
    std::string json;
    std::string outcome;
  } kCases[] = {
      {"text", kText, R"({"k":"a"})", R"("a")"},
      {"text given twice: the last counts", kText, R"({"k":1,"k":"b"})", R"("b")"},
      {"text missing", kText, R"({"j":"a"})", kMissing},
      {"text in arguments that are no object", kText, R"(["a"])", kMissing},
      {"text of null", kText, R"({"k":null})",
       refusal("invalid type: expected a string, found null")},
      {"optional text absent", kOptionalText, "{}", "null"},
      {"optional text null", kOptionalText, R"({"k":null})", "null"},
      {"optional text", kOptionalText, R"({"k":""})", R"("")"},
      {"optional text of a number", kOptionalText, R"({"k":1})",
       refusal("invalid type: expected a string, found the integer 1")},
      {"flag", kFlag, R"({"k":false})", "false"},
      {"flag of a string", kFlag, R"({"k":"true"})",
       refusal("invalid type: expected a flag, found a string")},
      {"flag missing", kFlag, "{}", kMissing},
      {"unsigned, largest", kUnsigned, R"({"k":18446744073709551615})", "18446744073709551615"},
      {"unsigned, minus zero", kUnsigned, R"({"k":-0})", "0"},
      {"unsigned, negative", kUnsigned, R"({"k":-1})",
       refusal("invalid value: -1, expected a non-negative integer")},
      {"unsigned, fraction", kUnsigned, R"({"k":1.0})",
       refusal("invalid type: expected a non-negative integer, found the number 1.0")},
      {"signed, smallest", kSigned, R"({"k":-9223372036854775808})", "-9223372036854775808"},
      {"signed, largest", kSigned, R"({"k":9223372036854775807})", "9223372036854775807"},
      {"signed, one past the largest", kSigned, R"({"k":9223372036854775808})",
       refusal("invalid value: 9223372036854775808, expected a signed 64-bit integer")},
      {"signed of a string", kSigned, R"({"k":"1"})",
       refusal("invalid type: expected an integer, found a string")},
      {"text list", kTextList, R"({"k":["a",""]})", R"(["a",""])"},
      {"text list, empty", kTextList, R"({"k":[]})", "[]"},
      {"text list holding a number", kTextList, R"({"k":["a",2]})",
       refusal("invalid type: expected a string, found the integer 2")},
      {"text list of a text", kTextList, R"({"k":"a"})",
       refusal("invalid type: expected a list of strings, found a string")},
      {"byte list, both ends", kByteList, R"({"k":[0,255]})", "[0,255]"},
      {"byte list over a byte", kByteList, R"({"k":[1,256]})",
       refusal("invalid value: 256, expected a byte from 0 to 255")},
      {"byte list below zero", kByteList, R"({"k":[-1]})",
       refusal("invalid value: -1, expected a byte from 0 to 255")},
      {"byte list holding a fraction", kByteList, R"({"k":[1.5]})",
       refusal("invalid type: expected a byte, found the number 1.5")},
      {"byte list of an object", kByteList, R"({"k":{}})",
       refusal("invalid type: expected a list of bytes, found an object")},
      {"optional JSON, any value", kOptionalJson, R"({"k":{"b":[1,"two"],"a":null}})",
       R"({"b":[1,"two"],"a":null})"},
      {"optional JSON absent", kOptionalJson, "{}", "null"},
  };
  for (const auto& c : kCases) {
    // Names the row in a failure's output; without it the shared line below would not tell which
    // case broke.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read(request_of(c.json)), c.outcome);
  }
}

// A byte body is not the same as an absent key: the optional readers answer null for {} but must
// refuse here.
TEST(ArgumentReaders, EveryReaderRefusesAByteBody) {
  const std::string bytes =
      refusal("command cmd expected a value for key k but the IPC call used a bytes payload");
  // Pointers, because a braced list cannot hold references and copying the readers is needless.
  for (const Reader* read : {&kText, &kOptionalText, &kFlag, &kUnsigned, &kSigned, &kTextList,
                             &kByteList, &kOptionalJson}) {
    EXPECT_EQ((*read)(request_of(std::nullopt)), bytes);
  }
}

// Both accepted forms must give the same nine values. The refused rows each spoil one thing, so
// the reason can be compared exactly.
TEST(PreferencesRecord, EveryMemberOnceWithItsKindOrTheNineValuesInOrder) {
  // The eight text members without braces or the consent, so that each row can add the consent,
  // leave it out, repeat a member or give it the wrong kind.
  const std::string members =
      R"("gamePath":"/g","master":"m:1","origin":"o","nickname":"n","theme":"dark",)"
      R"("corners":"round","accent":"#fff","locale":"en")";
  const struct {
    const char* name;
    std::string json;
    std::string error;  // empty: read
  } kCases[] = {
      {"object", "{\"k\":{" + members + R"(,"telemetryConsent":true,"extra":1}})", ""},
      {"nine values", R"({"k":["/g","m:1","o","n","dark","round","#fff","en",true]})", ""},
      {"member missing", "{\"k\":{" + members + "}}", "missing field `telemetryConsent`"},
      {"member twice", "{\"k\":{" + members + R"(,"telemetryConsent":true,"theme":"dark"}})",
       "duplicate field `theme`"},
      {"text member of another kind", R"({"k":["/g","m:1","o",7,"dark","round","#fff","en",true]})",
       "invalid type: expected a string, found the integer 7"},
      {"consent of another kind", "{\"k\":{" + members + R"(,"telemetryConsent":"yes"}})",
       "invalid type: expected a flag, found a string"},
      {"eight values", R"({"k":["/g","m:1","o","n","dark","round","#fff","en"]})",
       "invalid length 8, expected struct Preferences with 9 elements"},
      {"no record", R"({"k":"x"})", "invalid type: expected struct Preferences, found a string"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto read = read_preferences_record(request_of(c.json), "k");
    if (!c.error.empty()) {
      // An ASSERT leaves the whole test, not just the row: reading the error of a record that was
      // accepted would make no sense.
      ASSERT_FALSE(read);
      EXPECT_EQ("error: " + read.error().message, refusal(c.error));
      continue;
    }
    ASSERT_TRUE(read) << read.error().message;
    const Preferences& p = *read;
    // The eight texts all differ, so two members swapped in the reader's table would show up here.
    EXPECT_EQ((std::vector<std::string>{p.game_path, p.master, p.origin, p.nickname, p.theme,
                                        p.corners, p.accent, p.locale}),
              (std::vector<std::string>{"/g", "m:1", "o", "n", "dark", "round", "#fff", "en"}));
    EXPECT_TRUE(p.telemetry_consent);
  }
  // Kept out of the table, whose JSON column has no way to say that there are no JSON arguments.
  EXPECT_EQ(outcome(read_preferences_record(request_of(std::nullopt), "k")),
            refusal("command cmd expected a value for key k but the IPC call used a bytes payload"));
}

TEST(ClientOptionsRecord, TheOptionsOwnTextBecomesTheReason) {
  const struct {
    const char* name;
    std::string json;
    std::string error;
  } kCases[] = {
      {"missing", "{}", "command cmd missing required key k"},
      {"no record", R"({"k":true})", "invalid type: expected struct ClientOptions, found a flag"},
      // A duplicate is seen where it stands, inside the record.
      {"member twice", R"({"k":{"binds":[],"binds":[]}})", "duplicate field `binds`"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto read = read_client_options_record(request_of(c.json), "k");
    // The error is read next, so a record that was accepted must stop the test here.
    ASSERT_FALSE(read);
    EXPECT_EQ("error: " + read.error().message, refusal(c.error));
  }
}

// Sixty-four levels are the deepest accepted, and a second value after the first refuses the text
// instead of being ignored.
TEST(ParseArguments, BoundedDepthAndOneValue) {
  // nested(2) gives [[]]: the depth is the number of opening brackets.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const struct {
    const char* name;
    std::string text;
    bool parsed;
  } kCases[] = {
      {"64 levels", nested(64), true},
      {"65 levels", nested(65), false},
      {"two values", "{} {}", false},
      {"not JSON", "{\"k\":", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_arguments(c.text);
    EXPECT_EQ(static_cast<bool>(parsed), c.parsed);
    if (!parsed) {
      // Too deep, followed by more text or cut short: the caller gets the same message for each.
      EXPECT_EQ(parsed.error().message, "invalid JSON in the IPC call");
    }
  }
}

TEST(AnswerChannel, DeliversOnlyTheFirstAnswer) {
  std::vector<std::string> delivered;
  // `delivered` is captured by reference and declared before the channel, so it is destroyed after
  // it.
  AnswerChannel channel([&](Answer answer) { delivered.push_back(answer.text); });
  EXPECT_FALSE(channel.is_answered());
  channel.send(Answer{Answer::Kind::Value, "1"});
  // A late answer is dropped without a failure, even when it is of another kind than the first.
  channel.send(Answer{Answer::Kind::Error, "late"});
  EXPECT_TRUE(channel.is_answered());
  EXPECT_EQ(delivered, std::vector<std::string>{"1"});
}
