/*
 * Tables of inputs fix the behaviour of four colour functions, which differ in how they treat bad
 * input. is_css_color only answers yes or no and looks at the form of the text, not its meaning,
 * so "rgb( )" passes while "rgb()" does not. The other three return a colour for the bad input
 * shown here as well, by falling back to a fixed one.
 */
#include "core/formats/colors.h"

#include <gtest/gtest.h>

#include <string>

TEST(Colors, CssHexFormsAndColorFunctions) {
  // Four bytes of "rgb(", 59 digits and the bracket make 64, the longest function accepted here;
  // one more digit makes 65, which is refused.
  const std::string function_of_64 = "rgb(" + std::string(59, '1') + ")";
  const std::string function_of_65 = "rgb(" + std::string(60, '1') + ")";
  ASSERT_EQ(function_of_64.size(), 64u);
  const struct {
    const char* name;
    std::string text;
    bool color;
  } kCases[] = {
      {"three digits (4 bytes)", "#abc", true},
      {"four digits", "#AbC9", true},
      {"six digits", "#f4c430", true},
      {"eight digits", "#F4C430ff", true},
      {"two digits", "#ab", false},
      {"five digits", "#abcde", false},
      {"seven digits", "#abcdef0", false},
      {"nine digits", "#abcdef012", false},
      {"number sign alone", "#", false},
      {"non-hex digit", "#abg", false},
      {"blank around", " #abc", false},
      {"rgb", "rgb(255, 0, 0)", true},
      {"rgba", "rgba(255,0,0,.5)", true},
      {"hsl", "hsl(120 100% 50%)", true},
      {"hsla with slash", "hsla(120, 100%, 50% / 0.5)", true},
      {"oklch with signs", "oklch(70% +0.1 -20)", true},
      {"function of 64 bytes", function_of_64, true},
      {"function of 65 bytes", function_of_65, false},
      {"empty brackets", "rgb()", false},
      {"blank inside only", "rgb( )", true},
      {"capital prefix", "RGB(1,2,3)", false},
      {"unknown function", "lab(50 0 0)", false},
      {"no closing bracket", "rgb(1,2,3", false},
      {"text after bracket", "rgb(1,2,3) ", false},
      {"letters inside", "rgb(1e2,0,0)", false},
      {"degrees unit", "hsl(120deg 50% 50%)", false},
      {"tab inside", "rgb(1,\t2,3)", false},
      {"nested function", "rgb(calc(1),2,3)", false},
      {"colour name", "red", false},
      {"empty", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_css_color(c.text), c.color) << c.text;
  }
}

// Blanks around the colour are dropped and letters lowered, but only the six-digit form counts:
// "#abc", a valid CSS colour above, gives the fallback. Both functions share that fallback, since
// d8, de and d3 are 216, 222 and 211.
TEST(Colors, HexOptionAndItsThreeNumbers) {
  const struct {
    const char* given;
    const char* color;
    const char* rgb;
  } kColors[] = {
      {"#32fa32", "#32fa32", "50 250 50"},
      {" #ABCDEF\t", "#abcdef", "171 205 239"},
      {"#000000", "#000000", "0 0 0"},
      {"#abc", "#d8ded3", "216 222 211"},
      {"red", "#d8ded3", "216 222 211"},
      {"32fa32", "#d8ded3", "216 222 211"},
      {"#32fa3g", "#d8ded3", "216 222 211"},
      {"#32fa32 0", "#d8ded3", "216 222 211"},
  };
  for (const auto& c : kColors) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(normalize_hex_color(c.given), c.color);
    EXPECT_EQ(hex_color_to_rgb(c.given), c.rgb);
  }
}

TEST(Colors, HexFromThreeNumbers) {
  const std::pair<const char*, const char*> kCases[] = {
      {"255 176 0", "#ffb000"},
      {"300 1 2 3", "#010203"},
      {"1 2", "#ffb000"},
      {"", "#ffb000"},
      {"\t+10\u3000 x 007  255 9", "#0a07ff"},
      {"-1 + 1 2 3", "#010203"},
      {"256 1e1 0x1 4 5 6", "#040506"},
      {"1,2,3", "#ffb000"},
  };
  for (const auto& [text, color] : kCases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(rgb_text_to_hex_color(text), color);
  }
}
