/*
 * Runs one table of texts through validate_nickname and validate_cfg_value, each of which returns
 * the accepted text or an error whose message is compared in full. The nickname is trimmed before
 * it is measured and comes back trimmed; the value is measured and returned as it stands. That is
 * why a single row can be accepted by one rule and refused by the other.
 */
#include "client_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

const std::string kBadNickname =
    "Ник может содержать до 32 символов без кавычек, слэша и точки с запятой";
const std::string kBadCfgValue =
    "Значение может содержать до 32 символов без кавычек и точки с запятой";

// Counts pieces, not bytes: 32 times `ж` is 64 bytes but still 32 characters, which is what the
// limit goes by.
std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Accepted with `accepted` as the answer, or refused with `error`.
void expect_answer(const Result<std::string>& answer, const std::optional<std::string>& accepted,
                   const std::string& error) {
  if (accepted) {
    // A failed assertion leaves only this helper, so the caller still goes on to its next check.
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, *accepted);
  } else {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, error);
  }
}

}  // namespace

// Each text goes through both rules; they share the character rule and differ in trimming.
TEST(CfgTextRules, NicknameAndCfgValueTable) {
  const struct {
    const char* name;
    std::string text;
    const char* nickname;  // nullptr: refused
    // Three spaces make a valid value, but trimming leaves a nickname with nothing. A space and 32
    // letters are 33 characters as a value and 32 as a nickname.
    bool cfg_value_accepted;
  } kCases[] = {
      {"plain", "Player", "Player", true},
      {"forward slash allowed", "a/b", "a/b", true},
      {"32 ASCII characters", repeated("a", 32), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true},
      {"33 ASCII characters", repeated("a", 33), nullptr, false},
      {"32 two-byte characters", repeated("ж", 32), "жжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжж", true},
      {"33 two-byte characters", repeated("ж", 33), nullptr, false},
      {"32 four-byte characters", repeated("😀", 32),
       "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀", true},
      {"blanks around: trimmed nickname, value kept", "  Player\u3000", "Player", true},
      {"33 characters, 32 after trimming", " " + repeated("a", 32),
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"empty", "", nullptr, false},
      {"blanks only: no nickname, but a value", "   ", nullptr, true},
      {"white space with a tab", " \t\u2003", nullptr, false},
      {"double quote", "a\"b", nullptr, false},
      {"semicolon", "a;b", nullptr, false},
      {"back-slash", "a\\b", nullptr, false},
      {"NUL", std::string("a\0b", 3), nullptr, false},
      {"tab inside", "a\tb", nullptr, false},
      {"escape", "a\x1b" "b", nullptr, false},
      {"DEL", "a\x7f" "b", nullptr, false},
      {"C1 control U+0080", "a\u0080b", nullptr, false},
      {"C1 control U+009F", "a\u009fb", nullptr, false},
      {"U+00A0 inside is no control", "a\u00a0b", "a\u00a0b", true},
      {"invalid UTF-8", "a\xff" "b", nullptr, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A null `nickname` turns into nullopt, which expect_answer takes as a refusal.
    expect_answer(validate_nickname(c.text),
                  c.nickname ? std::optional<std::string>(c.nickname) : std::nullopt, kBadNickname);
    expect_answer(validate_cfg_value(c.text),
                  c.cfg_value_accepted ? std::optional<std::string>(c.text) : std::nullopt,
                  kBadCfgValue);
  }
}
