/*
 * Checks that save_launcher_locale stores "ru" or "en" exactly as given and refuses other texts
 * without touching the stored setting. Each test opens its own database in a temporary folder and
 * compares the error messages word for word.
 */
#include "releases.h"

#include <gtest/gtest.h>

#include <string>

#include "temp_folder.h"

TEST(SaveLauncherLocale, StoresOnlyTheTwoLanguagesAsWritten) {
  const struct {
    const char* name;
    std::string locale;
    std::string error;
  } kCases[] = {
      {"Russian", "ru", ""},
      {"English", "en", ""},
      {"capitals", "RU", "Язык лаунчера не поддерживается"},
      {"region tag", "ru-RU", "Язык лаунчера не поддерживается"},
      {"trailing blank", "en ", "Язык лаунчера не поддерживается"},
      {"other language", "de", "Язык лаунчера не поддерживается"},
      {"empty", "", "Язык лаунчера не поддерживается"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    auto db = open_database(folder.path() / "launcher.db", JobMarking::Leave);
    ASSERT_TRUE(db) << db.error().message;
    // Written past the language check, as a value that is no language, so that a refused save can
    // be seen to have left it alone.
    ASSERT_TRUE(write_setting(*db, "locale", "before"));

    const auto saved = save_launcher_locale(*db, c.locale);
    // Read before the outcome is looked at, because both branches compare it.
    const auto stored = read_setting(*db, "locale");
    ASSERT_TRUE(stored);
    if (c.error.empty()) {
      ASSERT_TRUE(saved) << saved.error().message;
      EXPECT_EQ(*stored, c.locale);
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().message, c.error);
      EXPECT_EQ(*stored, "before");
    }
  }
}

TEST(SaveLauncherLocale, StoreFailurePassesItsSentenceThrough) {
  TempFolder folder;
  auto db = open_database(folder.path() / "launcher.db", JobMarking::Leave);
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE(execute_sql(*db, "DROP TABLE settings"));
  // "ru" passes the language check, so the error can only come from the failed write.
  const auto saved = save_launcher_locale(*db, "ru");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "Не удалось сохранить настройку");
}
