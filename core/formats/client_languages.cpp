/*
 * One table, scanned from the top, answers each question about a language, so the order of its
 * rows decides between rows that share a value. The functions differ in the columns they compare
 * and in their answer for an unknown text.
 */
#include "core/formats/client_languages.h"

#include <optional>

namespace {

struct ClientLanguage {
  std::string_view code;
  std::string_view name;
  std::string_view launch_name;
  // Polish is no choice of the installer's.
  bool installer_offers = true;
};

// Russian first: it is the answer for every launch name the launch does not ship.
constexpr ClientLanguage kLanguages[] = {
    {"ru", "russian", "russian"},        {"en", "english", "english"},
    {"uk", "ukrainian", "russian"},      {"es", "spanish", "russian"},
    {"pt", "portuguese", "portuguese"},  {"pt-br", "brazilian", "russian"},
    {"it", "italian", "russian"},        {"tr", "turkish", "russian"},
    {"pl", "polish", "polish", false},   {"zh", "schinese", "schinese"},
    {"steam", "steam", "russian"},
};

// The launch name is not compared here, only the code and the client's name.
std::optional<ClientLanguage> find_language(std::string_view code_or_name) {
  for (const ClientLanguage& language : kLanguages) {
    if (code_or_name == language.code || code_or_name == language.name) return language;
  }
  return std::nullopt;
}

}  // namespace

std::string client_language_name(std::string_view code_or_name) {
  const auto language = find_language(code_or_name);
  return std::string(language ? language->name : "english");
}

std::string client_language_name_or_russian(std::string_view code_or_name) {
  const auto language = find_language(code_or_name);
  return std::string(language ? language->name : "russian");
}

std::string_view launch_language_name(std::string_view code) {
  for (const ClientLanguage& language : kLanguages) {
    if (code == language.code) return language.launch_name;
  }
  return "russian";
}

// Several rows carry the launch name "russian", and the scan stops at the first, so the answer is
// "ru" and not "uk". Moving that row down would change it.
std::string_view launch_language_code(std::string_view name) {
  for (const ClientLanguage& language : kLanguages) {
    if (name == language.launch_name) return language.code;
  }
  return "ru";
}

// find_language also accepts codes, so the last comparison refuses "ru" while "russian" passes.
bool is_installer_language_name(std::string_view name) {
  const auto language = find_language(name);
  return language && language->installer_offers && name == language->name;
}
