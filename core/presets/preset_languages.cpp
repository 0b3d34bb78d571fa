/*
 * Turns a manifest's lang_policy into one language for the launcher and one for the client. The
 * values build on each other: the locale gives what "auto" means, the installer's language is
 * settled next, and it is then what "follow_installer" means for the other two. Stored settings
 * correct the policy's guesses: the installer's language replaces the policy's result, and the
 * client's does so unless the policy forces one. The first error ends the run.
 */
#include "core/presets/preset_languages.h"

#include <algorithm>
#include <array>

#include "core/presets/preset_common.h"

namespace {

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lowered;
}

std::string_view primary_subtag(std::string_view locale) {
  return locale.substr(0, locale.find_first_of("_-"));
}

bool is_ascii_letters(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// What the policy's "auto" means for the launcher and for the client: a locale the policy
// cannot read gives way to the fallback for both.
struct LocaleLanguages {
  std::string language;
  std::string code;
};

// The launcher gets "ru" or "en" from a readable locale, the client the finer code: "ru_RU" gives
// ru and ru, "pl-PL" gives en and pl, "de" gives en and en. A primary subtag of one letter, as in
// "C", is unreadable, so the fallback serves both, or "en" without one.
LocaleLanguages locale_languages(const std::optional<std::string>& locale,
                                 const std::optional<std::string>& fallback) {
  if (locale) {
    const std::string_view primary = primary_subtag(*locale);
    if ((primary.size() == 2 || primary.size() == 3) && is_ascii_letters(primary)) {
      const bool russian = primary.size() == 2 && lower_ascii(primary) == "ru";
      return {russian ? "ru" : "en", normalize_locale_code(*locale)};
    }
  }
  const std::string language = fallback.value_or("en");
  return {language, language};
}

// An empty optional equals no text, so an absent policy is not forced.
bool is_forced(const std::optional<std::string>& value) {
  return value == "force_ru" || value == "force_en";
}

}  // namespace

Result<std::string> resolve_language_policy(const std::optional<std::string>& value,
                                            std::string_view auto_value,
                                            std::string_view follow_value) {
  if (!value || *value == "follow_installer") return std::string(follow_value);
  if (*value == "auto") return std::string(auto_value);
  if (*value == "force_ru") return std::string("ru");
  if (*value == "force_en") return std::string("en");
  return invalid_preset_settings_error();
}

std::string normalize_locale_code(std::string_view locale) {
  const std::string lowered = lower_ascii(locale);
  const std::string_view text = lowered;
  const std::string_view primary = primary_subtag(text);
  if (primary.size() != 2) return "en";
  if (primary == "ru" || primary == "pl" || primary == "pt") return std::string(primary);
  if (primary != "zh") return "en";
  // Traditional script or a region that writes it: the client has only simplified Chinese.
  for (std::size_t at = primary.size(); at < text.size();) {
    const std::size_t end = std::min(text.find_first_of("_-", at + 1), text.size());
    const std::string_view subtag = text.substr(at + 1, end - at - 1);
    if (subtag == "hant" || subtag == "tw" || subtag == "hk" || subtag == "mo") return "en";
    at = end;
  }
  return "zh";
}

std::optional<std::string> steam_language_name(std::string_view text) {
  constexpr std::array<std::string_view, 10> kNames = {
      "steam",   "russian",  "english",   "spanish",   "italian",
      "turkish", "schinese", "ukrainian", "brazilian", "portuguese"};
  if (std::find(kNames.begin(), kNames.end(), text) == kNames.end()) return std::nullopt;
  return std::string(text);
}

Result<std::optional<PresetLanguages>> apply_preset_language_policy(
    Connection& db, const PresetManifest& manifest) {
  if (!manifest.lang_policy) return std::optional<PresetLanguages>();
  const Languages& policy = *manifest.lang_policy;
  // Checked before the locale is read, so a wrong fallback fails even where a readable locale
  // would make it unneeded.
  if (policy.fallback && *policy.fallback != "ru" && *policy.fallback != "en") {
    return invalid_preset_settings_error();
  }
  auto locale = read_nonempty_setting(db, "preset_windows_locale");
  if (!locale) return locale.error();
  const LocaleLanguages from_locale = locale_languages(*locale, policy.fallback);

  // The installer has nobody to follow, so its follow value is the locale's language too, and an
  // absent policy counts as "auto".
  auto installer = resolve_language_policy(policy.installer.value_or("auto"),
                                           from_locale.language, from_locale.language);
  if (!installer) return installer.error();
  // What the installer really ran in outweighs what the policy guessed of it.
  auto installer_language = read_nonempty_setting(db, "preset_installer_language");
  if (!installer_language) return installer_language.error();
  if (*installer_language) *installer = **installer_language;

  auto client = resolve_language_policy(policy.client, from_locale.code, *installer);
  if (!client) return client.error();
  // A forced client language wins over the stored one, which is then not even read. Otherwise a
  // stored name the game knows replaces the policy's result: "auto" with locale "pl-PL" and a
  // stored "russian" gives "russian". A stored text outside the known names changes nothing.
  if (!is_forced(policy.client)) {
    auto stored = read_nonempty_setting(db, "preset_client_language");
    if (!stored) return stored.error();
    if (*stored) {
      if (auto name = steam_language_name(**stored)) *client = std::move(*name);
    }
  }
  auto launcher = resolve_language_policy(policy.launcher, from_locale.language, *installer);
  if (!launcher) return launcher.error();
  return std::optional<PresetLanguages>(PresetLanguages{std::move(*launcher), std::move(*client)});
}
