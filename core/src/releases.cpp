/*
 * Checks the launcher language against the supported codes before storing it as a setting.
 */
#include "releases.h"

Result<void> save_launcher_locale(Connection& db, std::string_view locale) {
  if (locale != "ru" && locale != "en") return CoreError{"Язык лаунчера не поддерживается"};
  return write_setting(db, "locale", locale);
}
