/*
 * Reads, checks, normalises and stores the player's client options. One table of fields ties each
 * JSON member name to a ClientOptions member, and both reading and writing walk it, so the two
 * agree on names and order. Reading checks only types and what an integer member can hold;
 * normalize_client_options then bends choices and numbers into the accepted set and refuses bad
 * texts. save_client_options normalises first, protects the password in a separate copy and writes
 * that as one setting; load_client_options reverses this without normalising again. The validators
 * at the end hold the character rules that normalising relies on.
 */
#include "core/client/client_options.h"

#include <algorithm>
#include <array>
#include <limits>
#include <type_traits>
#include <variant>

#include "base/text.h"
#include "core/formats/colors.h"
#include "platform/data_protection.h"

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

// Counted in Unicode characters, so 32 Cyrillic letters (64 bytes) fit. The key, command, file
// name, config name and media path limits below count bytes, and kStoredBindLimit counts binds.
constexpr std::size_t kCfgValueLimit = 32;
constexpr std::size_t kKeyLimit = 24;
constexpr std::size_t kBindCommandLimit = 64;
constexpr std::size_t kStoredBindLimit = 80;
constexpr std::size_t kFileNameLimit = 64;
constexpr std::size_t kConfigNameLimit = 80;
constexpr std::size_t kMediaPathLimit = 120;
constexpr std::string_view kSettingKey = "client_options";
// A HUD colour that normalises to exactly this value is replaced by kDefaultHudColor; the
// crosshair and smoke colours may keep it.
constexpr std::string_view kInvalidColor = "#d8ded3";
constexpr std::string_view kDefaultHudColor = "#ffb000";

// Joins the call operators of several lambdas in one object, so that std::visit picks the lambda
// by the type of the member pointer.
template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

using Member = std::variant<bool ClientOptions::*, std::uint32_t ClientOptions::*,
                            std::uint8_t ClientOptions::*, std::string ClientOptions::*,
                            std::vector<KeyBind> ClientOptions::*>;

// What a member takes when an object lacks it; std::monostate: the member is required.
using Absent = std::variant<std::monostate, bool, std::string_view>;

// An empty initialiser gives a variant its first alternative, here std::monostate, which is what
// read_client_options_json tests for.
constexpr Absent kRequired{};
constexpr Absent absent_flag(bool value) { return Absent{std::in_place_type<bool>, value}; }
constexpr Absent absent_text(std::string_view value) {
  return Absent{std::in_place_type<std::string_view>, value};
}

// `name` is the stored JSON name as well as the one read. Renaming a required member makes
// settings already stored under the old name load as corrupted.
struct Field {
  std::string_view name;
  Member member;
  Absent absent;
};

// The one list of the members: the reader, the writer and the JSON order all follow it.
const std::array<Field, 51>& option_fields() {
  using O = ClientOptions;
  // A member added later needs an absent value if settings stored before it are still to load;
  // with kRequired they are refused. The size 51 also stands in option_names and must change with
  // it: too many entries do not compile, but too few leave a nameless last entry with a null
  // member pointer.
  static const std::array<Field, 51> kFields = {{
      {"steam", &O::steam, kRequired},
      {"reopenLauncher", &O::reopen_launcher, kRequired},
      {"launchGameDirectly", &O::launch_game_directly, kRequired},
      {"language", &O::language, kRequired},
      {"rawMouse", &O::raw_mouse, kRequired},
      {"aimStable", &O::aim_stable, kRequired},
      {"maxFps", &O::max_fps, kRequired},
      {"extraFps", &O::extra_fps, kRequired},
      {"heapMb", &O::heap_mb, kRequired},
      {"width", &O::width, kRequired},
      {"height", &O::height, kRequired},
      {"freq", &O::freq, kRequired},
      {"softwareRenderer", &O::software_renderer, kRequired},
      {"menuVolume", &O::menu_volume, kRequired},
      {"crosshairSize", &O::crosshair_size, kRequired},
      {"crosshairGap", &O::crosshair_gap, kRequired},
      {"crosshairThick", &O::crosshair_thick, kRequired},
      {"crosshairDot", &O::crosshair_dot, kRequired},
      {"crosshairT", &O::crosshair_t, kRequired},
      {"crosshairCircle", &O::crosshair_circle, absent_flag(false)},
      {"crosshairDynamic", &O::crosshair_dynamic, kRequired},
      {"crosshairColor", &O::crosshair_color, kRequired},
      {"hudColor", &O::hud_color, kRequired},
      {"deathNotice", &O::death_notice, kRequired},
      {"nickname", &O::nickname, kRequired},
      {"password", &O::password, kRequired},
      {"configExec", &O::config_exec, kRequired},
      {"binds", &O::binds, kRequired},
      {"windowScheme", &O::window_scheme, absent_text("")},
      {"menuText", &O::menu_text, absent_text("")},
      {"fontFace", &O::font_face, absent_text("")},
      {"avatar", &O::avatar, absent_text("")},
      {"browserTab", &O::browser_tab, absent_text("internet")},
      {"browserAuto", &O::browser_auto, absent_flag(true)},
      {"optimalRate", &O::optimal_rate, absent_flag(false)},
      {"weather", &O::weather, absent_flag(false)},
      {"shadows", &O::shadows, absent_flag(false)},
      {"hudHidden", &O::hud_hidden, absent_flag(false)},
      {"netGraph", &O::net_graph, absent_flag(false)},
      {"rightHand", &O::right_hand, absent_flag(true)},
      {"crosshairAlpha", &O::crosshair_alpha, absent_flag(false)},
      {"stretchAspect", &O::stretch_aspect, absent_flag(false)},
      {"windowed", &O::windowed, absent_flag(false)},
      {"displayWide", &O::display_wide, absent_flag(true)},
      {"gameScheme", &O::game_scheme, absent_text("")},
      {"smokeColor", &O::smoke_color, absent_text("#d2d2d2")},
      {"hudRoster", &O::hud_roster, absent_flag(true)},
      {"spectatorCs2", &O::spectator_cs2, absent_flag(true)},
      {"radarAdvanced", &O::radar_advanced, absent_flag(true)},
      {"backgroundChoice", &O::background_choice, absent_text("")},
      {"musicChoice", &O::music_choice, absent_text("")},
  }};
  return kFields;
}

// Keeps the order of option_fields, so index i in the record found by find_record_members and
// index i in the table mean the same member.
const std::array<std::string_view, 51>& option_names() {
  static const std::array<std::string_view, 51> kNames = [] {
    std::array<std::string_view, 51> names;
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = option_fields()[i].name;
    return names;
  }();
  return kNames;
}

// The order must match the `texts` array in read_bind, which pairs names and targets by index.
constexpr std::array<std::string_view, 2> kBindNames = {"key", "command"};

// For a maximum of 255, 300 and -1 are answered as invalid values, while 60.0 or "60" is answered
// as a wrong type, because a float is not accepted even when it is whole.
Result<std::uint64_t> read_integer(const Json& value, std::uint64_t maximum) {
  const std::string expected = "an integer from 0 to " + std::to_string(maximum);
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() <= maximum) return value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    // Only "-0" is a signed integer in range.
    if (value.get<std::int64_t>() == 0) return std::uint64_t{0};
  } else {
    return CoreError{invalid_type_message(expected, value)};
  }
  return CoreError{"invalid value: " + value.dump() + ", expected " + expected};
}

Result<std::string> read_text(const Json& value) {
  if (!value.is_string()) return CoreError{invalid_type_message("a string", value)};
  return value.get<std::string>();
}

Result<KeyBind> read_bind(const Json& value, const DuplicateMembers& duplicates,
                          std::string_view pointer) {
  auto given = find_record_members(value, kBindNames, "struct KeyBind", duplicates, pointer);
  if (!given) return given.error();
  KeyBind bind;
  std::string* const texts[] = {&bind.key, &bind.command};
  for (std::size_t i = 0; i < kBindNames.size(); ++i) {
    if (given->values[i] == nullptr) continue;
    auto text = read_text(*given->values[i]);
    if (!text) return text.error();
    *texts[i] = std::move(*text);
  }
  // Missing members are looked for only after the given ones have been read, so {"key": 5} reports
  // the wrong type of key and not the missing command.
  for (std::size_t i = 0; i < kBindNames.size(); ++i) {
    if (given->values[i] == nullptr) return CoreError{missing_member_message(*given, i)};
  }
  return bind;
}

Result<std::vector<KeyBind>> read_binds(const Json& value, const DuplicateMembers& duplicates,
                                        std::string_view pointer) {
  if (!value.is_array()) return CoreError{invalid_type_message("a list of struct KeyBind", value)};
  std::vector<KeyBind> binds;
  binds.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // The index becomes part of the pointer, so duplicate members are looked up for this one bind
    // and not for the list as a whole.
    auto bind = read_bind(value[i], duplicates, json_pointer_child(pointer, std::to_string(i)));
    if (!bind) return bind.error();
    binds.push_back(std::move(*bind));
  }
  return binds;
}

Result<void> read_field(ClientOptions& options, const Member& member, const Json& value,
                        const DuplicateMembers& duplicates, std::string_view pointer) {
  // The visitor must cover each alternative of Member: a new member type without its own lambda
  // here does not compile.
  return std::visit(
      Overloaded{
          [&](bool ClientOptions::*flag) -> Result<void> {
            if (!value.is_boolean()) return CoreError{invalid_type_message("a flag", value)};
            options.*flag = value.get<bool>();
            return {};
          },
          [&](std::uint32_t ClientOptions::*number) -> Result<void> {
            auto read = read_integer(value, std::numeric_limits<std::uint32_t>::max());
            if (!read) return read.error();
            options.*number = static_cast<std::uint32_t>(*read);
            return {};
          },
          [&](std::uint8_t ClientOptions::*number) -> Result<void> {
            auto read = read_integer(value, std::numeric_limits<std::uint8_t>::max());
            if (!read) return read.error();
            // read_integer has already refused anything above 255, so the cast cannot wrap 256
            // round to 0.
            options.*number = static_cast<std::uint8_t>(*read);
            return {};
          },
          [&](std::string ClientOptions::*text) -> Result<void> {
            auto read = read_text(value);
            if (!read) return read.error();
            options.*text = std::move(*read);
            return {};
          },
          [&](std::vector<KeyBind> ClientOptions::*binds) -> Result<void> {
            auto read = read_binds(value, duplicates, pointer);
            if (!read) return read.error();
            options.*binds = std::move(*read);
            return {};
          },
      },
      member);
}

// The list gives flags an absent flag and texts an absent text; no other pair occurs.
void take_absent_value(ClientOptions& options, const Field& field) {
  // Visiting two variants instantiates the lambda for each pairing of member type and absent type,
  // including ones that could not be assigned, such as a flag to a list of binds. `if constexpr`
  // drops those bodies; a mismatched pair in the table would therefore compile and silently leave
  // the member at its ClientOptions default.
  std::visit(
      [&](auto member, auto absent) {
        using Value = std::remove_reference_t<decltype(options.*member)>;
        using Given = decltype(absent);
        if constexpr (std::is_same_v<Value, bool> && std::is_same_v<Given, bool>) {
          options.*member = absent;
        } else if constexpr (std::is_same_v<Value, std::string> &&
                             std::is_same_v<Given, std::string_view>) {
          options.*member = std::string(absent);
        }
      },
      field.member, field.absent);
}

// The same character rule serves every name the launcher puts into the client's files.
bool consists_of_ascii_word_characters(std::string_view text, std::string_view extra) {
  // Bytes of non-ASCII letters lie outside these ranges, so a Cyrillic name fails. An empty text
  // passes, which is why callers that need a name test for emptiness or an extension themselves.
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           extra.find(c) != std::string_view::npos;
  });
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  // The size test has to come first: without it the subtraction would wrap for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() &&
         equals_ignoring_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

// A path that stays inside the folder it is joined to.
bool is_safe_relative_path(std::string_view path, std::size_t limit) {
  // The back-slash and the colon are not in the permitted set, so "cfg\aim.cfg" and "C:/aim.cfg"
  // both fail; callers that accept back-slashes convert them first. Two dots in a row are refused
  // anywhere, even in "a..b.cfg".
  return path.size() <= limit && path.find("..") == std::string_view::npos &&
         !path.starts_with('/') && consists_of_ascii_word_characters(path, "-./_");
}

std::string with_forward_slashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// 1 to 32 characters, none of which could end a quoted cfg value or start a new command: the
// double quote, the semicolon, the back-slash and the control characters (C0, DEL, C1).
bool is_safe_cfg_text(std::string_view text) {
  // Must precede the counting and the control character search, which both take the text as UTF-8.
  if (!is_valid_utf8(text)) return false;
  const std::size_t characters = count_scalar_values(text);
  if (characters == 0 || characters > kCfgValueLimit) return false;
  // Stepping by bytes is enough for the ASCII characters, since no byte of a multi-byte UTF-8
  // sequence equals one. C1 controls take two bytes, so that test gets the whole text and a
  // position.
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"' || c == ';' || c == '\\' || control_character_length(text, at) != 0) return false;
  }
  return true;
}

// "default", "stock" and the empty text are no ".tga" file names: they become "default" too.
std::string normalize_avatar(std::string_view avatar) {
  const std::string_view trimmed = trim(avatar);
  // The case is kept and only the surrounding white space goes: " me.TGA " becomes "me.TGA".
  if (is_safe_file_name(trimmed) && ends_with_ignoring_case(trimmed, ".tga")) {
    return std::string(trimmed);
  }
  return "default";
}

std::uint32_t kept_if_listed(std::uint32_t value, std::initializer_list<std::uint32_t> listed) {
  // Zero marks a value that was not listed; there is no rounding to the nearest, so a heap of 768
  // becomes 0 and not 512 or 1024.
  return std::find(listed.begin(), listed.end(), value) != listed.end() ? value : 0;
}

std::uint32_t kept_if_within(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
  // Both bounds are included. A value outside them becomes 0 and is not clamped: a width of 8000
  // gives 0, not 7680.
  return value >= low && value <= high ? value : 0;
}

}  // namespace

ClientOptions default_client_options() { return ClientOptions{}; }

void to_json(nlohmann::ordered_json& json, const KeyBind& bind) {
  json = Json::object();
  json["key"] = bind.key;
  json["command"] = bind.command;
}

void to_json(nlohmann::ordered_json& json, const ClientOptions& options) {
  json = Json::object();
  // ordered_json keeps insertion order, so the table's order is the order in the written text.
  for (const Field& field : option_fields()) {
    std::visit([&](auto member) { json[std::string(field.name)] = options.*member; },
               field.member);
  }
}

Result<std::string> serialize_client_options(const ClientOptions& options) {
  try {
    return Json(options).dump();
  } catch (const Json::exception&) {
    // Only a text that is not UTF-8 cannot be written.
    return CoreError{"Не удалось сохранить настройки клиента"};
  }
}

Result<ClientOptions> read_client_options_json(const nlohmann::ordered_json& value,
                                               const DuplicateMembers& duplicates,
                                               std::string_view pointer) {
  auto given =
      find_record_members(value, option_names(), "struct ClientOptions", duplicates, pointer);
  if (!given) return given.error();
  // Two passes over the table follow: given members first, absent ones second. A wrong type is
  // thus reported ahead of a missing required member, whichever stands first in the table.
  ClientOptions options;
  const auto& fields = option_fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (given->values[i] == nullptr) continue;
    auto read = read_field(options, fields[i].member, *given->values[i], duplicates,
                           member_pointer(*given, i));
    if (!read) return read.error();
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (given->values[i] != nullptr) continue;
    if (std::holds_alternative<std::monostate>(fields[i].absent)) {
      return CoreError{missing_member_message(*given, i)};
    }
    take_absent_value(options, fields[i]);
  }
  return options;
}

Result<ClientOptions> load_client_options(Connection& db, const fs::path& key_file) {
  auto row = read_setting(db, kSettingKey);
  if (!row) return row.error();
  // Without a stored row the defaults come from ClientOptions itself; the table's absent values
  // apply only to a stored object that lacks a member.
  if (!*row) return default_client_options();
  const CoreError corrupted{"Настройки клиента повреждены"};
  const auto parsed = parse_json_text(**row);
  // The parser's and the reader's detailed messages are dropped here in favour of one sentence for
  // the player.
  if (!parsed) return corrupted;
  auto options = read_client_options_json(parsed->value, parsed->duplicate_members, "");
  if (!options) return corrupted;
  // A password that no longer opens (the store was copied to another user or machine) is none.
  options->password = unprotect_text(key_file, options->password).value_or("");
  return options;
}

Result<ClientOptions> save_client_options(Connection& db, const ClientOptions& options,
                                          const fs::path& key_file) {
  // Normalising has to come before protecting: the password rules apply to the clear text, and the
  // protected form need not meet them.
  auto normalized = normalize_client_options(options);
  if (!normalized) return normalized.error();
  // The protected password goes into this copy only. The caller gets `normalized` back, with the
  // password still in clear text, ready for use without a reload.
  ClientOptions stored = *normalized;
  auto password = protect_text(key_file, stored.password);
  if (!password) return CoreError{"Не удалось сохранить настройки клиента"};
  stored.password = std::move(*password);
  auto text = serialize_client_options(stored);
  if (!text) return text.error();
  if (auto written = write_setting(db, kSettingKey, *text); !written) return written.error();
  return normalized;
}

// Works on a copy and treats input in two ways: choices, sizes and colours are quietly replaced,
// while a bad nickname, password, config name or bind ends the call with an error. Replacements
// made before the error are lost with the copy.
Result<ClientOptions> normalize_client_options(const ClientOptions& options) {
  ClientOptions o = options;
  // The first entry of each list is the fallback, so an unknown language becomes "ru". Reordering
  // a list changes that fallback.
  o.language = pick_allowed_value(o.language, {"ru", "en", "pl", "pt", "zh", "client"});
  // At most one of the three shapes survives, with the circle ahead of the dot and the dot ahead
  // of the T: with all three set, only the circle remains.
  if (o.crosshair_circle) {
    o.crosshair_dot = false;
    o.crosshair_t = false;
  } else if (o.crosshair_dot) {
    o.crosshair_t = false;
  }
  o.window_scheme =
      pick_allowed_value(o.window_scheme, {"stock", "night", "olive", "blue", "amber", "plum"});
  o.menu_text = pick_allowed_value(o.menu_text, {"stock", "white", "green", "sky"});
  o.font_face = pick_allowed_value(
      o.font_face, {"stock", "Tahoma", "Arial", "Trebuchet MS", "Segoe UI", "Georgia"});
  o.avatar = normalize_avatar(o.avatar);
  o.browser_tab = normalize_browser_tab(o.browser_tab);
  o.game_scheme = trim_option_text(o.game_scheme);
  o.background_choice =
      normalize_media_choice(o.background_choice, {"bik", "png", "jpg", "jpeg", "webp", "tga"});
  o.music_choice = normalize_media_choice(o.music_choice, {"mp3"});

  o.heap_mb = kept_if_listed(o.heap_mb, {512, 1024, 2048});
  o.freq = kept_if_listed(o.freq, {60, 144, 240, 360});
  // Width and height are judged separately, so 320 by 1080 becomes 0 by 1080.
  o.width = kept_if_within(o.width, 640, 7680);
  o.height = kept_if_within(o.height, 480, 4320);
  // These four are clamped, not zeroed: a volume of 150 becomes 100, and a size or thickness of 0
  // becomes 1. The explicit template argument is needed because the literals are int and deduction
  // would fail against uint8_t.
  o.menu_volume = std::min<std::uint8_t>(o.menu_volume, 100);
  o.crosshair_size = std::clamp<std::uint8_t>(o.crosshair_size, 1, 10);
  o.crosshair_gap = std::min<std::uint8_t>(o.crosshair_gap, 10);
  o.crosshair_thick = std::clamp<std::uint8_t>(o.crosshair_thick, 1, 5);

  o.crosshair_color = normalize_hex_color(o.crosshair_color);
  o.hud_color = normalize_hex_color(o.hud_color);
  if (o.hud_color == kInvalidColor) o.hud_color = kDefaultHudColor;
  o.smoke_color = normalize_hex_color(o.smoke_color);
  o.death_notice = pick_allowed_value(o.death_notice, {"classic", "minimal", "cs2"});

  // The nickname and the password keep their text; the writers trim them themselves.
  if (!o.nickname.empty()) {
    // Only the verdict is used and the trimmed result is discarded. A nickname made of spaces
    // alone is not empty here, yet trims to nothing and is refused.
    if (auto checked = validate_nickname(o.nickname); !checked) return checked.error();
  }
  if (!o.password.empty()) {
    // Checked untrimmed: spaces at the ends count towards the 32 characters.
    if (auto checked = validate_cfg_value(o.password); !checked) return checked.error();
  }
  if (!o.config_exec.empty()) {
    auto cleaned = validate_config_name(o.config_exec);
    if (!cleaned) return cleaned.error();
    // Unlike the nickname, this takes the cleaned form: " cfg\aim.cfg " is kept as "cfg/aim.cfg".
    o.config_exec = std::move(*cleaned);
  }
  // The list is cut before it is checked, so the first 80 binds stay and a bad 81st causes no
  // error.
  if (o.binds.size() > kStoredBindLimit) o.binds.resize(kStoredBindLimit);
  for (KeyBind& bind : o.binds) {
    auto checked = validate_key_bind(bind.key, bind.command);
    // One bad bind refuses the whole set of options; it is not skipped.
    if (!checked) return checked.error();
    bind = std::move(*checked);
  }
  return o;
}

Result<std::string> validate_nickname(std::string_view nickname) {
  const std::string_view trimmed = trim(nickname);
  if (!is_safe_cfg_text(trimmed)) {
    return CoreError{"Ник может содержать до 32 символов без кавычек, слэша и точки с запятой"};
  }
  return std::string(trimmed);
}

Result<std::string> validate_cfg_value(std::string_view value) {
  if (!is_safe_cfg_text(value)) {
    return CoreError{"Значение может содержать до 32 символов без кавычек и точки с запятой"};
  }
  return std::string(value);
}

Result<KeyBind> validate_key_bind(std::string_view key, std::string_view command) {
  const std::string_view trimmed_key = trim(key);
  const std::string_view trimmed_command = trim(command);
  // Keys are limited to ASCII letters, digits and the underscore: "MOUSE1" passes, while a
  // punctuation key such as "[" is refused.
  if (trimmed_key.empty() || trimmed_key.size() > kKeyLimit ||
      !consists_of_ascii_word_characters(trimmed_key, "_")) {
    return CoreError{"Некорректная клавиша"};
  }
  if (auto checked = validate_cfg_value(trimmed_command); !checked) return checked.error();
  // The 32-character rule has already passed, so only multi-byte text can reach this: 32 two-byte
  // letters make exactly 64 bytes and pass, 22 three-byte characters make 66 and fail.
  if (trimmed_command.size() > kBindCommandLimit) {
    return CoreError{"Команда клавиши слишком длинная"};
  }
  return KeyBind{std::string(trimmed_key), std::string(trimmed_command)};
}

Result<std::string> validate_config_name(std::string_view name) {
  // Back-slashes are converted before the path check, which would refuse them.
  std::string cleaned = with_forward_slashes(trim(name));
  if (cleaned.empty() || !is_safe_relative_path(cleaned, kConfigNameLimit) ||
      !ends_with_ignoring_case(cleaned, ".cfg")) {
    return CoreError{"Некорректный файл конфигурации"};
  }
  return cleaned;
}

std::string pick_allowed_value(std::string_view value,
                               std::initializer_list<std::string_view> allowed) {
  // The comparison is exact, so "RU" is not "ru" and falls back. `allowed` must not be empty,
  // because its first entry is read when nothing matches.
  const bool listed = std::find(allowed.begin(), allowed.end(), value) != allowed.end();
  return std::string(listed ? value : *allowed.begin());
}

bool is_safe_file_name(std::string_view name) {
  // Slashes are outside the permitted set, so only a bare name passes, not a path with folders.
  return !name.empty() && name.size() <= kFileNameLimit &&
         name.find("..") == std::string_view::npos &&
         consists_of_ascii_word_characters(name, "._-");
}

std::string normalize_browser_tab(std::string_view tab) {
  return pick_allowed_value(tab, {"internet", "lan", "history", "favorites"});
}

std::string trim_option_text(std::string_view text) {
  const std::string_view trimmed = trim(text);
  // More than trimming: anything but a plain file name ending in ".res", in either case, comes
  // back as an empty text.
  if (is_safe_file_name(trimmed) && ends_with_ignoring_case(trimmed, ".res")) {
    return std::string(trimmed);
  }
  return {};
}

std::string normalize_media_choice(std::string_view choice,
                                   std::initializer_list<std::string_view> extensions) {
  const std::string path = with_forward_slashes(trim(choice));
  const bool known_extension =
      std::any_of(extensions.begin(), extensions.end(), [&](std::string_view extension) {
        // The list gives extensions without the dot, which is added here so that "song.mp3"
        // matches and "songmp3" does not.
        return ends_with_ignoring_case(path, "." + std::string(extension));
      });
  // A refused choice becomes empty, not an error. The result keeps its folders and case:
  // "music\Song.MP3" gives "music/Song.MP3".
  if (!known_extension || !is_safe_relative_path(path, kMediaPathLimit)) return {};
  return path;
}
