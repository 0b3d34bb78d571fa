// ui_locale.h: the language the user's desktop session shows its interface in, as the start-up
// hands it to the releases and presets subsystems.
#pragma once

#include <string>

// From LC_ALL, else LC_MESSAGES, else LANG (the first that is set and not empty), in the form
// language-region: "ru_RU.UTF-8" gives "ru-RU", "en" gives "en". "en" when that variable names
// no language ("C", "POSIX", anything that is not a locale name) or none is set.
std::string system_ui_locale();
