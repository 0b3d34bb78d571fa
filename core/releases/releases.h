// releases.h: the launcher's release settings kept in the store: the record of which launcher
// version ran last (with the first locale it settles), and the order of release versions.
// The settings rows themselves are store.h's; release manifests and updates are other modules'.
#pragma once

#include <string_view>

#include "base/result.h"
#include "core/store/store.h"

// A release version is two to four dot-separated numbers, optionally followed by "-" and
// dot-separated identifiers of ASCII letters and digits, at most 32 bytes. True only when both
// texts are versions and `candidate` ranks above `reference`; a release ranks above its own
// pre-releases. Equal ranks and unreadable texts give false.
bool is_newer_version(std::string_view candidate, std::string_view reference);

// Run once at start-up. Keeps launcher_release_observed as [running version, time]: the time is
// stamped when a newer version than the one recorded runs for the first time, and cleared when
// there is no readable record or an older version runs. When locale has no row yet it becomes "ru"
// for a language tag whose language part (before "-" or "_") is ru in any letter case, else "en".
// The time is `clock`'s.
Result<void> observe_launcher_release(Connection& db, const AppClock& clock,
                                      std::string_view language_tag);
