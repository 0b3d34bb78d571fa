// releases.h: the launcher's release settings kept in the store: the player's release choices,
// the record of which launcher version ran last (with the first locale it settles), and the
// order of release versions.
// The settings rows themselves are store.h's; release manifests and updates are other modules'.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/store/store.h"

// The branch used when none valid is chosen, and the one offered when the chosen one is not
// published.
inline constexpr std::string_view kDefaultBranchCode = "stable";

struct ReleaseVersion {
  std::array<std::uint64_t, 4> core{};  // major first; components not given are 0
  std::optional<std::vector<std::string>> pre_release;  // the identifiers after the first "-"
};

// A release version is two to four dot-separated numbers, optionally followed by "-" and
// dot-separated identifiers of ASCII letters and digits, at most 32 bytes. True only when both
// texts are versions and `candidate` ranks above `reference`; a release ranks above its own
// pre-releases. Equal ranks and unreadable texts give false.
std::optional<ReleaseVersion> parse_release_version(std::string_view text);
bool is_newer_version(std::string_view candidate, std::string_view reference);

// 1 to 64 bytes of "-"-separated non-empty runs of a-z and 0-9.
bool is_valid_branch_code(std::string_view text);

struct ReleaseSettings {
  std::string selected_branch;  // the stored branch when valid, else "stable"
  std::string launcher_version;
  // The time launcher_release_observed records, only when it records the running version.
  std::optional<std::string> launcher_updated_at;
  bool auto_update = true;  // off only for the stored text "0"
};

// Unusable stored values fall back to their defaults. Errors: read_setting's.
Result<ReleaseSettings> read_release_settings(Connection& db);

// Both values in one transaction, or neither. Errors: "Некорректная ветка клиента",
// "Не удалось сохранить настройки обновлений", write_setting's.
Result<void> save_release_preferences(Connection& db, bool auto_update, std::string_view branch);

// Run once at start-up. Keeps launcher_release_observed as [running version, time]: the time is
// stamped when a newer version than the one recorded runs for the first time, and cleared when
// there is no readable record or an older version runs. When locale has no row yet it becomes "ru"
// for a language tag whose language part (before "-" or "_") is ru in any letter case, else "en".
// The time is `clock`'s.
Result<void> observe_launcher_release(Connection& db, const AppClock& clock,
                                      std::string_view language_tag);
