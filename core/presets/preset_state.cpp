#include "core/presets/preset_state.h"

#include <system_error>

#include "base/json_text.h"
#include "core/game_folder/folder_settings.h"
#include "core/game_folder/game_folder.h"
#include "core/presets/preset_common.h"
#include "core/client/menu_tiles.h"
#include "platform/digest.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

// The pending manifest copy is one fetched manifest, whose download cap it keeps.
constexpr std::size_t kManifestLimit = 2 * 1024 * 1024;
constexpr std::uintmax_t kClientBackgroundLimit = 12 * 1024 * 1024;

Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// game_path, else managed_game_target, holds a client the folder rule accepts.
Result<bool> has_client(Connection& db, const fs::path& sandbox_game_dir) {
  auto game_path = read_game_path(db);
  if (!game_path) return game_path.error();
  if (!game_path->empty() && resolve_game_folder(*game_path, sandbox_game_dir)) return true;
  auto managed = read_nonempty_setting(db, "managed_game_target");
  if (!managed) return managed.error();
  return *managed && resolve_game_folder(**managed, sandbox_game_dir);
}

// A stored text member: required ones must be given, and null is never a text.
bool read_baseline_text(const Json& object, const char* name, std::string& out, bool required) {
  const auto member = object.find(name);
  if (member == object.end()) return !required;
  if (!member->is_string()) return false;
  out = member->get<std::string>();
  return true;
}

bool read_baseline_optional(const Json& object, const char* name,
                            std::optional<std::string>& out) {
  const auto member = object.find(name);
  if (member == object.end() || member->is_null()) return true;
  if (!member->is_string()) return false;
  out = member->get<std::string>();
  return true;
}

}  // namespace

PresetState placeholder_preset_state() {
  PresetState state;
  state.pending = true;
  state.client_pending = true;
  return state;
}

Json preset_state_json(const PresetState& state) {
  Json items = Json::array();
  for (const PresetItemSummary& item : state.items) {
    items.push_back(Json{{"publicId", item.public_id},
                         {"id", item.id ? Json(*item.id) : Json(nullptr)},
                         {"title", text_or_null(item.title)},
                         {"role", item.role}});
  }
  return Json{{"code", text_or_null(state.code)},
              {"pending", state.pending},
              {"clientPending", state.client_pending},
              {"theme", text_or_null(state.theme)},
              {"accent", text_or_null(state.accent)},
              {"items", std::move(items)},
              {"wallpapers", Json::array({state.wallpapers[0], state.wallpapers[1]})}};
}

std::string serialize_preset_state(const PresetState& state) {
  // Every text here came from parsed JSON or a checked code, so it is valid UTF-8.
  return preset_state_json(state).dump();
}

Result<PresetState> read_preset_state(Connection& db, const fs::path& data_dir,
                                      const fs::path& sandbox_game_dir) {
  auto request = read_preset_setup_request(db);
  if (!request) return request.error();
  if (*request) {
    PresetState state;
    state.code = (*request)->code;
    state.pending = state.code.has_value();
    state.client_pending = !state.code;
    return state;
  }
  auto applied = read_runtime_preset(db);
  if (!applied) return applied.error();
  if (*applied) {
    auto manifest_text = read_nonempty_setting(db, "preset_manifest");
    if (!manifest_text) return manifest_text.error();
    if (!*manifest_text) return invalid_preset_settings_error();
    auto manifest = parse_preset_manifest(**manifest_text, **applied);
    if (!manifest) return manifest.error();
    PresetState state;
    state.code = **applied;
    state.theme = std::move(manifest->launcher_theme);
    state.accent = std::move(manifest->accent);
    state.items = preset_item_summaries(std::move(manifest->items));
    state.wallpapers = preset_wallpaper_flags(data_dir, **applied);
    return state;
  }
  auto requested = read_preset_request(db);
  if (!requested) return requested.error();
  auto client = has_client(db, sandbox_game_dir);
  if (!client) return client.error();
  PresetState state;
  state.code = *requested;
  state.pending = requested->has_value();
  state.client_pending = !*client;
  if (!*requested) return state;
  const FileRead copy =
      read_file_capped(data_dir / "preset_defaults.json", kManifestLimit, FinalLink::Refuse);
  if (copy.status != FileReadStatus::Read) return state;
  auto manifest = parse_preset_manifest(copy.bytes, **requested);
  if (!manifest) return state;
  state.theme = std::move(manifest->launcher_theme);
  state.accent = std::move(manifest->accent);
  state.wallpapers = preset_wallpaper_flags(data_dir, **requested);
  return state;
}

Result<Baseline> parse_baseline(std::string_view text) {
  const auto parsed = parse_json_text(text);
  if (!parsed || !parsed->value.is_object() || !parsed->duplicate_members.empty()) {
    return invalid_preset_settings_error();
  }
  const Json& object = parsed->value;
  Baseline baseline;
  if (!read_baseline_text(object, "accent", baseline.accent, true) ||
      !read_baseline_text(object, "locale", baseline.locale, true) ||
      !read_baseline_text(object, "branch", baseline.branch, true) ||
      !read_baseline_text(object, "nickname", baseline.nickname, false) ||
      !read_baseline_optional(object, "launcher_locale", baseline.launcher_locale) ||
      !read_baseline_optional(object, "client_locale", baseline.client_locale) ||
      !read_baseline_optional(object, "scheme", baseline.scheme)) {
    return invalid_preset_settings_error();
  }
  return baseline;
}

std::string serialize_baseline(const Baseline& baseline) {
  return Json{{"accent", baseline.accent},
              {"locale", baseline.locale},
              {"branch", baseline.branch},
              {"nickname", baseline.nickname},
              {"launcher_locale", text_or_null(baseline.launcher_locale)},
              {"client_locale", text_or_null(baseline.client_locale)},
              {"scheme", text_or_null(baseline.scheme)}}
      .dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<std::optional<ActivePreset>> read_active_preset(Connection& db) {
  auto code = read_runtime_preset(db);
  if (!code) return code.error();
  if (!*code) return std::optional<ActivePreset>();
  auto manifest_json = read_nonempty_setting(db, "preset_manifest");
  if (!manifest_json) return manifest_json.error();
  if (!*manifest_json) return invalid_preset_settings_error();
  auto manifest = parse_preset_manifest(**manifest_json, **code);
  if (!manifest) return manifest.error();
  auto baseline_text = read_nonempty_setting(db, "preset_baseline");
  if (!baseline_text) return baseline_text.error();
  if (!*baseline_text) return invalid_preset_settings_error();
  auto baseline = parse_baseline(**baseline_text);
  if (!baseline) return baseline.error();
  return std::optional<ActivePreset>(ActivePreset{std::move(**code), std::move(*manifest),
                                                  std::move(**manifest_json),
                                                  std::move(*baseline)});
}

Result<std::map<std::string, std::string>> prepare_client_background(
    const fs::path& data_dir, std::string_view code, const PresetManifest& manifest) {
  std::map<std::string, std::string> tiles;
  if (!manifest.client_background) return tiles;
  if (auto safe = preset_assets_dir(data_dir, code); !safe) return safe.error();
  const fs::path file = preset_assets_path(data_dir, code) / "client-background";
  std::error_code error;
  const auto status = fs::symlink_status(file, error);
  if (error || status.type() != fs::file_type::regular) return preset_save_error();
  const std::optional<std::string>& sha256 = manifest.client_background->sha256;
  if (sha256 && differs_ignore_case(sha256_file(file), *sha256)) return preset_save_error();
  const FileRead read = read_file_capped(file, kClientBackgroundLimit, FinalLink::Refuse);
  if (read.status != FileReadStatus::Read) return preset_save_error();
  auto made = menu_background_tiles(read.bytes);
  if (!made) return made.error();
  for (MenuTile& tile : *made) tiles.emplace(std::move(tile.path), std::move(tile.bytes));
  return tiles;
}
