// client_languages.h: the client's languages: the launcher's option code, the name the client's
// files and the registry hold, and the name the launch hands over (only the languages the client
// ships; Russian for the others).
#pragma once

#include <string>
#include <string_view>

// The client's name for an option code or a name ("ru" or "russian" gives "russian"), compared
// byte for byte; anything else is "english".
std::string client_language_name(std::string_view code_or_name);
// As client_language_name, but anything else is the client's default, "russian".
std::string client_language_name_or_russian(std::string_view code_or_name);
// The launch's name for an option code ("en" gives "english"); any other text gives "russian".
std::string_view launch_language_name(std::string_view code);
// The option code of a launch name ("polish" gives "pl"); any other name, or none, gives "ru".
std::string_view launch_language_code(std::string_view name);
// A client name an installer may leave behind for a fresh installation, byte for byte.
bool is_installer_language_name(std::string_view name);
