/*
 * Exercises the JSON reader and the record lookup that works on its result. parse_json_text yields
 * a value and a list of repeated members, and find_record_members takes both. What the lookup
 * returns then feeds missing_member_message and member_pointer, which speak of names for an object
 * and of positions for an array.
 */
#include "base/json_text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// `depth` containers of the one kind around `innermost`.
std::string nested(const char* open, const char* close, int depth, const char* innermost) {
  // With "[", "]", depth 2 and an empty `innermost` this gives "[[]]". An `innermost` that is
  // itself a container adds one more level.
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += innermost;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

}  // namespace

TEST(JsonText, AcceptsOneValueWithJsonWhiteSpaceOnly) {
  const struct {
    const char* name;
    // A std::string and not a C string, because a NUL byte would end the latter; the cases with a
    // NUL pass their length for the same reason.
    std::string text;
    bool accepted;
  } kCases[] = {
      {"white space around", " \t\r\n{\"a\":1}\r\n\t ", true},
      {"scalar", "7", true},
      {"text after the value", "{\"a\":1} x", false},
      {"second value", "{} {}", false},
      {"byte order mark", "\xEF\xBB\xBF{}", false},
      {"text after a NUL byte", std::string("{}\0x", 4), false},
      {"NUL byte inside a string", std::string("\"\0\"", 3), false},
      {"form feed is no JSON white space", "\f{}", false},
      {"comment", "{} // c", false},
      {"trailing comma", "[1,]", false},
      {"invalid UTF-8 in a string", "\"a\xFF\"", false},
      {"lone surrogate escape", "\"\\ud800\"", false},
      {"empty", "", false},
      {"64 levels", nested("[", "]", 64, ""), true},
      {"65 levels", nested("[", "]", 65, ""), false},
      {"64 levels of objects", nested("{\"a\":", "}", 64, "0"), true},
      {"a 65th level inside 64 objects", nested("{\"a\":", "}", 64, "[]"), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Objects and arrays count towards one depth limit: 64 objects around `0` pass, while 64
    // objects around `[]` make 65 levels and are refused.
    EXPECT_EQ(parse_json_text(c.text).has_value(), c.accepted);
  }
}

TEST(JsonText, KeepsMemberOrderAndTheLastOfRepeatedMembers) {
  const auto parsed = parse_json_text(R"({"z":1,"a":2,"z":3,"m":{"k":[4]}})");
  ASSERT_TRUE(parsed);
  // The repeated `z` stays in its first place but takes its last value, 3.
  EXPECT_EQ(parsed->value.dump(), R"({"z":3,"a":2,"m":{"k":[4]}})");
}

TEST(JsonText, NamesEachRepeatedMemberByItsObjectsPointer) {
  const auto parsed = parse_json_text(
      R"({"a":1,"a":2,"o":{"b":1,"b":2,"c":1},"l":[{"k":1,"k":2},{"k":1}],)"
      R"("s/t~":{"x":0,"x":0},"dup":{"once":1},"dup":{"y":1,"y":1}})");
  ASSERT_TRUE(parsed);
  // Each pair is the pointer of the enclosing object, empty for the root, and the repeated name.
  // Pointers write `~` as `~0` and `/` as `~1`, so `s/t~` becomes `/s~1t~0`. The `y` under `/dup`
  // comes from the second `dup`, the one whose value is kept.
  const DuplicateMembers expected = {
      {"", "a"}, {"", "dup"}, {"/o", "b"}, {"/l/0", "k"}, {"/s~1t~0", "x"}, {"/dup", "y"}};
  EXPECT_EQ(parsed->duplicate_members, expected);
}

TEST(JsonText, FindsRecordMembersByNameOrPosition) {
  constexpr std::array<std::string_view, 2> kNames = {"key", "command"};
  const struct {
    const char* name;
    const char* json;
    const char* error;  // nullptr: read
    const char* key;    // the value found for "key", or nullptr when not given
  } kCases[] = {
      {"object", R"({"command":"c","x":[],"key":"k"})", nullptr, "\"k\""},
      {"absent member", R"({"command":"c"})", nullptr, nullptr},
      {"member twice", R"({"key":"a","key":"b"})", "duplicate field `key`", nullptr},
      {"other member twice is no concern", R"({"x":1,"x":2,"key":"k"})", nullptr, "\"k\""},
      {"case differs: another member", R"({"Key":"k"})", nullptr, nullptr},
      {"array by position", R"(["k","c"])", nullptr, "\"k\""},
      {"short array", R"([])", nullptr, nullptr},
      {"long array", R"(["k","c","x"])", "invalid length 3, expected struct KeyBind with 2 elements",
       nullptr},
      {"neither", R"("k")", "invalid type: expected struct KeyBind, found a string", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_json_text(c.json);
    ASSERT_TRUE(parsed);
    // The parsed value keeps one member per name, so a repeat can only be noticed through the
    // duplicate list. The empty pointer says that the record is the root.
    const auto members =
        find_record_members(parsed->value, kNames, "struct KeyBind", parsed->duplicate_members, "");
    if (c.error) {
      ASSERT_FALSE(members);
      EXPECT_EQ(members.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(members) << members.error().message;
    if (c.key) {
      // Index 0 is `key` because kNames lists it first, wherever it stands in the JSON. The
      // assertion has to stop the test here, since the next line dereferences the pointer.
      ASSERT_NE(members->values[0], nullptr);
      EXPECT_EQ(members->values[0]->dump(), c.key);
    } else {
      EXPECT_EQ(members->values[0], nullptr);
    }
  }
}

TEST(JsonText, MissingMemberTextsAndPointersFollowTheForm) {
  constexpr std::array<std::string_view, 2> kNames = {"key", "command"};
  const auto object = parse_json_text(R"({"key":"k"})");
  const auto array = parse_json_text(R"(["k"])");
  ASSERT_TRUE(object && array);
  const auto by_name = find_record_members(object->value, kNames, "struct KeyBind", {}, "/b/0");
  const auto by_position = find_record_members(array->value, kNames, "struct KeyBind", {}, "/b/0");
  ASSERT_TRUE(by_name && by_position);
  EXPECT_EQ(missing_member_message(*by_name, 1), "missing field `command`");
  // An array has no names to report, so a missing position is told by the array's length.
  EXPECT_EQ(missing_member_message(*by_position, 1),
            "invalid length 1, expected struct KeyBind with 2 elements");
  // The record's own pointer, `/b/0`, is the prefix for both forms.
  EXPECT_EQ(member_pointer(*by_name, 1), "/b/0/command");
  EXPECT_EQ(member_pointer(*by_position, 1), "/b/0/1");
}
