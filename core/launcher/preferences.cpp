/*
 * Loads, checks and stores the launcher's preferences, kept as settings under string keys, and
 * answers a few small queries about the launcher. The commands, which take AppState, lock the
 * store with lock_database and pass its connection down; the functions that take a Connection
 * leave locking to their caller. A write reads the current values, checks a changed game folder
 * against mods or a preset in use, normalises and stores the rest, commits, and then may record a
 * telemetry event. The to_json functions turn the results into JSON objects.
 */
#include "core/launcher/preferences.h"

#include "base/text.h"
#include "base/version.h"
#include "core/client/client_options.h"
#include "core/formats/colors.h"
#include "core/game_folder/folder_settings.h"
#include "core/game_folder/game_folder.h"
#include "core/servers/server_address.h"
#include "core/store/app_state.h"
#include "core/store/telemetry.h"

#ifndef ORVANIX_MASTER_SERVER
#error "the build sets ORVANIX_MASTER_SERVER, the built-in master server host:port"
#endif

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kGamePathLimit = 260;

// A row that is absent takes the default; a stored row, even empty, is returned as it is.
Result<void> read_into(Connection& db, std::string_view key, std::string_view fallback,
                       std::string& field) {
  auto value = read_setting(db, key);
  if (!value) return value.error();
  field = value->value_or(std::string(fallback));
  return {};
}


// The folder that must not be swapped for another just now, or nothing when the player is free to
// choose. A recorded mod_game_root wins; without one, a runtime preset ties the launcher to the
// stored game path. A preset with no path stored guards nothing, so a first folder can still be
// set.
Result<std::optional<std::string>> guarded_game_folder(Connection& db) {
  auto runtime_preset = read_runtime_preset(db);
  if (!runtime_preset) return runtime_preset.error();
  auto mod_game_root = read_nonempty_setting(db, "mod_game_root");
  // An error and a found folder leave by the same return, since the types match; only an empty
  // setting goes on.
  if (!mod_game_root || *mod_game_root) return mod_game_root;
  if (!*runtime_preset) return std::optional<std::string>();
  auto game_path = read_game_path(db);
  if (!game_path) return game_path.error();
  if (game_path->empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*game_path));
}

}  // namespace

Result<void> ensure_game_folder_change_allowed(Connection& db, const fs::path& sandbox_game_dir,
                                               std::string_view new_game_folder) {
  auto guarded = guarded_game_folder(db);
  if (!guarded) return guarded.error();
  if (!*guarded) return {};
  // When the guarded folder itself cannot be resolved there is nothing to compare with, so the
  // change is refused with that error.
  auto current = resolve_game_folder(**guarded, sandbox_game_dir);
  if (!current) return current.error();
  // Canonical paths compare component by component: a trailing separator or a link on the way
  // to the same folder is the same folder.
  auto requested = resolve_game_folder(new_game_folder, sandbox_game_dir);
  // A requested folder that cannot be resolved counts as a different one and gets the same
  // message.
  if (!requested || *requested != *current) {
    return CoreError{
        "Восстановите моды или перейдите на стандартную версию перед сменой папки игры."};
  }
  return {};
}

void to_json(nlohmann::ordered_json& json, const Preferences& preferences) {
  json = nlohmann::ordered_json::object();
  json["gamePath"] = preferences.game_path;
  json["master"] = preferences.master;
  json["origin"] = preferences.origin;
  json["nickname"] = preferences.nickname;
  json["theme"] = preferences.theme;
  json["corners"] = preferences.corners;
  json["accent"] = preferences.accent;
  json["locale"] = preferences.locale;
  json["telemetryConsent"] = preferences.telemetry_consent;
}

std::string_view default_master_server() { return ORVANIX_MASTER_SERVER; }

Result<Preferences> load_preferences(Connection& db) {
  Preferences p;
  auto game_path = read_game_path(db);
  if (!game_path) return game_path.error();
  p.game_path = std::move(*game_path);
  // Each row points at a field of `p`, so the table must be used while `p` stays in place. The
  // fallbacks apply to absent rows; stored values are not checked again here.
  const struct {
    std::string_view key;
    std::string_view fallback;
    std::string* field;
  } kRows[] = {
      {"master", default_master_server(), &p.master},
      {"origin", "", &p.origin},        {"nickname", "", &p.nickname},
      {"theme", "dark", &p.theme},      {"corners", "round", &p.corners},
      {"accent", "#f4c430", &p.accent}, {"locale", "en", &p.locale},
  };
  for (const auto& row : kRows) {
    if (auto read = read_into(db, row.key, row.fallback, *row.field); !read) return read.error();
  }
  auto consent = read_setting(db, "telemetry_consent");
  if (!consent) return consent.error();
  // Consent needs a stored "1"; an absent row or any other text reads as no consent.
  p.telemetry_consent = *consent == "1";
  return p;
}

// Normalises and checks every field before the first write, so refused input changes nothing. An
// unknown theme, corner style or locale quietly becomes "dark", "round" or "en", while a bad
// accent, master address or nickname is an error; an empty master or nickname is accepted. No
// transaction is opened here: if a write fails midway, earlier rows are already written, so a
// caller that needs all or nothing must hold one, as write_preferences_command does.
Result<Preferences> save_preferences(Connection& db, const Preferences& requested) {
  Preferences p;
  p.game_path = clean_text(requested.game_path, kGamePathLimit);
  p.master = std::string(trim(requested.master));
  p.origin = std::string(without_trailing_slashes(trim(requested.origin)));
  p.nickname = std::string(trim(requested.nickname));
  p.theme = requested.theme == "light" ? "light" : "dark";
  p.corners = requested.corners == "sharp" ? "sharp" : "round";
  const std::string_view accent = trim(requested.accent);
  if (!is_css_color(accent)) return CoreError{"Некорректный цвет акцента"};
  p.accent = ascii_lower(accent);
  p.locale = requested.locale == "ru" ? "ru" : "en";
  p.telemetry_consent = requested.telemetry_consent;

  if (!p.master.empty()) {
    if (auto address = parse_server_address(p.master); !address) return address.error();
  }
  if (!p.nickname.empty()) {
    if (auto nickname = validate_nickname(p.nickname); !nickname) return nickname.error();
  }

  if (auto written = store_game_path(db, p.game_path); !written) return written.error();
  // The values are views into `p`, which outlives the loop. The game path is not among them
  // because store_game_path has written it above.
  const std::pair<std::string_view, std::string_view> kWrites[] = {
      {"master", p.master},   {"origin", p.origin},   {"nickname", p.nickname},
      {"theme", p.theme},     {"corners", p.corners}, {"accent", p.accent},
      {"locale", p.locale},   {"telemetry_consent", p.telemetry_consent ? "1" : "0"},
  };
  for (const auto& [key, value] : kWrites) {
    if (auto written = write_setting(db, key, value); !written) return written.error();
  }
  return p;
}

void to_json(nlohmann::ordered_json& json, const CoreStatus& status) {
  json = nlohmann::ordered_json::object();
  json["version"] = status.version;
  // Without a preset the key is still present, holding null. Both branches are wrapped so that the
  // conditional has one type.
  json["preset"] = status.preset ? nlohmann::ordered_json(*status.preset)
                                 : nlohmann::ordered_json(nullptr);
  json["dataDir"] = status.data_dir;
}

void to_json(nlohmann::ordered_json& json, const ActivityReport& report) {
  json = nlohmann::ordered_json::object();
  json["jobs"] = report.jobs;
  json["logs"] = report.logs;
}

Result<Preferences> read_preferences_command(AppState& state) {
  auto guard = lock_database(state);
  if (!guard) return guard.error();
  return load_preferences(guard->db());
}

Result<Preferences> write_preferences_command(AppState& state, const Preferences& requested) {
  auto guard = lock_database(state);
  if (!guard) return guard.error();
  Connection& db = guard->db();
  // One transaction from the read to the last write: an engine run on a connection of its own
  // may write the same rows meanwhile.
  SqlTransaction transaction(db);
  if (!transaction.is_open()) return CoreError{"Не удалось сохранить настройку"};
  auto current = load_preferences(db);
  if (!current) return current.error();

  // The folder checks run only when the text differs from the stored path. Saving a theme or
  // nickname therefore still works while mods are installed or the current folder cannot be
  // resolved.
  if (requested.game_path != current->game_path) {
    const std::filesystem::path& sandbox_game_dir = state.environment.sandbox_game_dir;
    if (auto sandbox = check_sandbox_game_folder(trim(requested.game_path), sandbox_game_dir);
        !sandbox) {
      return sandbox.error();
    }
    if (auto allowed =
            ensure_game_folder_change_allowed(db, sandbox_game_dir, requested.game_path);
        !allowed) {
      return allowed.error();
    }
  }

  auto stored = save_preferences(db, requested);
  if (!stored) return stored.error();
  if (!transaction.commit()) return CoreError{"Не удалось сохранить настройку"};

  // Only the step from no consent to consent counts, so saving again with consent already on
  // records no further event.
  if (stored->telemetry_consent && !current->telemetry_consent) {
    // The preferences are stored by now: answering an error would tell the player they were not.
    const AppClock& clock = state.environment.clock;
    if (auto recorded = record_telemetry_event(db, clock, "launcher_started", std::nullopt);
        !recorded) {
      (void)write_log(db, clock, "warn", recorded.error().message);
    }
  }
  // These are the normalised values as stored, which may differ from those requested, for example
  // in a trimmed nickname.
  return stored;
}

// Unlike save_preferences, which turns an unknown locale into "en", this refuses it and leaves the
// stored one alone.
Result<void> save_launcher_locale(Connection& db, std::string_view locale) {
  if (locale != "ru" && locale != "en") return CoreError{"Язык лаунчера не поддерживается"};
  return write_setting(db, "locale", locale);
}

Result<std::string> set_launcher_language_command(AppState& state, const std::string& language) {
  auto guard = lock_database(state);
  if (!guard) return guard.error();
  if (auto saved = save_launcher_locale(guard->db(), language); !saved) return saved.error();
  return language;
}

Result<CoreStatus> core_status_command(AppState& state) {
  auto guard = lock_database(state);
  if (!guard) return guard.error();
  auto preset = read_preset_setting(guard->db());
  if (!preset) return preset.error();
  const auto& downloads = state.downloads_dir;
  // The data folder is taken as the parent of the downloads folder: "/data/downloads" gives
  // "/data". A bare "downloads" has no parent and is shown itself.
  const auto data_dir = downloads.has_parent_path() ? downloads.parent_path() : downloads;
  return CoreStatus{std::string(kLauncherVersion), std::move(*preset),
                    to_display_text(data_dir.native())};
}

// Both lists are read under one hold of the lock, so another command that takes it cannot write
// between the two reads. If either read fails, the whole report does.
Result<ActivityReport> list_activity_command(AppState& state) {
  auto guard = lock_database(state);
  if (!guard) return guard.error();
  auto jobs = read_recent_jobs(guard->db());
  if (!jobs) return jobs.error();
  auto logs = read_recent_logs(guard->db());
  if (!logs) return logs.error();
  return ActivityReport{std::move(*jobs), std::move(*logs)};
}
