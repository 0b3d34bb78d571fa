/*
 * Checks padded Base64: one byte ends in two `=`, two bytes in one, three in none.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(EncodeBase64, PadsToFourCharacters) {
  const struct {
    std::string bytes, text;
  } kCases[] = {
      {"", ""}, {"abc", "YWJj"}, {"a", "YQ=="}, {"ab", "YWI="}, {"\xff\xfe\x3e", "//4+"}};
  for (const auto& c : kCases) EXPECT_EQ(encode_base64(c.bytes), c.text) << c.text;
}

}  // namespace
