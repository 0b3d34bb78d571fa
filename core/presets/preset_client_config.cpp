/*
 * Puts a preset's client settings into the text of the game's configuration files and takes them
 * out again. Applying edits one file's text per call: cfg files line by line, VDF files key by key
 * below a fixed root. Reverting goes through a set of paths, captures a file's present text as a
 * blob, puts back from the base blob what the preset had set, and names the resulting blob in the
 * plan. Both directions build their lists with the same helpers, so revert needs the settings that
 * were applied.
 */
#include "core/presets/preset_client_config.h"

#include <functional>
#include <utility>
#include <vector>

#include "base/text.h"
#include "core/client/client_options.h"
#include "core/formats/client_languages.h"
#include "core/formats/client_text.h"
#include "core/game_folder/game_file_names.h"
#include "core/mods/game_files.h"
#include "core/mods/run_steps.h"

namespace {

constexpr std::string_view kClientVdf = "platform/config/VelmoraClient.vdf";
constexpr std::string_view kMiscellaneousVdf = "cstrike/MiscellaneousSettings.vdf";
constexpr std::string_view kClientRoot = "VelmoraClient";
constexpr std::string_view kMiscellaneousRoot = "MiscellaneousSettings";
// Later the sole sign that an exec line in userconfig.cfg came from a preset. A changed spelling
// would leave lines already in players' files unrecognised.
constexpr std::string_view kPresetExecMarker = " // orvanix:preset-exec";

using CvarPairs = std::vector<std::pair<std::string, std::string>>;

struct VdfSetting {
  std::string section;
  std::string key;
  std::string value;
};

// A setting the manifest leaves out yields no pair, so neither apply nor revert touches its cvar.
// Revert uses the names alone and ignores the values.
CvarPairs preset_cvar_lines(const PresetManifest& settings) {
  CvarPairs cvars;
  if (settings.default_nickname) cvars.emplace_back("name", *settings.default_nickname);
  if (settings.menu_volume) {
    const unsigned volume = *settings.menu_volume;
    // The volume counts hundredths and is written with two decimals: 5 gives 0.05, 70 gives 0.70,
    // 100 gives 1.00. Without the padding zero, 5 would become 0.5.
    const unsigned hundredths = volume % 100;
    cvars.emplace_back("MP3Volume", std::to_string(volume / 100) + "." +
                                        (hundredths < 10 ? "0" : "") + std::to_string(hundredths));
  }
  if (settings.default_fov) cvars.emplace_back("default_fov", std::to_string(*settings.default_fov));
  if (settings.roster_enabled) cvars.emplace_back("cl_team_roster", *settings.roster_enabled ? "1" : "0");
  if (settings.spectator_mode) {
    cvars.emplace_back("cl_spectator_style", *settings.spectator_mode == "cs2" ? "1" : "0");
  }
  return cvars;
}

// Revert takes section and key from these rows and ignores the value, so there it matters that a
// language or scheme was set, not which one.
std::vector<VdfSetting> preset_vdf_values(const PresetManifest& settings,
                                          std::optional<std::string_view> client_language,
                                          std::optional<std::string_view> client_scheme) {
  std::vector<VdfSetting> values;
  if (client_language) {
    values.push_back({"General", "language", client_language_name(*client_language)});
  }
  if (client_scheme) values.push_back({"General", "Scheme", std::string(*client_scheme)});
  if (settings.roster_enabled) {
    values.push_back({"Hud", "roster", *settings.roster_enabled ? "1" : "0"});
  }
  if (settings.spectator_mode) {
    values.push_back({"Hud", "spectator", *settings.spectator_mode == "cs2" ? "cs2" : "stock"});
  }
  if (settings.hud_color) values.push_back({"Hud", "hud_color", *settings.hud_color});
  return values;
}

// The section bears the root's own name. Without a scheme the value is empty, which does for
// revert, as that looks the value up in the base.
std::vector<VdfSetting> scheme_setting(std::optional<std::string_view> client_scheme) {
  return {{std::string(kMiscellaneousRoot), "Scheme", std::string(client_scheme.value_or(""))}};
}

// Ends at the first white space and loses one surrounding pair of quotes. A blank line gives an
// empty word. Quotes do not protect spaces: a quoted word with a space inside is cut there and
// keeps its opening quote.
std::string_view first_cfg_word(std::string_view line) {
  std::size_t begin = 0;
  while (begin < line.size() && is_ascii_white_space(line[begin])) ++begin;
  std::size_t end = begin;
  while (end < line.size() && !is_ascii_white_space(line[end])) ++end;
  std::string_view word = line.substr(begin, end - begin);
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
    word = word.substr(1, word.size() - 2);
  }
  return word;
}

bool has_first_word(std::string_view line, std::string_view name) {
  return equals_ignoring_ascii_case(first_cfg_word(line), name);
}

// The line end is trimmed before the marker is looked for. Both conditions must hold, so an exec
// line the player wrote without the marker stays.
bool is_preset_exec_line(std::string_view line) {
  std::string_view trimmed = line;
  while (!trimmed.empty() && is_ascii_white_space(trimmed.back())) trimmed.remove_suffix(1);
  return has_first_word(line, "exec") && trimmed.ends_with(kPresetExecMarker);
}

// Words after the second are ignored, so a trailing comment does not hide the line. A
// commented-out line fails, because its first word begins with slashes.
bool is_userconfig_exec_line(std::string_view line) {
  std::string_view words[2];
  std::size_t at = 0;
  for (std::string_view& word : words) {
    while (at < line.size() && is_ascii_white_space(line[at])) ++at;
    const std::size_t begin = at;
    while (at < line.size() && !is_ascii_white_space(line[at])) ++at;
    word = line.substr(begin, at - begin);
  }
  return equals_ignoring_ascii_case(words[0], "exec") &&
         (equals_ignoring_ascii_case(words[1], "userconfig.cfg") ||
          equals_ignoring_ascii_case(words[1], "\"userconfig.cfg\""));
}

bool holds_userconfig_exec_line(std::string_view text) {
  for (const std::string_view line : split_lines_keeping_ends(text)) {
    if (is_userconfig_exec_line(line)) return true;
  }
  return false;
}

std::string drop_userconfig_exec_lines(std::string_view text) {
  std::string kept;
  for (const std::string_view line : split_lines_keeping_ends(text)) {
    if (!is_userconfig_exec_line(line)) kept += line;
  }
  return kept;
}

// Closes an unfinished last line first, or the old and the new command would merge into one. The
// added line must bring its own end.
void append_line(std::string& text, std::string_view line) {
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text += line;
}

// The first line that `matches` becomes `replacement` and later ones go; when none matched, a
// non-empty replacement is added at the end on a line of its own.
std::string replace_matching_lines(std::string_view text,
                                   const std::function<bool(std::string_view)>& matches,
                                   std::string_view replacement) {
  std::string out;
  bool matched = false;
  for (const std::string_view line : split_lines_keeping_ends(text)) {
    if (!matches(line)) {
      out += line;
      continue;
    }
    // With the lines name "a", a bind and name "b", and the replacement name "c", the result is
    // name "c" followed by the bind. An empty replacement deletes the matches. The replacement
    // needs its own line end, as the matched line's goes too.
    if (!matched) out += replacement;
    matched = true;
  }
  if (!matched && !replacement.empty()) append_line(out, replacement);
  return out;
}

std::string set_preset_exec_line(std::string_view text, std::string_view line) {
  return replace_matching_lines(text, is_preset_exec_line, line);
}

std::string replace_cvar_lines(std::string_view text, std::string_view name,
                               std::string_view replacement) {
  return replace_matching_lines(
      text, [name](std::string_view line) { return has_first_word(line, name); }, replacement);
}

Result<std::string> apply_vdf_settings(std::string_view text, std::string_view root,
                                       const std::vector<VdfSetting>& settings) {
  auto edited = ensure_vdf_root(text, root);
  if (!edited) return edited.error();
  for (const VdfSetting& setting : settings) {
    edited = set_rooted_vdf_key(*edited, root, setting.section, setting.key, setting.value);
    if (!edited) return edited.error();
  }
  return edited;
}

// Each key gets the value the base text's section has for it, or goes when the base has none.
Result<std::string> revert_vdf_settings(std::string_view text, std::string_view base,
                                        std::string_view root,
                                        const std::vector<VdfSetting>& settings) {
  auto edited = ensure_vdf_root(text, root);
  if (!edited) return edited.error();
  for (const VdfSetting& setting : settings) {
    std::optional<std::string> value;
    // The key is looked up in the section's own slice of the base, so the same key in another
    // section is not picked up.
    if (const auto block = find_vdf_block(base, setting.section)) {
      value = vdf_row_value(base.substr(block->begin, block->end - block->begin), setting.key);
    }
    edited = set_rooted_vdf_key(*edited, root, setting.section, setting.key, value);
    if (!edited) return edited.error();
  }
  return edited;
}

// For each cvar the preset set, gathers the base's lines for it and puts them where the first
// present line stands, whatever value that holds now. A base line name "Ann" thus returns in place
// of the preset's nickname; without one the cvar's lines go.
std::string revert_config_cfg(std::string_view text, std::string_view base,
                              const PresetConfigRevert& context) {
  std::string reverted(text);
  const auto base_lines = split_lines_keeping_ends(base);
  for (const auto& [name, value] : preset_cvar_lines(context.settings)) {
    std::string collected;
    for (const std::string_view line : base_lines) {
      if (has_first_word(line, name)) collected += line;
    }
    reverted = replace_cvar_lines(reverted, name, collected);
  }
  // The preset made config.cfg run userconfig.cfg for its exec line; a base that ran it already
  // keeps the line.
  if (context.had_config_to_exec && !holds_userconfig_exec_line(base)) {
    reverted = drop_userconfig_exec_lines(reverted);
  }
  return reverted;
}

Result<std::string> reverted_text(std::string_view path, std::string_view text,
                                  std::string_view base, const PresetConfigRevert& context) {
  if (path == kConfigCfgPath) return revert_config_cfg(text, base, context);
  if (path == kUserconfigCfgPath) return set_preset_exec_line(text, "");
  if (path == kClientVdf) {
    return revert_vdf_settings(
        text, base, kClientRoot,
        preset_vdf_values(context.settings, context.client_language, context.client_scheme));
  }
  if (path == kMiscellaneousVdf) {
    return revert_vdf_settings(text, base, kMiscellaneousRoot, scheme_setting(std::nullopt));
  }
  return std::string(base);
}

// A VDF file that holds nothing but its empty root and sections after the revert.
bool is_bare_vdf_skeleton(std::string_view text) {
  for (const std::string_view line : split_lines_keeping_ends(text)) {
    const std::string_view trimmed = trim(line);
    // Names are compared exactly, so a key row, a comment or a differently spelled section keeps
    // the file. An empty text counts as bare.
    if (!trimmed.empty() && trimmed != "{" && trimmed != "}" && trimmed != "\"VelmoraClient\"" &&
        trimmed != "\"General\"" && trimmed != "\"Hud\"" &&
        trimmed != "\"MiscellaneousSettings\"") {
      return false;
    }
  }
  return true;
}

Result<std::optional<std::string>> stored_text(const PresetConfigRevert& context,
                                               std::string_view text) {
  auto blob = store_settings_blob(context.backup_dir, context.scratch_folder, text);
  if (!blob) return blob.error();
  return std::optional<std::string>(std::move(*blob));
}

Result<std::optional<std::string>> reverted_entry(
    const PresetConfigRevert& context, const std::string& path,
    const std::map<std::string, std::optional<std::string>>& bases) {
  const auto current_blob = capture_game_file(context.game_root, context.backup_dir, path);
  if (!current_blob) return current_blob.error();
  const auto current = read_settings_blob(context.backup_dir, *current_blob);
  if (!current) return current.error();
  const auto base_entry = bases.find(path);
  // A path missing from the bases is treated like one whose base names no blob.
  const auto base = read_settings_blob(
      context.backup_dir, base_entry == bases.end() ? std::nullopt : base_entry->second);
  if (!base) return base.error();

  // With no present file there is nothing to edit: the base comes back whole, or the file stays
  // absent if there was none.
  if (!*current) {
    if (!*base) return std::optional<std::string>();
    return stored_text(context, **base);
  }
  const auto text = reverted_text(path, **current, base->value_or(""), context);
  if (!text) return text.error();
  // Without a base the file goes once nothing of the player's is left. A cfg must be fully empty,
  // but a VDF has passed through ensure_vdf_root and may still hold its skeleton, hence the looser
  // test. With a base, even an empty result is stored.
  if (!*base) {
    const bool is_vdf = path == kClientVdf || path == kMiscellaneousVdf;
    if (is_vdf ? is_bare_vdf_skeleton(*text) : text->empty()) return std::optional<std::string>();
  }
  return stored_text(context, *text);
}

}  // namespace

Result<std::optional<std::string>> apply_preset_client_config(
    std::string_view path, const std::optional<std::string>& content,
    const PresetManifest& settings, std::optional<std::string_view> client_language,
    std::optional<std::string_view> client_scheme, std::optional<std::string_view> config_to_exec) {
  using Applied = std::optional<std::string>;
  const std::string_view text = content ? std::string_view(*content) : std::string_view();
  if (path == kConfigCfgPath) {
    std::string edited(text);
    for (const auto& [name, value] : preset_cvar_lines(settings)) {
      edited = replace_cvar_lines(edited, name, name + " " + ::quoted(value) + "\n");
    }
    // The preset's exec line lives in userconfig.cfg, which config.cfg must run.
    if (config_to_exec && !holds_userconfig_exec_line(edited)) {
      // The check looks at the edited text, so applying the preset again adds no second line.
      append_line(edited, "exec userconfig.cfg\n");
    }
    if (!content && edited.empty()) return Applied();
    return Applied(std::move(edited));
  }
  if (path == kUserconfigCfgPath) {
    if (config_to_exec) {
      const auto name = validate_config_name(*config_to_exec);
      if (!name) return name.error();
      return Applied(
          set_preset_exec_line(text, "exec " + ::quoted(*name) + std::string(kPresetExecMarker) + "\n"));
    }
    // With nothing to execute, a marked line from an earlier preset is taken out. A missing file
    // counts as unchanged here, since both texts are empty.
    std::string edited = set_preset_exec_line(text, "");
    if (edited == text) return Applied();
    return Applied(std::move(edited));
  }
  if (path == kClientVdf) {
    const auto values = preset_vdf_values(settings, client_language, client_scheme);
    // Returned before the VDF is edited, so a preset without such settings neither adds a root nor
    // fails on a malformed file.
    if (values.empty()) return Applied();
    auto edited = apply_vdf_settings(text, kClientRoot, values);
    if (!edited) return edited.error();
    return Applied(std::move(*edited));
  }
  if (path == kMiscellaneousVdf && client_scheme) {
    auto edited = apply_vdf_settings(text, kMiscellaneousRoot, scheme_setting(client_scheme));
    if (!edited) return edited.error();
    return Applied(std::move(*edited));
  }
  return Applied();
}

Result<void> revert_preset_client_config(
    const PresetConfigRevert& context,
    const std::map<std::string, std::optional<std::string>>& bases, FilePlan& plan) {
  for (const std::string& path : context.paths) {
    auto entry = reverted_entry(context, path, bases);
    if (!entry) return entry.error();
    // An entry without a value is stored as well: it stands for a file that is to be absent.
    plan[path] = std::move(*entry);
  }
  return {};
}
