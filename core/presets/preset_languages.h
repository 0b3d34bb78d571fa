// preset_languages.h: which language the launcher shows and which the game client uses once a
// preset is applied: the manifest's lang_policy weighed against the system locale, the installer's
// language and the client language of the installation. Putting them into effect is the preset
// run's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/presets/preset_manifest.h"
#include "core/store/store.h"

struct PresetLanguages {
  std::string launcher;  // "ru" or "en"
  // "ru", "en", "pl", "pt", "zh" or one of steam_language_name's names.
  std::string client;
};

// Nothing when the manifest has no lang_policy (no setting is read then). Reads
// preset_windows_locale, preset_installer_language and preset_client_language, writes nothing.
// Errors: the settings', invalid_preset_settings_error (a fallback other than "ru" or "en", a
// policy value other than "auto", "follow_installer", "force_ru" and "force_en").
Result<std::optional<PresetLanguages>> apply_preset_language_policy(
    Connection& db, const PresetManifest& manifest);

// An absent value is the follow value. Error: invalid_preset_settings_error.
Result<std::string> resolve_language_policy(const std::optional<std::string>& value,
                                            std::string_view auto_value,
                                            std::string_view follow_value);

// "ru", "pl", "pt", "zh" from the primary subtag (ASCII case ignored); a traditional Chinese
// script or region, any other language and anything unreadable give "en".
std::string normalize_locale_code(std::string_view locale);

// The name when it is exactly one of the client language names the game knows.
std::optional<std::string> steam_language_name(std::string_view text);
