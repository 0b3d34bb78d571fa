/*
 * Two tables fix the syntax of a preset code and how a code is read from the name of the
 * executable; a name whose code part breaks the syntax gives no code.
 */
#include "core/formats/preset_code.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

TEST(PresetCodes, SyntaxAndTheCodeInTheExecutableName) {
  const struct {
    std::string code;
    bool valid;
  } kCodes[] = {
      {"classic", true},
      {"classic-plus-2", true},
      {"2025", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"-classic", false},
      {"classic-", false},
      {"classic--plus", false},
      {"Classic", false},
      {"classic_plus", false},
      {"classic.plus", false},
      {"classic plus", false},
      {"классика", false},
  };
  // A code has 1 to 64 lower-case Latin letters, digits and hyphens, where a hyphen stands only
  // between two other characters.
  for (const auto& c : kCodes) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(is_valid_preset_code(c.code), c.valid);
  }

  const struct {
    std::optional<std::string> name;
    std::optional<std::string> code;
  } kNames[] = {
      {"orvanix-arena.exe", "arena"},        {"Orvanix-arena-2.exe", "arena-2"},
      {"orvanix_arena.exe", "arena"},        {std::nullopt, std::nullopt},
      {"ORVANIX-arena.exe", std::nullopt},   {"Orvanix_arena.exe", std::nullopt},
      {"orvanix-arena.EXE", std::nullopt},   {"orvanix-Arena.exe", std::nullopt},
      {"orvanix-.exe", std::nullopt},        {"orvanix-arena-.exe", std::nullopt},
      {"orvanix_arena_2.exe", std::nullopt}, {"orvanix-arena", std::nullopt},
      {"orvanix.exe", std::nullopt},         {"dir/orvanix-arena.exe", std::nullopt},
      {"c:orvanix-arena.exe", std::nullopt}, {"orvanix-ar\\ena.exe", std::nullopt},
  };
  // The capital O is accepted before a hyphen but not before an underscore. The underscore only
  // separates the prefix: "orvanix_arena_2.exe" leaves "arena_2", which is no valid code. The
  // extension must be in lower case, and a path in place of a bare name gives nothing.
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.name.value_or("no name"));
    EXPECT_EQ(preset_code_from_exe_name(c.name), c.code);
  }
}
