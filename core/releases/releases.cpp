/*
 * Parses and orders release versions, and keeps the launcher's release settings as rows of the
 * store. Start-up runs observe_launcher_release, which compares the recorded version with the
 * running one and rewrites the record when they differ; read_release_settings later takes the
 * update time from that same record. Stored values are checked again on reading, so a damaged row
 * gives a default, while a row that cannot be read at all is an error. Saving checks the branch
 * first and then writes both preferences in one transaction.
 */
#include "core/releases/releases.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/version.h"

namespace {

constexpr std::size_t kVersionTextLimit = 32;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_alphanumeric(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and an empty text gives one empty part;
// callers rely on this to refuse doubled or trailing separators. The parts are views into `text`
// and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t begin = 0;;) {
    const std::size_t end = text.find(separator, begin);
    parts.push_back(text.substr(begin, end - begin));
    if (end == std::string_view::npos) return parts;
    begin = end + 1;
  }
}

bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!is_ascii_alphanumeric(c)) return false;
  }
  return true;
}

// Negative, zero or positive as a ranks below, equal to or above b. A numeric identifier ranks
// below any text one; digits that overflow 64 bits count as text.
int compare_identifiers(std::string_view a, std::string_view b) {
  const auto a_number = parse_decimal(a);
  const auto b_number = parse_decimal(b);
  if (a_number && b_number) return *a_number < *b_number ? -1 : (*a_number > *b_number ? 1 : 0);
  if (a_number) return -1;
  if (b_number) return 1;
  return a.compare(b);
}

// The first differing identifier decides. When one list is the start of the other the shorter
// ranks lower: "beta" is below "beta.1".
int compare_pre_releases(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (const int order = compare_identifiers(a[i], b[i]); order != 0) return order;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

struct ObservedRelease {
  std::string version;
  std::optional<std::string> updated_at;
};

// A readable launcher_release_observed: a JSON array of a text and a text or null.
std::optional<ObservedRelease> read_observed_release(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  // With exceptions switched off, broken JSON comes back as a discarded value, which is not an
  // array and so fails the next check.
  const auto json = nlohmann::json::parse(*stored, nullptr, false);
  if (!json.is_array() || json.size() != 2 || !json[0].is_string() ||
      !(json[1].is_string() || json[1].is_null())) {
    return std::nullopt;
  }
  ObservedRelease observed{json[0].get<std::string>(), std::nullopt};
  if (json[1].is_string()) observed.updated_at = json[1].get<std::string>();
  return observed;
}

std::string observed_record(const nlohmann::json& updated_at) {
  return nlohmann::json::array({std::string(kLauncherVersion), updated_at}).dump();
}

}  // namespace

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
  if (text.size() > kVersionTextLimit) return std::nullopt;
  ReleaseVersion version;
  // Only the first "-" separates the parts. In "1.2-rc-1" the identifier would be "rc-1", whose
  // dash is_identifier refuses, so the whole text is no version.
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    std::vector<std::string> identifiers;
    for (const std::string_view identifier : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(identifier)) return std::nullopt;
      identifiers.emplace_back(identifier);
    }
    version.pre_release = std::move(identifiers);
  }
  const auto components = split(text.substr(0, dash), '.');
  // The upper bound also keeps the index into `core` below in range. "1.4" fills {1, 4, 0, 0} and
  // therefore ranks equal to "1.4.0".
  if (components.size() < 2 || components.size() > version.core.size()) return std::nullopt;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const auto number = parse_decimal(components[i]);
    if (!number) return std::nullopt;
    version.core[i] = *number;
  }
  return version;
}

bool is_valid_branch_code(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (const std::string_view part : split(text, '-')) {
    if (part.empty()) return false;
    for (const char c : part) {
      if (!is_ascii_digit(c) && !(c >= 'a' && c <= 'z')) return false;
    }
  }
  return true;
}

bool is_newer_version(std::string_view candidate, std::string_view reference) {
  const auto a = parse_release_version(candidate);
  const auto b = parse_release_version(reference);
  if (!a || !b) return false;
  // Arrays compare from the first component on, as numbers: "1.10" is above "1.9" because 10 > 9
  // in the second place.
  if (a->core != b->core) return a->core > b->core;
  // With equal cores, a candidate without a pre-release wins only over a reference that has one:
  // "2.0" is newer than "2.0-rc.1", but not than "2.0.0".
  if (!a->pre_release) return b->pre_release.has_value();
  if (!b->pre_release) return false;
  return compare_pre_releases(*a->pre_release, *b->pre_release) > 0;
}

Result<ReleaseSettings> read_release_settings(Connection& db) {
  auto observed_row = read_setting(db, "launcher_release_observed");
  if (!observed_row) return observed_row.error();
  auto auto_update = read_setting(db, "release_auto_update");
  if (!auto_update) return auto_update.error();
  auto branch = read_setting(db, "release_client_branch");
  if (!branch) return branch.error();

  ReleaseSettings settings;
  settings.selected_branch =
      *branch && is_valid_branch_code(**branch) ? **branch : std::string(kDefaultBranchCode);
  settings.launcher_version = kLauncherVersion;
  // A record of another version says nothing about the running one, so its time is not shown.
  if (const auto observed = read_observed_release(*observed_row);
      observed && observed->version == kLauncherVersion) {
    settings.launcher_updated_at = observed->updated_at;
  }
  // A missing row compares unequal to "0" too, which leaves automatic updates on by default.
  settings.auto_update = *auto_update != "0";
  return settings;
}

Result<void> save_release_preferences(Connection& db, bool auto_update, std::string_view branch) {
  if (!is_valid_branch_code(branch)) return CoreError{"Некорректная ветка клиента"};
  const CoreError not_saved{"Не удалось сохранить настройки обновлений"};
  if (!execute_sql(db, "BEGIN")) return not_saved;
  auto written = write_setting(db, "release_auto_update", auto_update ? "1" : "0");
  if (written) written = write_setting(db, "release_client_branch", branch);
  // Reached with a failed write or a failed COMMIT, the code below rolls back so that the
  // connection is not left inside an open transaction.
  if (written && execute_sql(db, "COMMIT")) return {};
  execute_sql(db, "ROLLBACK");
  // A failed write reports its own error; a failed COMMIT has only the general one.
  if (!written) return written;
  return not_saved;
}

Result<void> observe_launcher_release(Connection& db, const AppClock& clock,
                                      std::string_view language_tag) {
  auto stored = read_setting(db, "launcher_release_observed");
  if (!stored) return stored.error();
  const auto observed = read_observed_release(*stored);
  // A record of the same version is left as it is, so the time of its first run survives later
  // starts.
  if (!observed || observed->version != kLauncherVersion) {
    // With "1.2" recorded, running "1.3" stamps the time; with "1.4" recorded, or a text that is
    // no version, the time becomes null.
    const bool updated = observed && is_newer_version(kLauncherVersion, observed->version);
    const std::string record =
        observed_record(updated ? nlohmann::json(unix_time_text(clock)) : nlohmann::json(nullptr));
    if (auto written = write_setting(db, "launcher_release_observed", record); !written) {
      return written;
    }
  }

  auto locale = read_setting(db, "locale");
  if (!locale) return locale.error();
  // Any existing row is kept, whatever it holds, so the system language counts only until a locale
  // is stored.
  if (*locale) return {};
  // "ru-RU" is cut to "ru"; a tag without a separator is taken whole, since the search then
  // answers npos.
  const std::string_view language = language_tag.substr(0, language_tag.find_first_of("-_"));
  return write_setting(db, "locale", equals_ignoring_ascii_case(language, "ru") ? "ru" : "en");
}
