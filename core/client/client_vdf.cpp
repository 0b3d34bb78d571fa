#include "core/client/client_vdf.h"

#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"
#include "core/formats/client_languages.h"
#include "core/formats/client_text.h"
#include "core/formats/colors.h"
#include "core/game_folder/game_folder.h"
#include "platform/game_path.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kClientRoot = "VelmoraClient";
constexpr std::string_view kClientVdf = "platform/config/VelmoraClient.vdf";
constexpr std::string_view kMiscellaneousVdf = "cstrike/MiscellaneousSettings.vdf";
constexpr std::string_view kAvatarPath = "/storage/avatars/{hash}.tga";
// "{steamid64}" is filled in by the client.
constexpr std::string_view kSteamAvatarAddress =
    "https://steamcommunity.com/profiles/{steamid64}?xml=1";

// The inverse of escape_vdf_value. Any other back-slash stays as it stands, so that a value the
// client wrote without escapes loses no character.
std::string unescape_vdf_value(std::string_view raw) {
  std::string value;
  for (std::size_t at = 0; at < raw.size(); ++at) {
    if (raw[at] == '\\' && at + 1 < raw.size() && (raw[at + 1] == '\\' || raw[at + 1] == '"')) ++at;
    value += raw[at];
  }
  return value;
}

constexpr std::string_view kUnreadableVdf = "Не удалось прочитать конфигурацию VDF игры";

// The file's bytes as they stand, so that a row the client wrote in a single-byte code page
// survives the edit. A missing file, or a folder or link in its place, is empty text (writing
// then refuses what is not a file); a file that cannot be read whole is an error, since
// rewriting it from nothing would lose the player's rows.
Result<std::string> read_client_vdf_bytes(const fs::path& path) {
  std::error_code error;
  if (fs::symlink_status(path, error).type() != fs::file_type::regular) return std::string();
  auto bytes = read_text_file_capped(path);
  if (!bytes) return CoreError{std::string(kUnreadableVdf)};
  return bytes;
}

// Checks the target's folder against the game folder itself, for the sentences the player reads;
// write_game_file_within then writes through a fresh temporary file and never replaces a link, so
// what can still fail is the new file taking the old one's place.
Result<void> write_client_vdf_atomically(const fs::path& game_folder, const fs::path& target,
                                         std::string_view text) {
  const CoreError unavailable{"Папка игры недоступна"};
  std::error_code error;
  const fs::path game = fs::canonical(game_folder, error);
  if (error) return unavailable;
  const fs::path folder = fs::canonical(target.parent_path(), error);
  if (error) return unavailable;
  if (!is_inside_folder(folder, game)) return CoreError{"Запись за пределы папки игры запрещена"};
  const GameWrite written = write_game_file_within(game, folder / target.filename(), text);
  if (written.failed_step == GameWriteStep::Replace) {
    return CoreError{"Не удалось заменить адрес аватаров"};
  }
  return written;
}

struct ClientVdfFile {
  fs::path path;
  std::string text;
};

Result<ClientVdfFile> open_client_vdf(const fs::path& game_folder) {
  const auto folder = resolve_game_path(game_folder, "platform/config");
  if (!folder) return folder.error();
  // Made one level at a time inside the game folder: a linked "platform" must not get a folder
  // made wherever it leads.
  if (!create_game_folder_within(game_folder, *folder)) {
    return CoreError{"Не удалось создать platform/config"};
  }
  auto path = resolve_game_path(game_folder, kClientVdf);
  if (!path) return path.error();
  auto text = read_client_vdf_bytes(*path);
  if (!text) return text.error();
  return ClientVdfFile{*path, std::move(*text)};
}

// The Hud section is not asked for: a file without it keeps having none.
bool has_launcher_sections(std::string_view text) {
  for (const std::string_view section : {"General", "Avatar", "Endpoints"}) {
    if (text.find(quoted(section)) == std::string_view::npos) return false;
  }
  return true;
}

// The whole file in the launcher's layout, carrying over the values it knows from `old`.
std::string client_vdf_text(std::string_view old, std::string_view avatar_address) {
  // An older key name counts only when the current one is absent.
  const auto old_value = [&](std::string_view key,
                             std::string_view older_key = {}) -> std::optional<std::string> {
    auto raw = find_vdf_value(old, key);
    if (!raw && !older_key.empty()) raw = find_vdf_value(old, older_key);
    if (!raw) return std::nullopt;
    return unescape_vdf_value(*raw);
  };
  const auto kept_or = [&](std::string_view key, std::string_view fallback,
                           std::string_view older_key = {}) {
    const auto value = old_value(key, older_key);
    return value && !value->empty() ? *value : std::string(fallback);
  };
  const auto exactly_or = [&](std::string_view key, std::string_view kept,
                              std::string_view otherwise, std::string_view older_key = {}) {
    return std::string(old_value(key, older_key) == kept ? kept : otherwise);
  };

  std::string general;
  general += vdf_row("steam_sync", kept_or("steam_sync", "1"));
  general += vdf_row("language", kept_or("language", "steam"));
  general += vdf_row("favorites_seeded", kept_or("favorites_seeded", "0"));
  general += vdf_row("steam_lock_name", exactly_or("steam_lock_name", "1", "0"));
  for (const std::string_view key : {"scheme", "browser_tab"}) {
    if (const auto value = old_value(key); value && !value->empty()) {
      general += vdf_row(key, *value);
    }
  }
  if (const auto value = old_value("browser_auto"); value == "1" || value == "0") {
    general += vdf_row("browser_auto", *value);
  }

  std::string hud;
  hud += vdf_row("roster", exactly_or("roster", "1", "0", "hud_roster"));
  hud += vdf_row("spectator", exactly_or("spectator", "cs2", "stock", "hud_spectator"));
  hud += vdf_row("smoke_color", kept_or("smoke_color", "210 210 210"));
  hud += vdf_row("hud_color", kept_or("hud_color", "255 176 0"));

  static constexpr std::pair<std::string_view, std::string_view> kAvatarKeys[] = {
      {"mode", "avatar_mode"}, {"aid", "avatar_aid"}, {"builtin", "avatar_builtin"},
      {"file", "avatar_file"}, {"steamid", ""},       {"stamp", "avatar_stamp"}};
  std::string avatar;
  for (const auto& [key, older_key] : kAvatarKeys) {
    avatar += vdf_row(key, old_value(key, older_key).value_or(""));
  }

  std::string endpoints;
  endpoints += vdf_row("avatar_hub", avatar_address);
  endpoints += vdf_row("avatar_steam", kSteamAvatarAddress);

  return quoted(kClientRoot) + "\n{\n" + vdf_section("General", general) +
         vdf_section("Hud", hud) + vdf_section("Avatar", avatar) +
         vdf_section("Endpoints", endpoints) + "}\n";
}

// Cuts every "master" pair out: the key, the white space after it and its value; the rest of the
// line stays. Tokens are taken in pairs, as the client reads them, so a value that happens to be
// "master" is never taken for a key.
std::string without_master_rows(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (auto pair = next_vdf_pair(text, 0); pair; pair = next_vdf_pair(text, pair->value.end + 1)) {
    if (text.substr(pair->key.begin, pair->key.end - pair->key.begin) == "master") {
      const std::size_t key_open = pair->key.begin - 1;
      out += text.substr(copied, key_open - copied);
      copied = pair->value.end + 1;
    }
  }
  out += text.substr(copied);
  return out;
}

std::string with_options(std::string text, const ClientOptions& options) {
  const auto flag = [](bool value) { return value ? "1" : "0"; };
  text = set_vdf_key(text, "General", "language", launch_language_name(options.language));
  text = set_vdf_key(text, "General", "steam_sync", flag(options.steam));
  text = set_vdf_key(text, "General", "browser_tab", options.browser_tab);
  text = set_vdf_key(text, "General", "browser_auto", flag(options.browser_auto));
  if (!options.game_scheme.empty()) {
    text = set_vdf_key(text, "General", "scheme", options.game_scheme);
  }
  text = set_vdf_key(text, "Hud", "roster", flag(options.hud_roster));
  text = set_vdf_key(text, "Hud", "spectator", options.spectator_cs2 ? "cs2" : "stock");
  text = set_vdf_key(text, "Hud", "smoke_color", hex_color_to_rgb(options.smoke_color));
  text = set_vdf_key(text, "Hud", "hud_color", hex_color_to_rgb(options.hud_color));
  const bool builtin = options.avatar != "default";
  text = set_vdf_key(text, "Avatar", "mode", builtin ? "builtin" : "default");
  text = set_vdf_key(text, "Avatar", "builtin", builtin ? options.avatar : "");
  return set_vdf_key(text, "Avatar", "file", "");
}

// The first scheme line becomes the launcher's; later ones stay. Without one, the launcher's
// line goes before the last line holding a "}", the root's end.
std::string with_scheme_line(std::string_view text, std::string_view scheme) {
  std::vector<std::string_view> lines = split_lines(text);
  const std::string owned = "\t\"Scheme\"\t\t" + quoted(scheme);
  bool replaced = false;
  for (std::string_view& line : lines) {
    const auto key = vdf_line_key(line);
    if (key && equals_ignoring_ascii_case(*key, "scheme")) {
      line = owned;
      replaced = true;
      break;
    }
  }
  if (!replaced) {
    auto closing = lines.end();
    for (auto it = lines.begin(); it != lines.end(); ++it) {
      if (it->find('}') != std::string_view::npos) closing = it;
    }
    lines.insert(closing, owned);
  }
  return join_lines(lines);
}

Result<void> write_scheme_line(const fs::path& game_folder, std::string_view scheme) {
  const auto path = resolve_game_path(game_folder, kMiscellaneousVdf);
  if (!path) return path.error();
  auto text = read_client_vdf_bytes(*path);
  if (!text) return text.error();
  if (text->empty()) *text = "\"MiscellaneousSettings\"\n{\n}\n";
  return write_client_vdf_atomically(game_folder, *path, with_scheme_line(*text, scheme));
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const ClientFace& face) {
  json = nlohmann::ordered_json::object();
  json["language"] = face.language;
  json["steam"] = face.steam;
  json["browserTab"] = face.browser_tab;
  json["browserAuto"] = face.browser_auto;
  json["gameScheme"] = face.game_scheme;
  json["hudColor"] = face.hud_color;
  json["smokeColor"] = face.smoke_color;
  json["hudRoster"] = face.hud_roster;
  json["spectatorCs2"] = face.spectator_cs2;
  json["avatar"] = face.avatar;
}

Result<void> sync_client_vdf(const fs::path& game_folder, std::string_view origin) {
  std::string_view site = trim(origin);
  while (site.ends_with('/')) site.remove_suffix(1);
  if (!(site.starts_with("http://") || site.starts_with("https://")) ||
      site.find('"') != std::string_view::npos) {
    return CoreError{"Адрес сайта для аватаров некорректный"};
  }
  const std::string avatar_address = std::string(site) + std::string(kAvatarPath);
  auto file = open_client_vdf(game_folder);
  if (!file) return file.error();
  std::string text;
  if (has_launcher_sections(file->text)) {
    text = set_vdf_key(file->text, "Endpoints", "avatar_hub", avatar_address);
    text = set_vdf_key(text, "Endpoints", "avatar_steam", kSteamAvatarAddress);
    text = without_master_rows(text);
  } else {
    text = client_vdf_text(file->text, avatar_address);
  }
  return write_client_vdf_atomically(game_folder, file->path, text);
}

Result<void> write_client_vdf_for_launch(const fs::path& game_folder,
                                         const ClientOptions& options) {
  auto file = open_client_vdf(game_folder);
  if (!file) return file.error();
  // The avatar address stays empty until the next sync fills it in.
  std::string text =
      has_launcher_sections(file->text) ? std::move(file->text) : client_vdf_text(file->text, "");
  if (auto written = write_client_vdf_atomically(game_folder, file->path,
                                                 with_options(std::move(text), options));
      !written) {
    return written;
  }
  if (options.game_scheme.empty()) return {};
  return write_scheme_line(game_folder, options.game_scheme);
}

ClientFace read_client_vdf_settings(const fs::path& game_folder, const ClientFace& fallback) {
  ClientFace face = fallback;
  const auto path = resolve_game_path(game_folder, kClientVdf);
  if (!path) return face;
  const auto bytes = read_client_vdf_bytes(*path);
  if (!bytes) return face;
  // A row in another code page is passed over alone, its field taken from `fallback`.
  const std::string text = valid_utf8_lines(*bytes);
  const auto value = [&](std::string_view key) { return find_vdf_value(text, key); };
  if (const auto language = value("language")) face.language = launch_language_code(*language);
  if (const auto steam = value("steam_sync")) face.steam = *steam == "1";
  if (const auto tab = value("browser_tab")) face.browser_tab = normalize_browser_tab(*tab);
  if (const auto automatic = value("browser_auto")) face.browser_auto = *automatic != "0";
  if (const auto scheme = vdf_row_value(text, "scheme")) {
    face.game_scheme = trim_option_text(*scheme);
  }
  if (const auto color = value("hud_color")) face.hud_color = rgb_text_to_hex_color(*color);
  if (const auto color = value("smoke_color")) face.smoke_color = rgb_text_to_hex_color(*color);
  if (const auto roster = value("roster")) face.hud_roster = *roster == "1";
  if (const auto spectator = value("spectator")) face.spectator_cs2 = *spectator == "cs2";
  if (const auto mode = value("mode")) {
    face.avatar = *mode == "builtin" ? value("builtin").value_or("default") : "default";
    if (face.avatar.empty()) face.avatar = "default";
  }
  return face;
}

Result<std::string> set_client_vdf_language(std::string_view text, std::string_view code) {
  auto rooted = ensure_vdf_root(text, kClientRoot);
  if (!rooted) return rooted;
  return set_rooted_vdf_key(*rooted, kClientRoot, "General", "language",
                            client_language_name(code));
}
