/*
 * Turns what the launcher was started with into settings rows, and settles which game folder those
 * rows point at. apply_preset_arguments either records the installer's choice or picks a preset
 * code from several sources and stores it as a request, unless a preset is applied or the code was
 * declined. The two folder functions keep game_path for a folder that already holds a client and
 * otherwise record managed_game_target for an install to come. Nothing here downloads or installs.
 */
#include "core/presets/preset_runtime.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/formats/preset_code.h"
#include "core/game_folder/folder_settings.h"
#include "core/game_folder/game_folder.h"
#include "core/mods/mod_commit.h"
#include "core/presets/preset_common.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPresetPrefix = "--preset=";
constexpr std::string_view kInstallLocalePrefix = "--install-locale=";

// mod_game_root while mods are recorded; else game_path, but only while a preset is applied.
std::optional<std::string_view> argument_value(const std::vector<std::string>& arguments,
                                               std::string_view prefix) {
  // The first match wins. "--preset=" alone gives an empty value, which is not the same as no
  // argument. The returned view points into the arguments, so they must outlive it.
  for (const std::string& argument : arguments) {
    if (argument.starts_with(prefix)) return std::string_view(argument).substr(prefix.size());
  }
  return std::nullopt;
}

// The value of the first argument naming a language by any of the three prefixes.
std::optional<std::string_view> preset_locale_argument(const std::vector<std::string>& arguments) {
  constexpr std::array<std::string_view, 3> kPrefixes = {kInstallLocalePrefix,
                                                         "--lang=", "--language="};
  // The order of the arguments decides, not the order of the prefixes: "--lang=en
  // --install-locale=ru" gives "en".
  for (const std::string& argument : arguments) {
    for (const std::string_view prefix : kPrefixes) {
      if (argument.starts_with(prefix)) return std::string_view(argument).substr(prefix.size());
    }
  }
  return std::nullopt;
}

// An absent value becomes JSON null, so the request array keeps its two positions whichever of
// them is missing.
nlohmann::json text_or_null(std::optional<std::string_view> text) {
  return text ? nlohmann::json(std::string(*text)) : nlohmann::json(nullptr);
}

// "--setup-completed": what the installer chose, for the bootstrap to act on.
Result<void> record_setup_request(Connection& db, const std::vector<std::string>& arguments,
                                  std::optional<std::string_view> argument_code,
                                  const std::optional<std::string>& applied) {
  // With "a" applied, only "--preset=a" changes nothing; no argument at all counts as a change,
  // namely leaving the preset. With none applied, it is the missing argument that changes nothing.
  const bool installer_changes_nothing =
      applied ? argument_code == *applied : !argument_code.has_value();
  if (installer_changes_nothing) {
    // Even an unchanged choice has to be recorded while a request is pending, or that older
    // request would stand against what the installer just chose.
    auto pending = read_preset_request(db);
    if (!pending) return pending.error();
    if (!*pending) return {};
  }
  // Only the installer's own option counts here, not --lang= or --language=.
  const auto language = as_launcher_language(argument_value(arguments, kInstallLocalePrefix));
  // The code comes first, then the language: "--preset=CODE" without "--install-locale=" is stored
  // as ["CODE",null].
  const nlohmann::json request =
      nlohmann::json::array({text_or_null(argument_code), text_or_null(language)});
  return write_setting(db, "preset_setup_request", request.dump());
}

// The argument code, else the pending request, else the file name's code, else the edition.
Result<std::optional<std::string>> preset_candidate(
    Connection& db, std::optional<std::string_view> argument_code,
    std::optional<std::string_view> executable_name) {
  if (argument_code) return std::optional<std::string>(*argument_code);
  auto pending = read_preset_request(db);
  // Covers two cases at once: a failed read returns its error, and a found request returns its
  // code. Only an empty request lets the weaker sources be tried.
  if (!pending || *pending) return pending;
  if (auto from_name = preset_code_from_exe_name(executable_name)) return from_name;
  return read_preset_setting(db);
}

// Both rows or neither.
Result<void> write_preset_request(Connection& db, std::string_view code,
                                  std::optional<std::string_view> language) {
  const CoreError save_failed = preset_save_error();
  if (!execute_sql(db, "BEGIN")) return save_failed;
  auto written = store_preset_request(db, code);
  // Without a language the row keeps whatever it held before.
  if (written && language) written = write_setting(db, "preset_installer_language", *language);
  if (written && execute_sql(db, "COMMIT")) return {};
  // Reached after a failed write as well as a failed COMMIT. Its own result is ignored so that the
  // first failure is the one reported.
  execute_sql(db, "ROLLBACK");
  if (!written) return written;
  return save_failed;
}

}  // namespace

Result<void> apply_preset_arguments(Connection& db, const std::vector<std::string>& arguments,
                                    std::optional<std::string_view> executable_name,
                                    std::string_view windows_locale) {
  // An empty locale leaves the stored one alone instead of erasing it.
  if (!windows_locale.empty()) {
    if (auto written = write_setting(db, "preset_windows_locale", windows_locale); !written) {
      return written;
    }
  }
  // Checked before the paths split, so neither the setup request nor the preset request can store
  // a malformed code from the command line.
  const auto argument_code = argument_value(arguments, kPresetPrefix);
  if (argument_code && !is_valid_preset_code(*argument_code)) {
    return CoreError{"Некорректный аргумент --preset"};
  }
  auto applied = read_runtime_preset(db);
  if (!applied) return applied.error();

  // Has to come before the return for an applied preset, since the installer may replace or drop
  // that preset.
  if (std::find(arguments.begin(), arguments.end(), "--setup-completed") != arguments.end()) {
    return record_setup_request(db, arguments, argument_code, *applied);
  }
  if (*applied) return {};

  auto declined = read_nonempty_setting(db, "preset_classic_code");
  if (!declined) return declined.error();
  // A code from "--preset=" is held against the declined one too, so on an ordinary start it does
  // not bring a declined preset back; the setup branch above makes no such comparison.
  auto candidate = preset_candidate(db, argument_code, executable_name);
  if (!candidate) return candidate.error();
  // A code the user declined is not requested again; an invalid stored code is dropped.
  if (!*candidate || !is_valid_preset_code(**candidate) || *candidate == *declined) return {};
  // Any of the three language prefixes counts here, unlike in record_setup_request.
  const auto language = as_launcher_language(preset_locale_argument(arguments));
  return write_preset_request(db, **candidate, language);
}

Result<void> apply_sandbox_game_folder(Connection& db, const fs::path& sandbox_game_folder) {
  // The path's own bytes, not a converted copy, which is why they are checked as UTF-8 before
  // being stored.
  const std::string& sandbox = sandbox_game_folder.native();
  auto stored = read_game_path(db);
  if (!stored) return stored.error();
  const std::string_view game_path = trim(*stored);
  if (!game_path.empty()) {
    // A stored path the sandbox check refuses stops the start with its error; it is not quietly
    // replaced by the sandbox folder.
    if (auto allowed = check_sandbox_game_folder(game_path, sandbox_game_folder); !allowed) {
      return allowed;
    }
    // A stored folder that resolves is kept. One that passes the check but does not resolve falls
    // through to the sandbox folder itself.
    if (resolve_game_folder(game_path, sandbox_game_folder)) return {};
  }
  if (resolve_game_folder(sandbox, sandbox_game_folder)) {
    if (!is_valid_utf8(sandbox)) return CoreError{"Некорректный путь песочницы"};
    return store_game_path(db, sandbox);
  }
  // The error_code overload does not throw. A status that cannot be read goes on like a missing
  // folder; only one known to exist is refused.
  std::error_code error;
  const fs::file_status status = fs::status(sandbox_game_folder, error);
  if (!error && fs::exists(status)) {
    return CoreError{
        "В песочнице папка игры есть, но в ней нет готового клиента. Удалите её для чистой "
        "установки или скопируйте клиент ключом -Seed."};
  }
  // Not there yet: the bootstrap installs a fresh client into it.
  if (!is_valid_utf8(sandbox) || !sandbox_game_folder.is_absolute()) {
    return preset_save_error();
  }
  return write_setting(db, "managed_game_target", sandbox);
}

Result<void> set_managed_game_target(Connection& db, const fs::path& target, bool reset) {
  const std::string& text = target.native();
  if (!is_valid_utf8(text) || !target.is_absolute()) return preset_save_error();
  // Without a reset only the target changes: game_path, mod_game_root and the mod records stay.
  if (!reset) return write_setting(db, "managed_game_target", text);
  // The engine's records of the folder given up go with it, all at once: left behind, the next
  // engine run would write that folder's pre-mod files into the new one.
  SqlTransaction transaction(db);
  if (!transaction.is_open()) return preset_save_error();
  if (auto forgotten = forget_mod_records(db); !forgotten) return forgotten;
  // A failed layout check is an answer here, not an error: it means the target still needs an
  // install.
  const bool holds_client = static_cast<bool>(check_game_folder_layout(target));
  std::vector<std::pair<std::string_view, std::string_view>> rows = {
      {"managed_game_target", text}, {"mod_game_root", ""}};
  // A target without a client must not keep the receipt of an earlier bootstrap; one that holds a
  // client keeps it.
  if (!holds_client) rows.emplace_back("preset_bootstrap_receipt", "");
  if (auto written = write_settings(db, rows); !written) return written;
  // game_path follows the same test: the target's path when a client is there, otherwise "", so no
  // folder is named before it has a client.
  if (auto written = store_game_path(db, holds_client ? std::string_view(text) : "");
      !written) {
    return written;
  }
  if (!transaction.commit()) return preset_save_error();
  return {};
}
