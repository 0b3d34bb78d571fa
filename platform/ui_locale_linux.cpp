#include <cstdlib>
#include <string_view>

#include "platform/ui_locale.h"

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ascii_alphanumeric(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

// A language of two or three letters; a region of two or three letters or digits ("419").
bool is_part(std::string_view part, bool (*allowed)(char)) {
  if (part.size() < 2 || part.size() > 3) return false;
  for (const char c : part) {
    if (!allowed(c)) return false;
  }
  return true;
}

// language[_region][.codeset][@modifier]; only language and region make the name.
std::string locale_name(std::string_view value) {
  const std::string_view name = value.substr(0, value.find_first_of(".@"));
  const std::size_t separator = name.find('_');
  const std::string_view language = name.substr(0, separator);
  if (!is_part(language, is_ascii_letter)) return "en";
  if (separator == std::string_view::npos) return std::string(language);
  const std::string_view region = name.substr(separator + 1);
  if (!is_part(region, is_ascii_alphanumeric)) return "en";
  return std::string(language) + "-" + std::string(region);
}

}  // namespace

std::string system_ui_locale() {
  // The order POSIX gives these variables for the messages category; an empty one counts as unset.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return locale_name(value);
  }
  return "en";
}
