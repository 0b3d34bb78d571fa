#include "core/client/client_config.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"
#include "core/client/client_scheme.h"
#include "core/client/client_vdf.h"
#include "core/formats/client_languages.h"
#include "core/formats/client_text.h"
#include "core/formats/colors.h"
#include "core/game_folder/game_file_names.h"
#include "core/game_folder/game_folder.h"
#include "core/client/menu_media.h"
#include "platform/game_path.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {


constexpr std::string_view kSelectedExecMarker = " // orvanix:selected-exec";
constexpr std::string_view kModConfigMarker = " // orvanix:mod-config";
constexpr std::string_view kUserconfigExec = "exec userconfig.cfg";
constexpr std::size_t kLauncherCfgLimit = 65536;

std::string quoted_value_line(std::string_view word, std::string_view value) {
  return std::string(word) + " \"" + std::string(value) + '"';
}

std::string exec_line(std::string_view config_name) {
  return quoted_value_line("exec", config_name);
}

std::string password_line(std::string_view password) {
  return quoted_value_line("setinfo \"_pw\"", password);
}

const char* flag(bool value) { return value ? "1" : "0"; }

bool is_userconfig_exec_line(std::string_view line) { return trim(line) == kUserconfigExec; }

bool holds_control_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (control_character_length(text, at) != 0) return true;
  }
  return false;
}

// A folder or a link in the file's place reads as empty; writing then refuses it.
Result<std::string> read_regular_file(const fs::path& path) {
  std::error_code error;
  if (fs::symlink_status(path, error).type() != fs::file_type::regular) return std::string();
  return read_text_file_capped(path);
}

}  // namespace

CvarList build_client_cvars(const ClientOptions& o) {
  const auto crosshair_type = o.crosshair_circle ? "2"
                              : o.crosshair_dot  ? "3"
                              : o.crosshair_t    ? "1"
                                                 : "0";
  static constexpr std::string_view kSizes[] = {"tiny", "extra_small", "small", "medium"};
  const std::string_view size =
      o.crosshair_size >= 1 && o.crosshair_size <= 4 ? kSizes[o.crosshair_size - 1] : "large";
  const unsigned hundredths = o.menu_volume;
  const std::string volume = std::to_string(hundredths / 100) + '.' +
                             (hundredths % 100 < 10 ? "0" : "") + std::to_string(hundredths % 100);
  return {
      {"m_rawinput", flag(o.raw_mouse)},
      {"rate", o.optimal_rate ? "100000" : "25000"},
      {"cl_updaterate", o.optimal_rate ? "101" : "60"},
      {"cl_cmdrate", o.optimal_rate ? "101" : "60"},
      {"ex_interp", o.optimal_rate ? "0.01" : "0.1"},
      {"cl_minmodels", flag(o.extra_fps)},
      {"cl_weather", o.extra_fps ? flag(o.weather) : "1"},
      {"cl_shadows", o.extra_fps ? flag(o.shadows) : "1"},
      {"hud_draw", flag(!o.hud_hidden)},
      {"net_graph", flag(o.net_graph)},
      {"cl_righthand", flag(o.right_hand)},
      {"cl_team_roster", flag(o.hud_roster)},
      {"cl_spectator_style", flag(o.spectator_cs2)},
      {"hud_radar_mode", flag(o.radar_advanced)},
      {"MP3Volume", volume},
      {"cl_crosshair_type", crosshair_type},
      {"cl_crosshair_size", std::string(size)},
      {"cl_crosshair_color", hex_color_to_rgb(o.crosshair_color)},
      {"cl_crosshair_translucent", flag(o.crosshair_alpha)},
      {"cl_dynamiccrosshair", flag(o.crosshair_dynamic)},
  };
}

namespace {

// The values become console lines, so the writer holds them to the option rules itself: a quote
// or semicolon that slipped through would start a command of its own.
Result<std::string> launcher_cfg_text(const ClientOptions& o, const CvarList& cvars) {
  std::vector<std::string> lines = {"// Managed by Orvanix.", "echo Orvanix_ready"};
  if (!o.steam && !o.nickname.empty()) {
    const auto trimmed = validate_nickname(o.nickname);
    if (!trimmed) return trimmed.error();
    // The option rule trims white space, and a tab or line break in it would end the quoted
    // value and start a console line of its own: such a nickname goes in trimmed.
    lines.push_back(quoted_value_line(
        "name", holds_control_character(o.nickname) ? std::string_view(*trimmed) : o.nickname));
  }
  if (!o.password.empty()) {
    if (auto checked = validate_cfg_value(o.password); !checked) return checked.error();
    lines.push_back(password_line(o.password));
  }
  for (const auto& [name, value] : cvars) lines.push_back(quoted_value_line(name, value));
  lines.push_back(quoted_value_line("cl_crosshair_thickness",
                                    std::to_string(std::clamp<unsigned>(o.crosshair_thick, 1, 5))));
  lines.push_back(quoted_value_line("cl_crosshair_gap",
                                    std::to_string(std::min<unsigned>(o.crosshair_gap, 10))));
  lines.push_back(quoted_value_line("cl_smoke_color", hex_color_to_rgb(o.smoke_color)));
  const bool new_death_notice = o.death_notice == "cs2" || o.death_notice == "minimal";
  lines.push_back(quoted_value_line("hud_deathnotice_old", flag(!new_death_notice)));
  if (o.death_notice == "minimal") lines.push_back(quoted_value_line("hud_deathnotice_max", "3"));
  for (const KeyBind& bind : o.binds) {
    if (auto checked = validate_cfg_value(bind.key); !checked) return checked.error();
    if (auto checked = validate_cfg_value(bind.command); !checked) return checked.error();
    lines.push_back("bind \"" + bind.key + "\" \"" + bind.command + '"');
  }
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  if (text.size() > kLauncherCfgLimit || text.find('\0') != std::string::npos) {
    return CoreError{"Файл launcher.cfg получился некорректным"};
  }
  return text;
}

// Drops the old selected-config line and ends the file with the new one. Every other line keeps
// its bytes and its own line ending.
Result<void> write_selected_config(const fs::path& game_folder, std::string_view config_exec) {
  const auto path = resolve_game_path(game_folder, kUserconfigCfgPath);
  if (!path) return path.error();
  const auto text = read_regular_file(*path);
  if (!text) return text.error();
  std::string kept;
  for (const std::string_view line : split_lines_keeping_ends(*text)) {
    std::string_view content = line;
    while (!content.empty() && is_ascii_white_space(content.back())) content.remove_suffix(1);
    if (!content.ends_with(kSelectedExecMarker)) kept += line;
  }
  if (config_exec.empty()) return write_game_file_within(game_folder, *path, kept);

  const auto name = validate_config_name(config_exec);
  if (!name) return name.error();
  const std::string line = exec_line(*name);
  // A file that only runs this config already gets the marked line in place of its own.
  if (trim_ascii(kept) == line) {
    kept.clear();
  } else if (!kept.empty() && !kept.ends_with('\n')) {
    kept += '\n';
  }
  kept += line;
  kept += kSelectedExecMarker;
  kept += '\n';
  return write_game_file_within(game_folder, *path, kept);
}

// The line sets the player's name: its first word is name in any letter case.
bool is_name_line(std::string_view line) {
  const std::string_view text = trim(line);
  if (text.size() < 4 || !equals_ignoring_ascii_case(text.substr(0, 4), "name")) return false;
  return text.size() == 4 ||
         std::string_view(" \t\n\f\r\"").find(text[4]) != std::string_view::npos;
}

bool is_password_line(std::string_view line) {
  const std::string lower = ascii_lower(line);
  return lower.find("setinfo") != std::string::npos && lower.find("_pw") != std::string::npos;
}

// cfg_cvar_value answers for a line that assigns the cvar; a line holding the bare name assigns
// nothing, but it is that cvar's line all the same.
bool is_cvar_line(std::string_view line, const CvarList& cvars) {
  return std::any_of(cvars.begin(), cvars.end(), [&](const auto& cvar) {
    return cfg_cvar_value(line, cvar.first) ||
           equals_ignoring_ascii_case(trim_quotes(trim(line)), cvar.first);
  });
}

// The identity and cvar lines go just before the line that runs userconfig.cfg, so that the
// player's own userconfig.cfg still has the last word; the old ones are dropped wherever they
// stood. A config.cfg that does not run userconfig.cfg is the player's own setup and stays as it
// is.
Result<void> write_config_cfg(const fs::path& game_folder, const ClientOptions& o,
                              const CvarList& cvars) {
  const auto path = resolve_game_path(game_folder, kConfigCfgPath);
  if (!path) return path.error();
  const auto text = read_text_file_capped(*path);
  if (!text) return text.error();
  const std::vector<std::string_view> lines = split_lines(*text);
  if (std::none_of(lines.begin(), lines.end(), is_userconfig_exec_line)) {
    return CoreError{"config.cfg не подключает userconfig.cfg. Файл не изменён."};
  }

  std::vector<std::string> owned;
  if (!o.nickname.empty()) {
    const auto nickname = validate_nickname(o.nickname);
    if (!nickname) return nickname.error();
    owned.push_back(quoted_value_line("name", *nickname));
  }
  // A password of blanks alone passes the option rule, and trimmed it is no password: config.cfg
  // then gets none.
  if (const std::string_view password = trim(o.password); !password.empty()) {
    if (!validate_cfg_value(password)) {
      return CoreError{"Пароль может содержать до 32 символов без кавычек и точки с запятой"};
    }
    owned.push_back(password_line(password));
  }
  for (const auto& [name, value] : cvars) owned.push_back(quoted_value_line(name, value));

  std::vector<std::string_view> kept;
  bool inserted = false;
  for (const std::string_view line : lines) {
    if ((!o.nickname.empty() && is_name_line(line)) || is_password_line(line) ||
        is_cvar_line(line, cvars)) {
      continue;
    }
    if (!inserted && is_userconfig_exec_line(line)) {
      kept.insert(kept.end(), owned.begin(), owned.end());
      inserted = true;
    }
    kept.push_back(line);
  }
  return write_game_file_within(game_folder, *path, join_lines(kept));
}

// Every language line goes, also one spelled in capitals or one whose key only begins with the
// word, so that the client meets the launcher's line alone.
bool is_language_line(std::string_view line) {
  const std::string_view text = trim(line);
  return text.size() >= 8 && equals_ignoring_ascii_case(text.substr(0, 8), "language");
}

Result<void> reg_add_dword(const fs::path& registry_file, std::string_view value_name,
                           std::string_view decimal) {
  if (reg_add(registry_file, "HKCU\\Software\\Valve\\Half-Life\\Settings", value_name, "REG_DWORD",
              decimal) != RegistryStatus::Done) {
    return CoreError{"Не удалось записать настройки экрана"};
  }
  return {};
}

// A cleared size (normalisation zeroes both unless both are in range) keeps the stored one.
Result<void> write_screen_registry(const fs::path& registry_file, bool windowed,
                                   std::uint32_t width, std::uint32_t height) {
  if (auto written = reg_add_dword(registry_file, "ScreenWindowed", flag(windowed)); !written) {
    return written;
  }
  if (width < 640 || height < 480) return {};
  if (auto written = reg_add_dword(registry_file, "ScreenWidth", std::to_string(width)); !written) {
    return written;
  }
  return reg_add_dword(registry_file, "ScreenHeight", std::to_string(height));
}

// A file as it was before this call changed it; no bytes when it was not there.
struct KeptFile {
  fs::path path;
  std::optional<std::string> bytes;
};

// Keeps the files a step is about to change. A link or folder in a file's place is not kept:
// the writers refuse it, and putting "nothing" back would remove it.
Result<void> keep_files(const fs::path& game_folder, const std::vector<std::string_view>& files,
                        std::vector<KeptFile>& kept) {
  for (const std::string_view relative : files) {
    const auto path = resolve_game_path(game_folder, relative);
    if (!path) return path.error();
    std::error_code error;
    const fs::file_type type = fs::symlink_status(*path, error).type();
    if (type == fs::file_type::not_found) {
      kept.push_back({*path, std::nullopt});
    } else if (type == fs::file_type::regular) {
      auto bytes = read_text_file_capped(*path);
      if (!bytes) return bytes.error();
      kept.push_back({*path, std::move(*bytes)});
    }
  }
  return {};
}

// Newest first, so a file kept twice ends as it was first.
void put_back_files(const fs::path& game_folder, const std::vector<KeptFile>& kept) {
  for (auto file = kept.rbegin(); file != kept.rend(); ++file) {
    if (file->bytes) {
      // A file the step left as it was keeps its time stamp too.
      if (const auto now = read_text_file_capped(file->path); now && *now == *file->bytes) {
        continue;
      }
      (void)write_game_file_within(game_folder, file->path, *file->bytes);
    } else {
      (void)remove_file_within(game_folder, file->path);
    }
  }
}

}  // namespace

Result<AppliedClientOptions> apply_client_options(const fs::path& game_folder,
                                                  const ClientOptions& options,
                                                  const fs::path& registry_file) {
  const auto normalized = normalize_client_options(options);
  if (!normalized) return normalized.error();
  const ClientOptions& o = *normalized;
  const CvarList cvars = build_client_cvars(o);
  const auto launcher_cfg = launcher_cfg_text(o, cvars);
  if (!launcher_cfg) return launcher_cfg.error();

  // Each step names the files it may change; they are kept before it runs, so that a later
  // step's failure puts every one of them back and the call changes nothing.
  const struct {
    std::vector<std::string_view> files;
    std::function<Result<void>()> run;
  } kSteps[] = {
      {{kLauncherCfgPath},
       [&]() -> Result<void> {
         const auto path = resolve_game_path(game_folder, kLauncherCfgPath);
         if (!path) return path.error();
         // It holds the privilege password.
         return write_game_file_within(game_folder, *path, *launcher_cfg,
                                       NewFileAccess::OwnerOnly);
       }},
      {{kUserconfigCfgPath}, [&] { return write_selected_config(game_folder, o.config_exec); }},
      {{kConfigCfgPath}, [&] { return write_config_cfg(game_folder, o, cvars); }},
      {{"user_game_config.ini"},
       [&] { return set_client_language(game_folder, o.language, registry_file); }},
      {{"cstrike/resource/ClientScheme.res"},
       [&] { return patch_client_scheme(game_folder, o.hud_color); }},
      {{"platform/config/VelmoraClient.vdf", "cstrike/MiscellaneousSettings.vdf"},
       [&] { return write_client_vdf_for_launch(game_folder, o); }},
      {{}, [&] { return write_screen_registry(registry_file, o.windowed, o.width, o.height); }},
  };
  std::vector<KeptFile> kept;
  for (const auto& step : kSteps) {
    Result<void> done = keep_files(game_folder, step.files, kept);
    if (done) done = step.run();
    if (!done) {
      put_back_files(game_folder, kept);
      return done.error();
    }
  }
  // Last and never fatal: a menu picture must not keep the player from the game.
  AppliedClientOptions applied;
  if (auto media = apply_menu_media(game_folder, o.background_choice, o.music_choice); !media) {
    applied.menu_media_failure = media.error().message;
  }
  return applied;
}

void journal_menu_media_failure(Connection& db, const AppClock& clock,
                                const AppliedClientOptions& applied) {
  if (applied.menu_media_failure.empty()) return;
  (void)write_log(db, clock, "warn", applied.menu_media_failure);
}

Result<void> set_client_language(const fs::path& game_folder, std::string_view code,
                                 const fs::path& registry_file) {
  const std::string name = client_language_name_or_russian(code);
  const auto path = resolve_game_path(game_folder, "user_game_config.ini");
  if (!path) return path.error();
  // An ini that is there but cannot be read fails here: writing would lose the player's lines.
  const auto text = read_regular_file(*path);
  if (!text) return text.error();
  std::vector<std::string_view> lines = split_lines(*text);
  std::erase_if(lines, is_language_line);
  const std::string ini = join_lines(lines) + "language=" + name;
  const GameWrite written = write_game_file_within(game_folder, *path, ini);
  if (written.failed_step == GameWriteStep::Replace) {
    return CoreError{"Не удалось записать язык клиента"};
  }
  if (!written) return written;
  // Not checked: the ini already holds the client's language.
  reg_add(registry_file, "HKCU\\Software\\Valve\\Steam", "Language", "REG_SZ", name);
  return {};
}

Result<void> check_mod_config_exec(const fs::path& game_folder) {
  const auto path = resolve_game_path(game_folder, "cstrike/userconfig.cfg");
  if (!path) return path.error();
  std::error_code error;
  const fs::file_type type = fs::symlink_status(*path, error).type();
  if (type == fs::file_type::symlink) return CoreError{"Символическая ссылка игры не изменена"};
  if (type != fs::file_type::regular && type != fs::file_type::not_found) {
    return CoreError{"Не удалось заменить " + path->string()};
  }
  return {};
}

Result<void> add_mod_config_exec(const fs::path& game_folder, std::string_view config_name) {
  const auto name = validate_config_name(config_name);
  if (!name) return name.error();
  const auto path = resolve_game_path(game_folder, kUserconfigCfgPath);
  if (!path) return path.error();
  auto read = read_regular_file(*path);
  if (!read) return read.error();
  std::string text = std::move(*read);
  const std::string line = exec_line(*name) + std::string(kModConfigMarker);
  const auto lines = split_lines(text);
  if (std::any_of(lines.begin(), lines.end(),
                  [&](std::string_view existing) { return trim(existing) == line; })) {
    return {};
  }
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  return write_game_file_within(game_folder, *path, text + line + '\n');
}

Result<void> remove_mod_config_execs(const fs::path& game_folder, std::string_view owner) {
  const auto path = resolve_game_path(game_folder, kUserconfigCfgPath);
  if (!path) return {};
  std::error_code error;
  if (fs::symlink_status(*path, error).type() != fs::file_type::regular) return {};
  const auto text = read_text_file_capped(*path);
  if (!text) return text.error();
  const std::string owner_config = "customconfig_" + std::string(owner);
  std::vector<std::string_view> kept;
  for (const std::string_view line : split_lines(*text)) {
    const bool runs_owner_config = line.find("orvanix:mod-config") != std::string_view::npos &&
                                   line.find(owner_config) != std::string_view::npos;
    if (!runs_owner_config) kept.push_back(line);
  }
  return write_game_file_within(game_folder, *path, join_lines(kept));
}
