// releases.h: the launcher's release settings kept in the store, among them the launcher language.
// The settings rows themselves are store.h's; release manifests and updates are other modules'.
#pragma once

#include <string_view>

#include "result.h"
#include "store.h"

// Only "ru" and "en", exactly as written, reach the setting locale.
Result<void> save_launcher_locale(Connection& db, std::string_view locale);
