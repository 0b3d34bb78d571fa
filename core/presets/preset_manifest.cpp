/*
 * Turns the bytes of a preset manifest into a checked PresetManifest. parse_preset_manifest
 * verifies the revision, then the code, version and items, then the visibility, then reads the
 * settings into typed members and applies their rules; the first fault ends it. Reading and
 * judging are separate: the read functions look at JSON types and number ranges, the check
 * functions at meaning, and a few of these also rewrite a value into its normal form.
 * check_preset_manifest stops after the items. The remaining functions name scheme files, shorten
 * items to summaries and look for stored wallpapers.
 */
#include "core/presets/preset_manifest.h"

#include <algorithm>
#include <limits>
#include <set>
#include <span>
#include <system_error>

#include "base/text.h"
#include "core/client/client_options.h"
#include "core/formats/colors.h"
#include "core/formats/manifest_revision.h"
#include "core/formats/preset_code.h"
#include "core/mods/archive_checks.h"
#include "core/net/web_url.h"
#include "core/presets/preset_common.h"
#include "core/presets/preset_runtime.h"

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kItemLimit = 200;
constexpr std::uint64_t kArchiveLimit = 100 * 1024 * 1024;
constexpr std::uint64_t kImageLimit = 12 * 1024 * 1024;
constexpr std::size_t kImageUrlLimit = 2048;
constexpr std::size_t kRoleLimit = 40;
constexpr std::size_t kSchemeNameLimit = 40;
constexpr std::string_view kSchemePrefix = "TrackerScheme_";

// The order of these name lists is part of the format: a record written as an array is read by
// position, and the readers below index by the same numbers. Moving or inserting a name means
// changing its reader as well.
constexpr std::array<std::string_view, 3> kAssetNames = {"url", "sha256", "size_bytes"};
constexpr std::array<std::string_view, 4> kLanguageNames = {"installer", "launcher", "client",
                                                            "fallback"};
constexpr std::array<std::string_view, 8> kItemNames = {"role",       "public_id", "id",
                                                        "title",      "sha256",    "size_bytes",
                                                        "root",       "url"};

// A record's values by declared position, from an object by name or from an array of exactly as
// many elements; null stands for a value not given. Nothing for any other JSON value.
std::optional<std::vector<const Json*>> record_values(const Json& value,
                                                      std::span<const std::string_view> names) {
  // The pointers lead into `value`, so the result is good only while that JSON lives unchanged.
  std::vector<const Json*> values(names.size(), nullptr);
  if (value.is_object()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto member = value.find(std::string(names[i]));
      if (member != value.end() && !member->is_null()) values[i] = &*member;
    }
    return values;
  }
  // An array must have its full length even where the last values are optional: ["/a.png", null,
  // null] is an asset, ["/a.png"] is not. An object may leave names out, and unknown names in it
  // are ignored.
  if (!value.is_array() || value.size() != names.size()) return std::nullopt;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!value[i].is_null()) values[i] = &value[i];
  }
  return values;
}

// A member of the manifest object; null counts as not given.
const Json* top_member(const Json& manifest, std::string_view name) {
  const auto member = manifest.find(std::string(name));
  return member == manifest.end() || member->is_null() ? nullptr : &*member;
}

// The readers answer false for a value of the wrong type; a value not given (nullptr) is an
// error only for the required ones.
bool read_text(const Json* value, std::string& out) {
  if (value == nullptr || !value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

bool read_optional_text(const Json* value, std::optional<std::string>& out) {
  if (value == nullptr) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

// A whole number of at least 0, however the value holds it.
std::optional<std::uint64_t> unsigned_number(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A parsed 5 is already held as unsigned; this branch takes a signed value that is not negative.
  // 5.0 is a floating-point number and is refused.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

// The range is tested before the cast, so a number too large for the member is an error and does
// not wrap: in an 8-bit member 300 would otherwise become 44.
template <class Number>
bool read_optional_number(const Json* value, std::optional<Number>& out) {
  if (value == nullptr) return true;
  const auto number = unsigned_number(*value);
  if (!number || *number > std::numeric_limits<Number>::max()) return false;
  out = static_cast<Number>(*number);
  return true;
}

bool read_optional_flag(const Json* value, std::optional<bool>& out) {
  if (value == nullptr) return true;
  if (!value->is_boolean()) return false;
  out = value->get<bool>();
  return true;
}

std::optional<Asset> read_asset(const Json& value) {
  const auto values = record_values(value, kAssetNames);
  Asset asset;
  // The test of `values` must stay first, since the calls after it dereference it. The same holds
  // in the other record readers.
  if (!values || !read_text((*values)[0], asset.url) ||
      !read_optional_text((*values)[1], asset.sha256) ||
      !read_optional_number((*values)[2], asset.size_bytes)) {
    return std::nullopt;
  }
  return asset;
}

bool read_optional_asset(const Json* value, std::optional<Asset>& out) {
  if (value == nullptr) return true;
  out = read_asset(*value);
  return out.has_value();
}

bool read_optional_languages(const Json* value, std::optional<Languages>& out) {
  if (value == nullptr) return true;
  const auto values = record_values(*value, kLanguageNames);
  Languages languages;
  if (!values || !read_optional_text((*values)[0], languages.installer) ||
      !read_optional_text((*values)[1], languages.launcher) ||
      !read_optional_text((*values)[2], languages.client) ||
      !read_optional_text((*values)[3], languages.fallback)) {
    return false;
  }
  out = std::move(languages);
  return true;
}

// A list whose null elements stay as empty slots.
template <class Entry, class ReadEntry>
bool read_optional_slots(const Json* value, std::optional<std::vector<std::optional<Entry>>>& out,
                         ReadEntry read_entry) {
  if (value == nullptr) return true;
  if (!value->is_array()) return false;
  // Filled aside and moved out at the end, so a bad element leaves `out` untouched.
  std::vector<std::optional<Entry>> slots;
  for (const Json& element : *value) {
    // Null has to be caught before read_entry, whose empty answer means a wrong element. The empty
    // slot keeps the positions: [null, "/b.png"] leaves slot 0 empty and puts the picture in slot
    // 1.
    if (element.is_null()) {
      slots.emplace_back();
      continue;
    }
    auto entry = read_entry(element);
    if (!entry) return false;
    slots.push_back(std::move(entry));
  }
  out = std::move(slots);
  return true;
}

std::optional<std::string> read_slot_text(const Json& element) {
  if (!element.is_string()) return std::nullopt;
  return element.get<std::string>();
}

std::optional<PresetItem> read_item(const Json& value) {
  const auto values = record_values(value, kItemNames);
  PresetItem item;
  // The size is required, though it goes through the optional reader for its number checks; the
  // extra !size_bytes below refuses an item without one.
  std::optional<std::uint64_t> size_bytes;
  if (!values || !read_text((*values)[0], item.role) ||
      !read_text((*values)[1], item.public_id) || !read_optional_number((*values)[2], item.id) ||
      !read_optional_text((*values)[3], item.title) || !read_text((*values)[4], item.sha256) ||
      !read_optional_number((*values)[5], size_bytes) || !size_bytes ||
      !read_optional_text((*values)[6], item.root) || !read_text((*values)[7], item.url)) {
    return std::nullopt;
  }
  item.size_bytes = *size_bytes;
  return item;
}

// The settings as typed members; the rules come after.
std::optional<PresetManifest> read_manifest_settings(const Json& manifest) {
  PresetManifest settings;
  // The branch has a default rather than being optional: null is no branch at all.
  if (const auto branch = manifest.find("client_branch"); branch != manifest.end()) {
    // An absent branch leaves the member's default. A null one reaches read_text as a JSON value
    // that is not a string, so it fails the manifest, unlike the members below, where null counts
    // as not given.
    if (!read_text(&*branch, settings.client_branch)) return std::nullopt;
  }
  const auto member = [&manifest](std::string_view name) { return top_member(manifest, name); };
  if (!read_optional_text(member("launcher_theme"), settings.launcher_theme) ||
      !read_optional_text(member("accent"), settings.accent) ||
      !read_optional_slots(member("wallpaper_urls"), settings.wallpaper_urls, read_slot_text) ||
      !read_optional_slots(member("wallpapers"), settings.wallpapers, read_asset) ||
      !read_optional_asset(member("launcher_icon"), settings.launcher_icon) ||
      !read_optional_asset(member("client_background"), settings.client_background) ||
      !read_optional_text(member("default_nickname"), settings.default_nickname) ||
      !read_optional_text(member("client_scheme"), settings.client_scheme) ||
      !read_optional_number(member("menu_volume"), settings.menu_volume) ||
      !read_optional_flag(member("roster_enabled"), settings.roster_enabled) ||
      !read_optional_text(member("spectator_mode"), settings.spectator_mode) ||
      !read_optional_text(member("hud_color"), settings.hud_color) ||
      !read_optional_number(member("default_fov"), settings.default_fov) ||
      !read_optional_languages(member("lang_policy"), settings.lang_policy)) {
    return std::nullopt;
  }
  return settings;
}

// 26 characters of the catalog's alphabet: digits and upper-case letters but I, L, O and U.
bool is_archive_path(std::string_view url) {
  // The character test admits dots and slashes, so ".." needs a test of its own:
  // "/files/a/../b.zip" passes the rest and is refused by that one. No "%", "?" or ":" gets
  // through, so the path cannot carry escapes, a query or a scheme.
  return url.starts_with("/files/") && url.ends_with(".zip") &&
         url.find("..") == std::string_view::npos &&
         std::all_of(url.begin(), url.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == '/' || c == '_';
         });
}

// No space, no C0 or C1 control, no DEL, no NUL, no backslash. The text is valid UTF-8 (the JSON
// reader saw to it), so 0xC2 always leads a two-byte character.
bool has_only_visible_characters(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto byte = static_cast<unsigned char>(url[i]);
    if (byte < 0x21 || byte == 0x7f || byte == '\\') return false;
    if (byte == 0xc2 && i + 1 < url.size() && static_cast<unsigned char>(url[i + 1]) <= 0x9f) {
      return false;
    }
  }
  return true;
}

enum class Digest { Required, Optional };

// Checks one picture's address, digest and declared size. With Digest::Optional a missing digest
// is accepted, but one that is given must still be well formed. A size may be missing in either
// case; if given it lies between 1 byte and kImageLimit.
Result<void> check_preset_asset(const Asset& asset, Digest digest) {
  // "//host/a.png" begins with a slash but names another host, so it is no site path and must pass
  // validate_download_url like a full address.
  const bool site_path = asset.url.starts_with("/") && !asset.url.starts_with("//");
  const bool valid =
      asset.url.size() <= kImageUrlLimit && has_only_visible_characters(asset.url) &&
      (site_path || validate_download_url(asset.url)) &&
      (digest == Digest::Optional || asset.sha256) &&
      (!asset.sha256 || is_sha256_text(*asset.sha256)) &&
      (!asset.size_bytes || (*asset.size_bytes >= 1 && *asset.size_bytes <= kImageLimit));
  if (!valid) return invalid_preset_settings_error();
  return {};
}

// The values of a HUD colour text: parts split at ASCII white space, each an optional "+" and
// decimal digits of at most 255.
std::optional<std::vector<unsigned>> parse_hud_color(std::string_view text) {
  // Empty or blank text gives an empty list and no error; the caller refuses it by wanting exactly
  // three values. "+255  128 0" gives 255, 128 and 0, and "256 0 0" gives nothing.
  std::vector<unsigned> values;
  std::size_t at = 0;
  while (at < text.size()) {
    if (is_ascii_white_space(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !is_ascii_white_space(text[end])) ++end;
    std::string_view part = text.substr(at, end - at);
    if (part.starts_with("+")) part.remove_prefix(1);
    const auto value = parse_decimal(part);
    if (!value || *value > 255) return std::nullopt;
    values.push_back(static_cast<unsigned>(*value));
    at = end;
  }
  return values;
}

// The rules of the settings, in the order their faults are reported.
Result<void> check_manifest_settings(PresetManifest& settings) {
  const auto invalid = invalid_preset_settings_error;
  if (!is_valid_preset_code(settings.client_branch)) return invalid();
  if (settings.launcher_theme && !is_valid_preset_code(*settings.launcher_theme)) return invalid();
  // This asks only whether the name is acceptable. The Result counts as true even when it holds no
  // file, so "stock" passes; the setting itself stays as written.
  if (settings.client_scheme && !tracker_scheme_file(*settings.client_scheme)) return invalid();
  if (settings.menu_volume && *settings.menu_volume > 100) return invalid();
  if (settings.default_fov && (*settings.default_fov < 1 || *settings.default_fov > 179)) {
    return invalid();
  }
  if (settings.spectator_mode && *settings.spectator_mode != "cs2" &&
      *settings.spectator_mode != "stock" && *settings.spectator_mode != "default") {
    return invalid();
  }
  if (settings.accent && !is_css_color(*settings.accent)) return invalid();
  // Two is also the number of slots preset_wallpaper_flags looks at. Empty slots count towards it.
  if (settings.wallpaper_urls && settings.wallpaper_urls->size() > 2) return invalid();
  if (settings.wallpapers && settings.wallpapers->size() > 2) return invalid();
  if (settings.default_nickname) {
    auto nickname = validate_nickname(*settings.default_nickname);
    // The nickname keeps its own error text, unlike the other settings, which share one.
    if (!nickname) return nickname.error();
    settings.default_nickname = std::move(*nickname);
  }
  if (settings.hud_color) {
    const auto values = parse_hud_color(*settings.hud_color);
    if (!values || values->size() != 3) return invalid();
    // Written back with single spaces and without plus signs: "+10   20 30" becomes "10 20 30".
    settings.hud_color = std::to_string((*values)[0]) + " " + std::to_string((*values)[1]) + " " +
                         std::to_string((*values)[2]);
  }
  // The pointers lead into `settings`, so its lists and pictures may not be replaced before the
  // loop below is done.
  std::vector<const Asset*> images;
  if (settings.wallpapers) {
    for (const auto& wallpaper : *settings.wallpapers) {
      if (wallpaper) images.push_back(&*wallpaper);
    }
  }
  if (settings.client_background) images.push_back(&*settings.client_background);
  if (settings.launcher_icon) images.push_back(&*settings.launcher_icon);
  for (const Asset* image : images) {
    if (auto checked = check_preset_asset(*image, Digest::Required); !checked) return checked;
  }
  if (settings.wallpaper_urls) {
    for (const auto& url : *settings.wallpaper_urls) {
      if (!url) continue;
      // These are bare addresses with no place for a digest or a size, hence Digest::Optional and
      // the two empty members.
      if (auto checked = check_preset_asset(Asset{*url, {}, {}}, Digest::Optional); !checked) {
        return checked;
      }
    }
  }
  return {};
}

}  // namespace

Result<PresetManifest> parse_preset_manifest(std::string_view bytes, std::string_view code) {
  // The revision comes first, so no member is interpreted in a manifest whose revision does not
  // hold.
  auto manifest = verify_manifest_revision(bytes);
  if (!manifest) return manifest.error();
  auto items = validate_preset_manifest(*manifest, code);
  if (!items) return items.error();
  // Only a text other than "public" and "draft" is refused. A visibility that is absent, null or
  // not a text lets the manifest through.
  if (const Json* visibility = top_member(*manifest, "visibility");
      visibility && visibility->is_string() && *visibility != "public" && *visibility != "draft") {
    return CoreError{"Пресет не опубликован"};
  }
  auto settings = read_manifest_settings(*manifest);
  if (!settings) return invalid_preset_settings_error();
  if (auto checked = check_manifest_settings(*settings); !checked) return checked.error();
  // The items were checked above from the same JSON; read_manifest_settings leaves the list empty,
  // so without this line the preset would have no files.
  settings->items = std::move(*items);
  return std::move(*settings);
}

Result<std::vector<PresetItem>> validate_preset_manifest(const Json& manifest,
                                                         std::string_view code) {
  if (!is_valid_preset_code(code)) return CoreError{"Некорректный код пресета"};
  const auto version = manifest.find("schema_version");
  // An absent version and one that is no whole number both end as an empty optional, which equals
  // neither 1 nor 2, so they get the same error as an unknown version.
  const auto version_number =
      version == manifest.end() ? std::nullopt : unsigned_number(*version);
  if (version_number != 1u && version_number != 2u) {
    return CoreError{"Неподдерживаемая версия манифеста"};
  }
  const auto preset = manifest.find("preset");
  // The manifest has to name the very code it was asked for, so one stored or served under another
  // preset's code is not applied.
  if (preset == manifest.end() || !preset->is_string() || *preset != code) {
    return CoreError{"Манифест относится к другому пресету"};
  }
  const auto listed = manifest.find("items");
  if (listed == manifest.end() || !listed->is_array()) return CoreError{"Манифест повреждён"};
  std::vector<PresetItem> items;
  for (const Json& element : *listed) {
    auto item = read_item(element);
    if (!item) return CoreError{"Манифест повреждён"};
    items.push_back(std::move(*item));
  }
  // Counted after reading, so a malformed element is reported before an excess of items. Exactly
  // 200 items are allowed.
  if (items.size() > kItemLimit) return CoreError{"В пресете слишком много файлов"};
  // The views point into the items' own strings, so the list may not change while the set is in
  // use. Repeats are judged by public_id alone: two items with different ids and the same digest
  // both pass.
  std::set<std::string_view> seen;
  for (const PresetItem& item : items) {
    if (auto valid = validate_preset_item(item); !valid) return valid.error();
    if (!seen.insert(item.public_id).second) return CoreError{"Файл повторяется в пресете"};
  }
  return items;
}

// For callers that need the items alone: visibility and settings are not looked at, so a manifest
// may pass here and fail parse_preset_manifest.
Result<std::vector<PresetItem>> check_preset_manifest(std::string_view bytes,
                                                      std::string_view code) {
  auto manifest = verify_manifest_revision(bytes);
  if (!manifest) return manifest.error();
  return validate_preset_manifest(*manifest, code);
}

// Takes a finished item rather than JSON, so items that reach a download by another way can be
// held to the same rules. The role is 1 to 40 lower-case ASCII letters or underscores, and the
// archive 1 byte to 100 MiB.
Result<void> validate_preset_item(const PresetItem& item) {
  const bool role_valid =
      !item.role.empty() && item.role.size() <= kRoleLimit &&
      std::all_of(item.role.begin(), item.role.end(),
                  [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
  if (!role_valid || !is_archive_path(item.url) || !is_catalog_file_id(item.public_id) ||
      !is_sha256_text(item.sha256) || item.size_bytes < 1 || item.size_bytes > kArchiveLimit) {
    return CoreError{"Манифест содержит некорректный файл"};
  }
  return {};
}

// Three answers are possible: an error for an unusable name, an empty optional where no scheme
// file is named (blank text, "stock", "default"), or the file's bare name. Callers must tell the
// first two apart, since the Result is true for the second.
Result<std::optional<std::string>> tracker_scheme_file(std::string_view scheme) {
  const std::string_view trimmed = trim(scheme);
  if (trimmed.empty()) return std::optional<std::string>();
  const struct {
    std::string_view name;
    std::optional<std::string_view> file;
  } kKnown[] = {
      {"stock", std::nullopt},
      {"default", std::nullopt},
      {"cs16", "TrackerScheme_Classic.res"},
      {"classic", "TrackerScheme_Classic.res"},
      {"classicplus", "TrackerScheme_Classic.res"},
      {"dark", "TrackerScheme_Night.res"},
      {"night", "TrackerScheme_Night.res"},
      {"sapphire", "TrackerScheme_Graphite.res"},
      {"graphite", "TrackerScheme_Graphite.res"},
  };
  const std::string lowered = ascii_lower(trimmed);
  // The known names are compared whole and without regard to ASCII case, before any path or suffix
  // is cut. So "Dark" gives TrackerScheme_Night.res, while "dark.res" falls through and gives
  // TrackerScheme_dark.res.
  for (const auto& known : kKnown) {
    if (lowered != known.name) continue;
    if (!known.file) return std::optional<std::string>();
    return std::optional<std::string>(std::string(*known.file));
  }
  // Cuts folder, suffix and prefix in that order, then puts prefix and suffix back:
  // "resource/TrackerScheme_Foo.res" becomes "TrackerScheme_Foo.res", "TrackerScheme_Foo", "Foo",
  // and in the end TrackerScheme_Foo.res. A plain "Foo" gives the same file.
  std::string_view name = trimmed;
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  // Only the lower-case suffix is cut. With ".RES" the dot stays in the name and the character
  // test refuses it.
  if (name.ends_with(".res")) name.remove_suffix(4);
  if (name.size() >= kSchemePrefix.size() &&
      (name.starts_with(kSchemePrefix) || name.starts_with("trackerscheme_"))) {
    // Both spellings of the prefix have the same length, 14 characters, so one cut serves either.
    name.remove_prefix(kSchemePrefix.size());
  }
  // With neither dots nor slashes in the name, the result is a single file name and cannot lead
  // into another folder. The limit of 40 counts the name without prefix and suffix.
  const bool valid = !name.empty() && name.size() <= kSchemeNameLimit &&
                     std::all_of(name.begin(), name.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '-' || c == '_';
                     });
  if (!valid) return invalid_preset_settings_error();
  return std::optional<std::string>(std::string(kSchemePrefix) + std::string(name) + ".res");
}

// Takes the list by value and moves the texts out of it; a caller that still needs its items
// passes a copy. The order is kept.
std::vector<PresetItemSummary> preset_item_summaries(std::vector<PresetItem> items) {
  std::vector<PresetItemSummary> summaries;
  summaries.reserve(items.size());
  for (PresetItem& item : items) {
    summaries.push_back(PresetItemSummary{item.id, std::move(item.public_id),
                                          std::move(item.role), std::move(item.title)});
  }
  return summaries;
}

std::array<bool, 2> preset_wallpaper_flags(const fs::path& data_dir, std::string_view code) {
  std::array<bool, 2> flags{};
  for (unsigned slot = 0; slot < flags.size(); ++slot) {
    // symlink_status does not follow a link, so a link in the wallpaper's place counts as no
    // wallpaper, as do a folder, a missing file and a failed look.
    std::error_code error;
    const auto status = fs::symlink_status(preset_wallpaper_path(data_dir, code, slot), error);
    flags[slot] = !error && status.type() == fs::file_type::regular;
  }
  return flags;
}
