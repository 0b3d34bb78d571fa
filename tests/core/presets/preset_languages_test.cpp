/*
 * Pins how a preset's language policy becomes one language for the launcher and one for the
 * client. The table test stores a Windows locale, an installer language and a recorded client
 * language, applies a policy and checks both answers. The later tests take the pieces alone:
 * locale codes, policy words and client language names. A locale or recorded name that is not
 * recognised falls back quietly, while an unknown policy word is an error.
 */
#include "core/presets/preset_languages.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

constexpr const char kBadSettings[] = "Манифест содержит некорректные настройки пресета";

using Policy = std::optional<std::string>;

// A field that a case leaves out keeps its default and is still written, so every case stores all
// three settings.
struct Stored {
  const char* windows_locale = "";
  const char* installer_language = "";
  const char* client_language = "";
};

// Traced for the installer case: the stored "ru" beats "force_en", the launcher follows the
// installer, and the client, with no policy of its own, ends at "ru" too, although the system is
// German. With "pt-BR" and the client on auto the answers part: the launcher gets "en", the client
// "pt".
TEST(PresetLanguagePolicy, WeighsThePolicyAgainstTheLocaleTheInstallerAndTheClient) {
  const struct {
    const char* name;
    // Filled by position: installer, launcher, client, fallback.
    Languages policy;
    Stored stored;
    std::string launcher;
    std::string client;
  } kCases[] = {
      {"empty policy, Russian system", Languages{}, {"ru-RU"}, "ru", "ru"},
      {"empty policy, German system", Languages{}, {"de-DE"}, "en", "en"},
      {"client auto, Brazilian", Languages{std::nullopt, std::nullopt, "auto", std::nullopt}, {"pt-BR"}, "en", "pt"},
      {"client auto, simplified Chinese", Languages{std::nullopt, std::nullopt, "auto", std::nullopt}, {"zh-CN"}, "en", "zh"},
      {"client auto, Taiwan", Languages{std::nullopt, std::nullopt, "auto", std::nullopt}, {"zh-TW"}, "en", "en"},
      {"client auto, traditional script", Languages{std::nullopt, std::nullopt, "auto", std::nullopt}, {"zh-Hant-CN"}, "en", "en"},
      {"no locale, fallback ru, launcher auto",
       Languages{std::nullopt, "auto", std::nullopt, "ru"}, {}, "ru", "ru"},
      {"no locale, fallback ru, client auto", Languages{std::nullopt, std::nullopt, "auto", "ru"}, {}, "ru", "ru"},
      {"three-letter language", Languages{std::nullopt, "auto", "auto", std::nullopt}, {"fil-PH"}, "en", "en"},
      {"a locale the policy cannot read takes the fallback",
       Languages{std::nullopt, "auto", "auto", "ru"}, {"r1-RU"}, "ru", "ru"},
      {"the installer's language wins over its forced policy",
       Languages{"force_en", "follow_installer", std::nullopt, std::nullopt}, {"de-DE", "ru"}, "ru", "ru"},
      {"forced installer without a stored language", Languages{"force_ru", std::nullopt, std::nullopt, std::nullopt}, {"de-DE"}, "ru",
       "ru"},
      {"a forced client ignores the recorded client language", Languages{std::nullopt, std::nullopt, "force_ru", std::nullopt},
       {"en-US", "", "english"}, "en", "ru"},
      {"the recorded client language", Languages{}, {"ru-RU", "", "english"}, "ru", "english"},
      {"the recorded client language, client auto", Languages{std::nullopt, std::nullopt, "auto", std::nullopt},
       {"ru-RU", "", "english"}, "ru", "english"},
      {"a recorded name with a capital letter is ignored", Languages{}, {"ru-RU", "", "English"}, "ru",
       "ru"},
      {"a recorded language the client does not know", Languages{}, {"ru-RU", "", "german"}, "ru", "ru"},
      {"forced launcher", Languages{std::nullopt, "force_en", std::nullopt, std::nullopt}, {"ru-RU"}, "en", "ru"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    // A new store for each case, so no setting is left over from the one before.
    Connection db = open_store(folder);
    ASSERT_TRUE(write_setting(db, "preset_windows_locale", c.stored.windows_locale));
    ASSERT_TRUE(write_setting(db, "preset_installer_language", c.stored.installer_language));
    ASSERT_TRUE(write_setting(db, "preset_client_language", c.stored.client_language));
    PresetManifest manifest;
    manifest.lang_policy = c.policy;
    auto languages = apply_preset_language_policy(db, manifest);
    ASSERT_TRUE(languages) << languages.error().message;
    // The outer result tells of an error; the optional inside it is empty when the manifest has no
    // policy to apply.
    ASSERT_TRUE(*languages);
    EXPECT_EQ((*languages)->launcher, c.launcher);
    EXPECT_EQ((*languages)->client, c.client);
  }
}

TEST(PresetLanguagePolicy, WithoutAPolicyReadsNothingAndDecidesNothing) {
  TempFolder folder;
  Connection db = open_store(folder);
  // A store that cannot be read would fail any read.
  ASSERT_TRUE(execute_sql(db, "DROP TABLE settings"));
  auto languages = apply_preset_language_policy(db, PresetManifest{});
  ASSERT_TRUE(languages) << languages.error().message;
  EXPECT_FALSE(*languages);
}

// Each case spoils one word and leaves the others unset, so the refusal can have only one cause.
// Capitals and a trailing blank are not forgiven here, although a locale may be written "RU".
TEST(PresetLanguagePolicy, RefusesValuesOutsideThePolicyWordsExactlyAsWritten) {
  const struct {
    const char* name;
    Languages policy;
  } kCases[] = {
      {"fallback in capitals", Languages{std::nullopt, std::nullopt, std::nullopt, "RU"}},
      {"fallback of another language", Languages{std::nullopt, std::nullopt, std::nullopt, "de"}},
      {"installer in capitals", Languages{"Auto", std::nullopt, std::nullopt, std::nullopt}},
      {"launcher with a blank", Languages{std::nullopt, "force_ru ", std::nullopt, std::nullopt}},
      {"client of another word", Languages{std::nullopt, std::nullopt, "follow", std::nullopt}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    Connection db = open_store(folder);
    PresetManifest manifest;
    manifest.lang_policy = c.policy;
    expect_error(apply_preset_language_policy(db, manifest), kBadSettings);
  }
}

// The part before "-" or "_" decides, in either case of letters. Chinese also depends on the rest:
// "zh-Hans-CN" gives "zh", but "zh-Hant" and the regions TW, HK and MO give "en". "fil" is not cut
// down to two letters; like other languages the client lacks, it gives "en".
TEST(NormalizeLocaleCode, MapsThePrimarySubtagToTheClientsLanguages) {
  const struct {
    const char* locale;
    const char* code;
  } kCases[] = {
      {"ru-RU", "ru"}, {"RU", "ru"},         {"pl_PL", "pl"},      {"pt-BR", "pt"},
      {"pt-PT", "pt"}, {"zh-CN", "zh"},      {"zh-Hans-CN", "zh"}, {"zh_TW", "en"},
      {"zh-HK", "en"}, {"ZH-MO", "en"},      {"zh-Hant", "en"},    {"de-DE", "en"},
      {"fil-PH", "en"}, {"", "en"},          {"r", "en"},          {"ru-", "ru"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(normalize_locale_code(c.locale), c.code);
  }
}

TEST(ResolveLanguagePolicy, TakesTheFourWordsAndNothingElse) {
  // "a" and "f" are not languages, so the answer shows which argument came back: "a" for auto, "f"
  // when there is no policy or it follows the installer.
  EXPECT_EQ(*resolve_language_policy(std::nullopt, "a", "f"), "f");
  EXPECT_EQ(*resolve_language_policy("follow_installer", "a", "f"), "f");
  EXPECT_EQ(*resolve_language_policy("auto", "a", "f"), "a");
  EXPECT_EQ(*resolve_language_policy("force_ru", "a", "f"), "ru");
  EXPECT_EQ(*resolve_language_policy("force_en", "a", "f"), "en");
  expect_error(resolve_language_policy("FORCE_EN", "a", "f"), kBadSettings);
  // Only std::nullopt means "no policy"; a text that is present must be one of the four words.
  expect_error(resolve_language_policy("", "a", "f"), kBadSettings);
}

// The table test relies on the same strictness: a recorded "English" or "german" is passed over
// there and the system's locale decides instead.
TEST(SteamLanguageName, AcceptsTheTenNamesByteForByte) {
  for (const char* name : {"steam", "russian", "english", "spanish", "italian", "turkish",
                           "schinese", "ukrainian", "brazilian", "portuguese"}) {
    EXPECT_EQ(steam_language_name(name), name);
  }
  for (const char* name : {"Russian", "german", " english", ""}) {
    EXPECT_EQ(steam_language_name(name), std::nullopt) << name;
  }
}

}  // namespace
