/*
 * Takes a launcher start from what the store says to a game client in the matching state. The
 * public entry runs one body on its own connection: recovery, the setup request, then a read of
 * the preset state that picks between a requested preset, no preset and an applied one. A
 * BootstrapRun carries the connection, the reports and a single sample of the game's process state
 * through the steps, so they decide from the same answer. The first error ends the body and is
 * returned; only a success goes on to the shortcut icon.
 */
#include "core/presets/preset_bootstrap.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <string>
#include <system_error>

#include "base/text.h"
#include "core/client/client_config.h"
#include "core/client/client_vdf.h"
#include "core/formats/manifest_revision.h"
#include "core/formats/preset_code.h"
#include "core/game_folder/folder_settings.h"
#include "core/game_folder/game_folder.h"
#include "core/game_folder/settings_watch.h"
#include "core/launcher/desktop_shortcuts.h"
#include "core/launcher/preferences.h"
#include "core/mods/mod_recovery.h"
#include "core/mods/plan_checks.h"
#include "core/presets/classic_switch.h"
#include "core/presets/client_bootstrap.h"
#include "core/presets/preset_common.h"
#include "core/presets/preset_downloads.h"
#include "core/presets/preset_gates.h"
#include "core/presets/preset_languages.h"
#include "core/presets/preset_runtime.h"
#include "core/presets/preset_transactions.h"
#include "core/store/app_state.h"
#include "platform/files.h"
#include "platform/game_path.h"

namespace fs = std::filesystem;

namespace {

// Used twice: to refuse the file by its size before reading, and as the cap of the read itself.
constexpr std::uint64_t kLauncherIconLimit = 4 * 1024 * 1024;
constexpr std::string_view kClientVdf = "platform/config/VelmoraClient.vdf";

// What one body works with: its own connection beside AppState's, the game's state as it was
// found once at the start, and where it reports.
struct BootstrapRun {
  // Borrowed, as are db and reports: a run must not outlive the call that built it.
  AppState& state;
  Connection& db;
  ProcessState game = ProcessState::Undetermined;
  const PresetBootstrapReports& reports;
};

// The label is both the text shown and the key of the percent, so a caller must pass one of the
// four strings below, byte for byte.
void report_stage(const BootstrapRun& run, std::string_view label) {
  struct Stage {
    std::string_view label;
    std::uint8_t percent;
  };
  // The client download fills the gap between the last two stages, so 18 and 96 must stay equal to
  // the ends of client_download_percent's range or the bar would jump.
  constexpr Stage kStages[] = {{"Скачивание пресета", 4},
                               {"Скачивание модов", 12},
                               {"Скачивание клиента", 18},
                               {"Применение пресета", 96}};
  const auto stage = std::find_if(std::begin(kStages), std::end(kStages),
                                  [&](const Stage& s) { return s.label == label; });
  assert(stage != std::end(kStages));
  if (run.reports.task) run.reports.task(LauncherTaskProgress{std::string(label), stage->percent});
}

// The returned callback refers to the caller's reports object and not to the run, so it is valid
// as long as those reports live. Either receiver may be unset, and each is tested on its own.
ArchiveProgress client_progress(const BootstrapRun& run) {
  const PresetBootstrapReports& reports = run.reports;
  return [&reports](std::uint64_t done, std::uint64_t total) {
    const std::uint8_t percent = client_download_percent(done, total);
    if (reports.task) {
      reports.task(LauncherTaskProgress{"Загрузка клиента… " + std::to_string(percent) + "%",
                                        percent});
    }
    if (reports.client_download) reports.client_download(done, total);
  };
}

// Filled by position, so the order must follow ClientBootstrapPlaces: the three paths have one
// type and could be swapped without a compile error. The client gets update_origin, while the
// preset files are fetched from builtin_site_origin.
ClientBootstrapPlaces client_places(const AppState& state) {
  return {state.data_dir, state.downloads_dir, state.environment.sandbox_game_dir,
          state.environment.update_origin};
}

// An interrupted change of the stored game folder is finished (or undone) before anything else
// looks at the folder. A stored folder that is no usable client has nothing to recover.
Result<void> recover_game_folder(const BootstrapRun& run) {
  auto game_path = read_game_path(run.db);
  if (!game_path) return game_path.error();
  if (game_path->empty()) return {};
  auto game = resolve_game_folder(*game_path, run.state.environment.sandbox_game_dir);
  if (!game) return {};
  return lock_and_recover_game_folder(run.db, run.state.environment.clock, *game, run.state.backup_dir);
}

// The installer's choice becomes the request, all rows or none. The earlier decline goes: the
// installer named the preset again.
Result<void> record_setup_choice(Connection& db, const PresetSetupRequest& request) {
  if (!execute_sql(db, "BEGIN DEFERRED")) return preset_save_error();
  // The writes sit in a lambda so that each early return still reaches the single place below that
  // commits or rolls back.
  const auto written = [&]() -> Result<void> {
    if (auto r = write_setting(db, "preset_classic_code", ""); !r) return r;
    // A request without a code asks for the standard client, so an earlier preset request is
    // cleared.
    if (auto r = request.code ? store_preset_request(db, *request.code) : clear_preset_request(db);
        !r) {
      return r;
    }
    // An installer language that as_launcher_language does not accept is skipped without an error,
    // and the language rows stay as they were.
    if (const auto language = as_launcher_language(request.installer_language)) {
      if (auto r = write_setting(db, "preset_installer_language", *language); !r) return r;
      // With a preset its language policy decides; the standard client takes the installer's.
      if (!request.code) {
        if (auto r = save_launcher_locale(db, *language); !r) return r;
      }
    }
    // Emptied in the same transaction as the choice: if a write or the commit fails, the rollback
    // brings the request back and the next start takes it in again.
    return write_setting(db, "preset_setup_request", "");
  }();
  if (written && execute_sql(db, "COMMIT")) return {};
  // A COMMIT can fail with the transaction still open, so the rollback serves that case as well as
  // a failed write.
  execute_sql(db, "ROLLBACK");
  if (!written) return written;
  return preset_save_error();
}

// Whatever the installer chose, the preset in play is left first; a refusal keeps the request
// for the next start.
Result<void> consume_setup_request(const BootstrapRun& run) {
  auto request = read_preset_setup_request(run.db);
  if (!request) return request.error();
  if (!*request) return {};
  // Checked before anything changes: a bad code is refused while the preset in play is still in
  // place and the request still stored.
  if ((*request)->code && !is_valid_preset_code(*(*request)->code)) {
    return invalid_preset_settings_error();
  }
  const AppState& state = run.state;
  // Runs before the recording transaction and outside it. If the recording then fails, the next
  // start finds the same request and calls this again, so it has to cope with a preset that was
  // already left, or that never was applied.
  if (auto left = restore_classic_configuration(run.db, state.environment, state.data_dir,
                                                state.backup_dir, SwitchConfirmation::Confirmed,
                                                run.game);
      !left) {
    return left;
  }
  return record_setup_choice(run.db, **request);
}

std::string tracker_scheme_or_classic(const std::string& scheme_file) {
  return scheme_file.empty() ? "TrackerScheme_Classic.res" : scheme_file;
}

// "stock" and "default", exactly so, keep the scheme the client names already.
Result<std::optional<std::string>> chosen_client_scheme(const PresetManifest& manifest,
                                                        const fs::path& game_folder) {
  // No scheme in the manifest gives an empty optional, which is different from "stock": that one
  // resolves to a concrete file name.
  if (!manifest.client_scheme) return std::optional<std::string>();
  const std::string& scheme = *manifest.client_scheme;
  if (scheme == "stock" || scheme == "default") {
    // With "stock" and a client that names no scheme the answer is "TrackerScheme_Classic.res"; a
    // client that names one gets that name back. "Stock" with a capital does not match and goes to
    // tracker_scheme_file below.
    return std::optional<std::string>(
        tracker_scheme_or_classic(read_client_vdf_settings(game_folder).game_scheme));
  }
  return tracker_scheme_file(scheme);
}

// The manifest is kept twice: the text goes into the package of the preset transaction, the parsed
// form drives the choices before it.
struct DownloadedPreset {
  std::string manifest_text;
  PresetManifest manifest;
  std::optional<PresetLanguages> languages;
  std::vector<fs::path> archives;
};

// Every preset file the run needs, with the preset files held against the appearance
// preparation: the cleanup of a declined preset first, then the manifest, its look and archives.
Result<DownloadedPreset> download_requested_preset(const BootstrapRun& run,
                                                   const std::string& code) {
  const AppState& state = run.state;
  // Held until this function returns, so it covers the cleanup and every preset download but not
  // the client download that follows in run_requested_preset.
  const auto preset_files = lock_preset_files(run.state);
  if (auto cleaned = run_preset_cleanup(run.db, state.data_dir); !cleaned) return cleaned.error();
  const std::string& origin = state.environment.builtin_site_origin;
  report_stage(run, "Скачивание пресета");
  auto text = fetch_preset_manifest(state.downloads_dir, origin, code);
  if (!text) return text.error();
  auto manifest = parse_preset_manifest(*text, code);
  if (!manifest) return manifest.error();
  // Comes after the parse because the policy reads the manifest; a manifest that does not parse
  // therefore changes neither the languages nor the defaults.
  auto languages = apply_preset_language_policy(run.db, *manifest);
  if (!languages) return languages.error();
  if (auto written = write_preset_defaults(run.db, state.data_dir, *text, code); !written) {
    return written.error();
  }
  if (auto look = download_preset_appearance(state.data_dir, origin, code, *manifest); !look) {
    return look.error();
  }
  report_stage(run, "Скачивание модов");
  auto archives = download_preset_archives(state.data_dir, origin, code, manifest->items);
  if (!archives) return archives.error();
  return DownloadedPreset{std::move(*text), std::move(*manifest), std::move(*languages),
                          std::move(*archives)};
}

Result<PresetState> run_requested_preset(const BootstrapRun& run, const std::string& code) {
  // Refused before any download, so a start beside a running game costs no traffic, and the stored
  // request waits for a later start.
  if (may_game_run(run.game)) return CoreError{"Закройте CS 1.6 перед установкой пресета."};
  auto preset = download_requested_preset(run, code);
  if (!preset) return preset.error();
  // Read before bootstrap_client runs, so the baseline gets the branch that was stored ahead of
  // the install. The manifest's client_branch decides only which client is fetched.
  auto branch = read_nonempty_setting(run.db, "release_client_branch");
  if (!branch) return branch.error();

  report_stage(run, "Скачивание клиента");
  auto client = bootstrap_client(run.db, client_places(run.state), preset->manifest.client_branch,
                                 client_progress(run));
  if (!client) return client.error();
  // Needs the client's folder, so it follows the bootstrap, and it must precede the preset
  // transaction to see the scheme the client had before the preset.
  auto scheme = chosen_client_scheme(preset->manifest, client->game_folder);
  if (!scheme) return scheme.error();
  auto preferences = load_preferences(run.db);
  if (!preferences) return preferences.error();
  const std::optional<PresetLanguages>& languages = preset->languages;
  // Filled by position, with several strings side by side: a swapped pair would compile. The two
  // language fields stay empty when the policy gave no languages.
  Baseline baseline{preferences->accent,
                    preferences->locale,
                    branch->value_or(default_client_branch()),
                    preferences->nickname,
                    languages ? std::optional<std::string>(languages->launcher) : std::nullopt,
                    languages ? std::optional<std::string>(languages->client) : std::nullopt,
                    std::move(*scheme)};

  report_stage(run, "Применение пресета");
  // The archives, the manifest and the baseline are moved from here, so later code must read them
  // through `applied` and no longer through `preset`.
  const BootstrapPreset applied{code,
                                PresetPackage{preset->manifest_text, std::move(preset->archives)},
                                std::move(preset->manifest), std::move(baseline),
                                client->installed_branch};
  if (auto laid = run_bootstrap_preset_transaction(run.db, run.state.environment.clock,
                                                   run.state.data_dir, run.state.backup_dir,
                                                   client->game_folder, applied);
      !laid) {
    return laid.error();
  }
  // Read anew instead of adjusted from the earlier state, so the answer shows what the transaction
  // stored.
  return read_preset_state(run.db, run.state.data_dir, run.state.environment.sandbox_game_dir);
}

// The language of the installation for a client without a preset: a client language name it
// recorded, else the installer's, the launcher's or the system's language.
Result<std::string> standard_client_language(Connection& db) {
  // All four settings are read before any is judged, so a store error in one fails the call even
  // when another would have given the answer.
  auto system = read_nonempty_setting(db, "preset_windows_locale");
  if (!system) return system.error();
  auto installer = read_nonempty_setting(db, "preset_installer_language");
  if (!installer) return installer.error();
  auto launcher = read_nonempty_setting(db, "locale");
  if (!launcher) return launcher.error();
  auto recorded = read_nonempty_setting(db, "preset_client_language");
  if (!recorded) return recorded.error();
  if (*recorded) {
    // A recorded name that steam_language_name does not know is passed over, and the choice falls
    // to the codes below.
    if (auto name = steam_language_name(**recorded)) return std::move(*name);
  }
  // The first one present wins: no installer language, "ru" for the launcher and "en" for the
  // system gives "ru". With none of them normalize_locale_code is handed an empty text.
  const std::optional<std::string>& chosen = *installer ? *installer : *launcher ? *launcher : *system;
  return normalize_locale_code(chosen.value_or(""));
}

// The client's own settings file gets the language; it is found and written the way the game
// reads it, and never through a linked folder out of the game folder.
Result<void> write_client_vdf_language(const fs::path& game_folder, std::string_view language) {
  auto folder = resolve_game_path(game_folder, "platform/config");
  if (!folder) return folder.error();
  // The folder is made before the file's path is resolved, so that the second lookup finds it on
  // disk.
  if (!create_game_folder_within(game_folder, *folder)) return preset_save_error();
  auto path = resolve_game_path(game_folder, kClientVdf);
  if (!path) return path.error();
  std::error_code error;
  const fs::file_status status = fs::symlink_status(*path, error);
  std::string content;
  // The type is tested before the error, because symlink_status may set the error code for a
  // missing file too. A missing file is fine here: the text then starts empty.
  if (status.type() != fs::file_type::not_found) {
    if (error) return preset_save_error();
    auto read = read_text_file_capped(*path);
    if (!read) return preset_save_error();
    content = std::move(*read);
  }
  auto text = set_client_vdf_language(content, language);
  if (!text) return text.error();
  const GameWrite written = write_game_file_within(game_folder, *path, *text);
  // A refusal is passed on with its own error; any other failed step becomes the general save
  // error.
  if (written.failed_step == GameWriteStep::Refused) return written;
  if (!written) return preset_save_error();
  return {};
}

Result<PresetState> run_standard_client(const BootstrapRun& run, const PresetState& state) {
  {
    // The inner scope ends the lock with the cleanup, so it is not held during the client
    // download. The cleanup runs even when no client is pending.
    const auto preset_files = lock_preset_files(run.state);
    if (auto cleaned = run_preset_cleanup(run.db, run.state.data_dir); !cleaned) {
      return cleaned.error();
    }
  }
  if (!state.client_pending) return state;
  // Asked only once a client is known to be pending: with one in place, a running game does not
  // stop the start.
  if (may_game_run(run.game)) return CoreError{"Закройте CS 1.6 перед установкой клиента."};
  report_stage(run, "Скачивание клиента");
  auto client = bootstrap_client(run.db, client_places(run.state), default_client_branch(),
                                 client_progress(run));
  if (!client) return client.error();
  auto language = standard_client_language(run.db);
  if (!language) return language.error();
  if (auto written = write_client_vdf_language(client->game_folder, *language); !written) {
    return written.error();
  }
  if (auto set = set_client_language(client->game_folder, *language,
                                     run.state.environment.registry_file);
      !set) {
    return set.error();
  }
  return read_preset_state(run.db, run.state.data_dir, run.state.environment.sandbox_game_dir);
}

// Rewrites the defaults from the stored manifest without fetching one, and does so beside a
// running game too. state.code must be set, which bootstrap_body ensures by sending a state
// without a code elsewhere.
Result<PresetState> refresh_applied_preset(const BootstrapRun& run, const PresetState& state) {
  auto manifest_text = read_nonempty_setting(run.db, "preset_manifest");
  if (!manifest_text) return manifest_text.error();
  if (!*manifest_text) return invalid_preset_settings_error();
  const auto preset_files = lock_preset_files(run.state);
  if (auto written = write_preset_defaults(run.db, run.state.data_dir, **manifest_text, *state.code);
      !written) {
    return written.error();
  }
  return state;
}

// The order matters. Recovery may change the game folder and the setup request may change which
// preset is stored, so the state is read only after both, and the branch is picked from what they
// left.
Result<PresetState> bootstrap_body(const BootstrapRun& run) {
  if (!may_game_run(run.game)) {
    if (auto recovered = recover_game_folder(run); !recovered) return recovered.error();
  }
  if (auto consumed = consume_setup_request(run); !consumed) return consumed.error();
  auto state =
      read_preset_state(run.db, run.state.data_dir, run.state.environment.sandbox_game_dir);
  if (!state) return state.error();
  if (may_game_run(run.game)) {
    // The recovery waits for the game to close; until then the folder is half changed, and no
    // branch may answer it as done.
    const auto pending = is_recovery_pending(run.db);
    if (!pending) return pending.error();
    if (*pending) {
      return CoreError{state->code ? "Закройте CS 1.6 перед установкой пресета."
                                   : "Закройте CS 1.6 перед установкой клиента."};
    }
  }
  // A code with pending set downloads and applies; a code without it only refreshes; no code at
  // all means the standard client, whatever pending says.
  if (state->pending && state->code) return run_requested_preset(run, *state->code);
  if (!state->code) return run_standard_client(run, *state);
  return refresh_applied_preset(run, *state);
}

// The applied preset's icon as the manifest describes it: a plain file of at most 4 MiB, of the
// size and digest the manifest names.
Result<std::string> read_launcher_icon(const AppState& state, std::string_view code,
                                       const Asset& asset) {
  // Asked only for its error; the path itself comes from preset_assets_path.
  if (auto safe = preset_assets_dir(state.data_dir, code); !safe) return safe.error();
  const fs::path file = preset_assets_path(state.data_dir, code) / "launcher.ico";
  std::error_code error;
  const fs::file_status status = fs::symlink_status(file, error);
  if (error) return preset_save_error();
  // symlink_status does not follow links, so a linked icon fails this test. FinalLink::Refuse asks
  // the same of the read, should the file change in between.
  if (status.type() != fs::file_type::regular) return invalid_preset_settings_error();
  const std::uintmax_t size = fs::file_size(file, error);
  if (error) return preset_save_error();
  // A file of exactly 4194304 bytes passes and one byte more is refused. The manifest's size is
  // compared only when it gives one.
  if (size > kLauncherIconLimit || (asset.size_bytes && *asset.size_bytes != size)) {
    return invalid_preset_settings_error();
  }
  FileRead read = read_file_capped(file, kLauncherIconLimit, FinalLink::Refuse);
  if (read.status != FileReadStatus::Read) return preset_save_error();
  // Unlike the size, the digest is required: an icon whose manifest entry has none is refused. The
  // hex digits may be in either case.
  if (!asset.sha256 || !equals_ignoring_ascii_case(sha256_hex(read.bytes), *asset.sha256)) {
    return invalid_preset_settings_error();
  }
  return std::move(read.bytes);
}

// Returns nothing on purpose: each failure becomes a warning in the journal, so an icon problem
// cannot turn a finished bootstrap into a failed one.
void update_edition_shortcut(const BootstrapRun& run) {
  const AppState& state = run.state;
  const auto warn = [&](std::string_view message) {
    (void)write_log(run.db, state.environment.clock, "warn", message);
  };
  auto active = read_active_preset(run.db);
  if (!active) return warn(active.error().message);
  // No active preset, or one whose manifest names no icon, leaves the shortcuts as they are and is
  // not worth a warning.
  if (!*active || !(*active)->manifest.launcher_icon) return;
  const std::string& code = (*active)->code;
  // The lambda limits the lock to reading the file. The bytes are owned by then, so the shortcuts
  // are updated without holding the preset files.
  auto icon = [&] {
    const auto preset_files = lock_preset_files(run.state);
    return read_launcher_icon(state, code, *(*active)->manifest.launcher_icon);
  }();
  if (!icon) return warn(icon.error().message);
  auto updated = update_shortcut_icons(
      state.environment.desktop_dir, state.environment.program_file, code,
      ShortcutIcon{std::move(*icon), state.data_dir / "shortcut_icons"});
  if (!updated) warn("Иконка ярлыка не обновлена: " + updated.error().message);
}

Result<PresetState> bootstrap_on_own_connection(AppState& state,
                                                const PresetBootstrapReports& reports) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  const AppClock& clock = state.environment.clock;
  quiet_game_settings_watch(clock);
  // The one place where the game's state is sampled; for the checks of this run, a game closed
  // later counts only from the next start.
  const BootstrapRun run{state, *db, game_state(state.environment.proc_root), reports};
  Result<PresetState> outcome = bootstrap_body(run);
  if (outcome) {
    update_edition_shortcut(run);
  } else {
    (void)write_log(*db, clock, "error", outcome.error().message);
  }
  return outcome;
}

}  // namespace

// Maps the share done onto 78 steps above 18, rounding down: 50 of 200 gives 3900 / 200 = 19, so
// 37. 199 of 200 gives 95, and 96 needs the whole archive.
std::uint8_t client_download_percent(std::uint64_t done, std::uint64_t total) {
  constexpr std::uint64_t kSpan = 78;
  // Without a known total the bar stays at its start, and the division below is avoided.
  if (total == 0) return 18;
  // Saturates instead of wrapping: a huge `done` would otherwise overflow the product and throw
  // the bar back. The min below also holds a `done` beyond the total at 96.
  const std::uint64_t product = done > std::numeric_limits<std::uint64_t>::max() / kSpan
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : kSpan * done;
  return static_cast<std::uint8_t>(18 + std::min(product / total, kSpan));
}

Result<PresetState> run_preset_bootstrap(AppState& state, const PresetBootstrapReports& reports) {
  // The connection is opened and the game sampled inside the lambda, so both happen when
  // run_bootstrap_alone calls it and not before.
  return run_bootstrap_alone([&] { return bootstrap_on_own_connection(state, reports); });
}
