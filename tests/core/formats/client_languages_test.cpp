/*
 * Tables of expected answers for turning language codes and client language names into each other.
 * Each row of the first table goes through three lookups that differ in what they accept and what
 * they fall back to; the other tests cover the way back to codes and the names an installer may
 * leave.
 */
#include "core/formats/client_languages.h"

#include <gtest/gtest.h>

#include <string>

TEST(ClientLanguages, NamesForCodesAndNames) {
  // Two lookups take codes and full names, and fall back to english or russian. The launch lookup
  // takes fewer: "en" gives english, but "english" gives russian. Letter case counts, so "RU" is
  // unknown to all three.
  const struct {
    const char* given;
    const char* name;
    const char* name_or_russian;
    const char* launch;
  } kCases[] = {
      {"ru", "russian", "russian", "russian"},
      {"russian", "russian", "russian", "russian"},
      {"en", "english", "english", "english"},
      {"english", "english", "english", "russian"},
      {"uk", "ukrainian", "ukrainian", "russian"},
      {"es", "spanish", "spanish", "russian"},
      {"pt", "portuguese", "portuguese", "portuguese"},
      {"pt-br", "brazilian", "brazilian", "russian"},
      {"brazilian", "brazilian", "brazilian", "russian"},
      {"it", "italian", "italian", "russian"},
      {"tr", "turkish", "turkish", "russian"},
      {"pl", "polish", "polish", "polish"},
      {"zh", "schinese", "schinese", "schinese"},
      {"schinese", "schinese", "schinese", "russian"},
      {"steam", "steam", "steam", "russian"},
      {"RU", "english", "russian", "russian"},
      {"pt-BR", "english", "russian", "russian"},
      {"client", "english", "russian", "russian"},
      {"", "english", "russian", "russian"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(client_language_name(c.given), c.name);
    EXPECT_EQ(client_language_name_or_russian(c.given), c.name_or_russian);
    EXPECT_EQ(launch_language_name(c.given), c.launch);
  }
}

TEST(ClientLanguages, CodesOfLaunchNames) {
  // Five names have a code of their own. Anything else gives "ru", including "English" with a
  // capital and a code passed as a name.
  const std::pair<const char*, const char*> kCases[] = {
      {"polish", "pl"},  {"english", "en"}, {"schinese", "zh"}, {"portuguese", "pt"},
      {"russian", "ru"}, {"ukrainian", "ru"}, {"brazilian", "ru"}, {"English", "ru"},
      {"en", "ru"},      {"", "ru"},
  };
  for (const auto& [name, code] : kCases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(launch_language_code(name), code);
  }
}

TEST(ClientLanguages, NamesAnInstallerMayLeave) {
  for (const char* name : {"steam", "russian", "english", "ukrainian", "spanish", "portuguese",
                           "brazilian", "italian", "turkish", "schinese"}) {
    EXPECT_TRUE(is_installer_language_name(name)) << name;
  }
  // Polish is refused although it is a launch name, and so are codes and names in another letter
  // case.
  for (const char* name : {"polish", "ru", "en", "pt-br", "Russian", ""}) {
    EXPECT_FALSE(is_installer_language_name(name)) << name;
  }
}
