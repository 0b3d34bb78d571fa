/*
 * Merges what the game's own files say into the stored options record, and lists key binds and cfg
 * files. The merge starts from the stored record, lays the config.cfg cvars over it, then the vdf
 * settings, then the client identity, and saves the result, so each source overwrites only what it
 * can supply. read_client takes the store lock and picks between the stored record and this merge.
 * The two listings touch neither the store nor its lock: they resolve the game folder, read it and
 * return.
 */
#include "core/client/client_readback.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include "base/text.h"
#include "core/client/client_identity.h"
#include "core/client/client_vdf.h"
#include "core/formats/client_text.h"
#include "core/formats/colors.h"
#include "core/game_folder/game_file_names.h"
#include "core/game_folder/game_folder.h"
#include "core/store/app_state.h"
#include "platform/game_path.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBindLimit = 80;
constexpr std::size_t kConfigListLimit = 80;
// Counted in bytes with the folder prefix included: "configs/" takes 8, which leaves 72 for the
// file name itself.
constexpr std::size_t kConfigNameLimit = 80;

// Turns a fraction into a whole percentage: "0.35" gives 35, "2" is clamped to 100 and a negative
// value to 0. Text that is not entirely a number gives 0.
std::uint8_t menu_volume_percent(std::string_view value) {
  // std::from_chars accepts no leading plus, so one is taken off here. A second sign keeps the
  // plus in place and the parse fails; otherwise "+-0.5" would pass as a negative number.
  if (value.starts_with('+') && value.size() > 1 && value[1] != '-' && value[1] != '+') {
    value.remove_prefix(1);
  }
  double fraction = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), fraction);
  // NaN has to be turned away before the clamp, which would let it through to an integer cast that
  // is undefined for it. Infinity may pass, since the clamp bounds it.
  if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
      std::isnan(fraction)) {
    return 0;
  }
  return static_cast<std::uint8_t>(std::clamp(std::round(fraction * 100), 0.0, 100.0));
}

// Accepts a size name or a number: "small" gives 3, "0" rises to 1 and "9" falls to 5. Anything
// else gives 4, the same as the default of crosshair_size.
std::uint8_t crosshair_size_scale(std::string_view value) {
  static constexpr std::pair<std::string_view, std::uint8_t> kNames[] = {
      {"tiny", 1}, {"extra_small", 2}, {"small", 3}, {"medium", 4}, {"large", 5}, {"extra_large", 5},
  };
  for (const auto& [name, scale] : kNames) {
    if (value == name) return scale;
  }
  const auto number = parse_byte_number(value);
  if (!number) return 4;
  return std::clamp<std::uint8_t>(*number, 1, 5);
}

void read_config_cvars(std::string_view cfg, ClientOptions& r) {
  // A missing cvar leaves the field at its stored value. The comparison is textual, so only an
  // exact "0" switches the field off; "0.0" counts as on, which is why net_graph has its own test.
  const auto on_unless_zero = [&](std::string_view cvar, bool& field) {
    if (const auto value = cfg_cvar_value(cfg, cvar)) field = *value != "0";
  };
  on_unless_zero("m_rawinput", r.raw_mouse);
  // Any rate other than the exact text "100000" switches the option off, "25000" for example.
  if (const auto value = cfg_cvar_value(cfg, "rate")) r.optimal_rate = *value == "100000";
  on_unless_zero("cl_minmodels", r.extra_fps);
  on_unless_zero("cl_weather", r.weather);
  on_unless_zero("cl_shadows", r.shadows);
  // The sense is reversed here: the cvar says that the HUD is drawn, the field that it is hidden.
  if (const auto value = cfg_cvar_value(cfg, "hud_draw")) r.hud_hidden = *value == "0";
  if (const auto value = cfg_cvar_value(cfg, "net_graph")) {
    r.net_graph = *value != "0" && *value != "0.0";
  }
  on_unless_zero("cl_righthand", r.right_hand);
  on_unless_zero("hud_radar_mode", r.radar_advanced);
  if (const auto value = cfg_cvar_value(cfg, "MP3Volume")) r.menu_volume = menu_volume_percent(*value);
  if (const auto value = cfg_cvar_value(cfg, "cl_crosshair_size")) {
    r.crosshair_size = crosshair_size_scale(*value);
  }
  if (const auto value = cfg_cvar_value(cfg, "cl_crosshair_color")) {
    // A colour that cannot be converted leaves the stored one in place.
    if (auto color = rgb_text_to_hex(*value)) r.crosshair_color = std::move(*color);
  }
  on_unless_zero("cl_crosshair_translucent", r.crosshair_alpha);
  on_unless_zero("cl_dynamiccrosshair", r.crosshair_dynamic);
  // One cvar drives all three flags, so they are set together and at most one ends up true. "0"
  // clears all of them.
  if (const auto value = cfg_cvar_value(cfg, "cl_crosshair_type")) {
    r.crosshair_circle = *value == "2";
    r.crosshair_dot = *value == "3";
    r.crosshair_t = *value == "1";
  }
}

// The game may be writing the file, or a foreign one may be huge: what cannot be read within the
// usual cap holds no cvars. The cvars are ASCII, so a line the client saved in a single-byte code
// page (a Cyrillic name is common) is passed over alone.
std::string read_config_cfg_text(const fs::path& game_folder) {
  // A failure here is not reported: empty text simply overrides no option. read_binds, in
  // contrast, returns the same failure to its caller.
  const auto path = resolve_game_path(game_folder, kConfigCfgPath);
  if (!path) return {};
  const auto bytes = read_text_file_capped(*path);
  if (!bytes) return {};
  return valid_utf8_lines(*bytes);
}

ClientFace face_of(const ClientOptions& o) {
  return ClientFace{.language = o.language,
                    .steam = o.steam,
                    .browser_tab = o.browser_tab,
                    .browser_auto = o.browser_auto,
                    .game_scheme = o.game_scheme,
                    .hud_color = o.hud_color,
                    .smoke_color = o.smoke_color,
                    .hud_roster = o.hud_roster,
                    .spectator_cs2 = o.spectator_cs2,
                    .avatar = o.avatar};
}

// A bind line's key and command, quotes around either or both taken off.
std::optional<KeyBind> parse_bind_line(std::string_view line) {
  // Both accepted forms are five characters long, which the substr(5) below relies on. The caller
  // passes the line already trimmed, so an indented bind still matches.
  if (!line.starts_with("bind ") && !line.starts_with("bind\t")) return std::nullopt;
  const std::string_view rest = trim(line.substr(5));
  if (rest.empty()) return std::nullopt;
  std::string_view key;
  std::string_view after_key;
  if (rest.front() == '"') {
    const std::size_t closing = rest.find('"', 1);
    // An opening quote without its partner gives no reliable end of the key, so the line is
    // dropped.
    if (closing == std::string_view::npos) return std::nullopt;
    key = trim(rest.substr(1, closing - 1));
    after_key = rest.substr(closing + 1);
  } else {
    const std::size_t key_end = first_white_space(rest);
    if (key_end == rest.size()) return std::nullopt;
    key = rest.substr(0, key_end);
    after_key = rest.substr(key_end);
  }
  // Trimmed on both sides of the quote removal: bind "F1" " say hi " gives the key F1 and the
  // command say hi.
  const std::string_view command = trim(trim_quotes(trim(after_key)));
  if (key.empty() || command.empty()) return std::nullopt;
  return KeyBind{std::string(key), std::string(command)};
}

// Appends to `list` instead of replacing it, so that the size cap spans several folders. A folder
// that does not exist adds nothing and is no error.
Result<void> list_client_configs(const fs::path& folder, std::string_view prefix,
                                 std::vector<std::string>& list) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return {};
  const CoreError unreadable{"Не удалось прочитать папку cstrike"};
  fs::directory_iterator entry(folder, error);
  if (error) return unreadable;
  // A failed increment makes the iterator equal to the end, so the loop stops as if finished. Only
  // the check of `error` after it tells a broken listing from a complete one.
  for (; entry != fs::directory_iterator(); entry.increment(error)) {
    const std::string name = to_display_text(entry->path().filename().native());
    const std::string lower = ascii_lower(name);
    // Compared in lower case, so "Config.CFG" is left out too; the name is listed with its own
    // letter case.
    if (lower.size() < 4 || !lower.ends_with(".cfg") || lower == "config.cfg" ||
        lower == "launcher.cfg" || lower == "userconfig.cfg") {
      continue;
    }
    std::string listed = std::string(prefix) + name;
    // Directory order is unspecified, so once the cap is reached, which names made it in depends
    // on the file system.
    if (listed.size() <= kConfigNameLimit && list.size() < kConfigListLimit) {
      list.push_back(std::move(listed));
    }
  }
  if (error) return unreadable;
  return {};
}

}  // namespace

Result<ClientOptions> read_client_options_from_game(Connection& db, const fs::path& game_folder,
                                                    const fs::path& key_file) {
  auto stored = load_client_options(db, key_file);
  if (!stored) return stored.error();
  // Whatever the client's files do not hold stays the player's stored choice: a client that has
  // not written a cvar or row yet must not reset what was chosen in the launcher.
  ClientOptions r = std::move(*stored);
  read_config_cvars(read_config_cfg_text(game_folder), r);

  ClientFace face = read_client_vdf_settings(game_folder, face_of(r));
  r.language = std::move(face.language);
  r.browser_tab = std::move(face.browser_tab);
  r.steam = face.steam;
  r.browser_auto = face.browser_auto;
  // Unlike the other face fields, an empty scheme does not replace the stored one.
  if (!face.game_scheme.empty()) r.game_scheme = std::move(face.game_scheme);
  r.hud_color = std::move(face.hud_color);
  r.smoke_color = std::move(face.smoke_color);
  r.hud_roster = face.hud_roster;
  r.spectator_cs2 = face.spectator_cs2;
  r.avatar = std::move(face.avatar);

  // A value the options could not hold (a quote inside, too long) is a line that cannot be read
  // back: the stored one stays, or the save below would refuse the whole record.
  if (auto identity = read_client_identity(game_folder)) {
    if (!identity->nick.empty() && validate_nickname(identity->nick)) {
      r.nickname = std::move(identity->nick);
    }
    if (!identity->password.empty() && validate_cfg_value(identity->password)) {
      r.password = std::move(identity->password);
    }
  }

  if (auto saved = save_client_options(db, r, key_file); !saved) return saved.error();
  return r;
}

Result<ClientOptions> read_client(AppState& state, std::string_view path,
                                  const fs::path& key_file) {
  // The guard lives until the return, so loading, merging and saving happen under one lock and no
  // other holder can change the record in between.
  auto guard = lock_database(state);
  if (!guard) return guard.error();
  if (trim(path).empty()) return load_client_options(guard->db(), key_file);
  const auto folder = resolve_game_folder(path, state.environment.sandbox_game_dir);
  if (!folder) return folder.error();
  return read_client_options_from_game(guard->db(), *folder, key_file);
}

// Returns the binds in file order and keeps repeats of the same key. A config.cfg that cannot be
// read is an error, not an empty list.
Result<std::vector<KeyBind>> read_binds(const fs::path& sandbox_game_dir, std::string_view path) {
  const auto folder = resolve_game_folder(path, sandbox_game_dir);
  if (!folder) return folder.error();
  const auto config = resolve_game_path(*folder, kConfigCfgPath);
  if (!config) return config.error();
  const auto bytes = read_text_file_capped(*config);
  if (!bytes) return bytes.error();
  const std::string text = to_display_text(*bytes);

  std::vector<KeyBind> binds;
  std::size_t candidates = 0;
  for (std::size_t start = 0; start < text.size() && candidates < kBindLimit;) {
    // Without a final newline, find returns npos and min brings it back to the text's size;
    // `start` then passes the end and the loop finishes.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const auto candidate = parse_bind_line(trim(std::string_view(text).substr(start, end - start)));
    start = end + 1;
    if (!candidate) continue;
    // Counted before validation, so refused lines use up the limit as well: 80 parsed lines of
    // which 10 are refused give 70 binds.
    ++candidates;
    if (auto bind = validate_key_bind(candidate->key, candidate->command)) {
      binds.push_back(std::move(*bind));
    }
  }
  return binds;
}

Result<std::vector<std::string>> list_configs(const fs::path& sandbox_game_dir,
                                              std::string_view path) {
  const auto folder = resolve_game_folder(path, sandbox_game_dir);
  if (!folder) return folder.error();
  std::vector<std::string> list;
  // The configs folder goes first and so has first claim on the shared cap: if it fills all 80
  // places, nothing from cstrike is added.
  for (const auto& [relative, prefix] : {std::pair{"cstrike/configs", "configs/"},
                                         std::pair{"cstrike", ""}}) {
    const auto searched = resolve_game_path(*folder, relative);
    if (!searched) return searched.error();
    if (auto listed = list_client_configs(*searched, prefix, list); !listed) return listed.error();
  }
  // std::unique removes only neighbouring repeats, so the sort has to come first.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}
