/*
 * Fetches a preset's manifest, archives and pictures into the data folder, records the applied
 * manifest as the defaults, and removes all this again on cleanup. A package is fetched in strict
 * order: manifest text, its check, then the archives it lists, reused from the cache when size and
 * digest match. Wallpapers pass through a temporary source file and are stored as lossless WebP,
 * while other pictures stay as downloaded. Cleanup depends on the stored code and a surviving
 * manifest copy to learn which archives to delete. The first failure ends an operation, and files
 * finished before it stay.
 */
#include "core/presets/preset_downloads.h"

#include <webp/encode.h>

#include <initializer_list>
#include <system_error>

#include "base/json_text.h"
#include "base/text.h"
#include "core/formats/manifest_revision.h"
#include "core/formats/preset_code.h"
#include "core/mods/archive_checks.h"
#include "core/net/downloader.h"
#include "core/net/web_url.h"
#include "core/presets/preset_common.h"
#include "core/presets/preset_runtime.h"
#include "core/pictures/pictures.h"
#include "core/site/site_origin.h"
#include "platform/digest.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

// Bounds the download as well as reading the text back, here and during cleanup.
constexpr std::uint64_t kManifestLimit = 2 * 1024 * 1024;
constexpr std::uint64_t kArchiveDownloadLimit = 200 * 1024 * 1024;
constexpr std::uint64_t kImageLimit = 12 * 1024 * 1024;
// Bounds the encoded WebP, not the downloaded source, which has its own cap.
constexpr std::size_t kWallpaperLimit = 4 * 1024 * 1024;
constexpr std::uint32_t kWallpaperWidth = 1200;
constexpr std::uint32_t kWallpaperHeight = 800;
constexpr const char* kDefaultsFile = "preset_defaults.json";

// The downloader calls its hook for every chunk, so "no progress" is a hook that does nothing.
void ignore_progress(std::uint64_t, std::optional<std::uint64_t>) {}

// A link falls under Other, so code that asks for a plain file or folder does not accept one.
enum class EntryKind { Missing, PlainFile, PlainFolder, Other };

// Looked at without following a link; an examination that fails is Other.
EntryKind entry_kind(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return EntryKind::Missing;
  if (error) return EntryKind::Other;
  if (status.type() == fs::file_type::regular) return EntryKind::PlainFile;
  if (status.type() == fs::file_type::directory) return EntryKind::PlainFolder;
  return EntryKind::Other;
}

// A cached archive is trusted only as a plain file of the item's size and digest.
bool is_cached_archive(const fs::path& path, const PresetItem& item) {
  if (entry_kind(path) != EntryKind::PlainFile) return false;
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  // The size is compared first, which spares hashing a file that cannot match. A digest that
  // cannot be computed counts as no match, and the archive is downloaded anew.
  if (error || size != item.size_bytes) return false;
  const auto digest = sha256_file(path);
  return digest && equals_ignoring_ascii_case(*digest, item.sha256);
}

// A site path on the origin, or an address of its own that the download rule accepts.
Result<std::string> image_url(std::string_view origin, std::string_view url) {
  if (url.starts_with("/")) return resolve_site_file_url(origin, url);
  auto checked = validate_download_url(url);
  if (!checked) return checked.error();
  return std::move(checked->text);
}

// The choice is made slot by slot: an entry in wallpapers wins, and wallpaper_urls fills a slot
// that has none. If wallpapers holds slot 0 alone and wallpaper_urls holds both, slot 1 comes from
// the second list, without a digest or size to check the download against.
std::optional<Asset> wallpaper_of_slot(const PresetManifest& manifest, std::size_t slot) {
  if (manifest.wallpapers && slot < manifest.wallpapers->size() && (*manifest.wallpapers)[slot]) {
    return (*manifest.wallpapers)[slot];
  }
  if (manifest.wallpaper_urls && slot < manifest.wallpaper_urls->size() &&
      (*manifest.wallpaper_urls)[slot]) {
    return Asset{*(*manifest.wallpaper_urls)[slot], std::nullopt, std::nullopt};
  }
  return std::nullopt;
}

// Grey widened to RGB and grey with alpha to RGBA: the encoder takes only those, and nothing of
// the picture is lost.
std::optional<std::string> encode_lossless_webp(const Picture& picture) {
  const bool alpha = picture.channels == 2 || picture.channels == 4;
  const int out_channels = alpha ? 4 : 3;
  const std::size_t pixels = std::size_t(picture.width) * picture.height;
  std::vector<std::uint8_t> samples(pixels * out_channels);
  for (std::size_t p = 0; p < pixels; ++p) {
    const std::uint16_t* in = &picture.samples[p * picture.channels];
    std::uint8_t* out = &samples[p * out_channels];
    const bool grey = picture.channels <= 2;
    // Samples sit in 16-bit cells, but convert_preset_wallpaper lets through 8-bit pictures alone,
    // so the cast loses nothing. A grey pixel 120 with alpha 200 becomes 120, 120, 120, 200; the
    // alpha is the last input channel.
    for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(grey ? in[0] : in[c]);
    if (alpha) out[3] = static_cast<std::uint8_t>(in[picture.channels - 1]);
  }
  std::uint8_t* encoded = nullptr;
  const int width = static_cast<int>(picture.width);
  const int height = static_cast<int>(picture.height);
  // The rows are packed without padding, so the stride is the width times the channel count: 1200
  // pixels with alpha take 4800 bytes.
  const std::size_t size =
      alpha ? WebPEncodeLosslessRGBA(samples.data(), width, height, width * 4, &encoded)
            : WebPEncodeLosslessRGB(samples.data(), width, height, width * 3, &encoded);
  // The encoder reports failure by a size of zero. Its buffer belongs to libwebp and must go back
  // through WebPFree on both ways out.
  if (size == 0 || encoded == nullptr) {
    WebPFree(encoded);
    return std::nullopt;
  }
  std::string bytes(reinterpret_cast<const char*>(encoded), size);
  WebPFree(encoded);
  return bytes;
}

// The file as UTF-8 text of at most `limit` bytes, a link in its place refused.
std::optional<std::string> read_text_file(const fs::path& path, std::size_t limit) {
  FileRead read = read_file_capped(path, limit, FinalLink::Refuse);
  if (read.status != FileReadStatus::Read || !is_valid_utf8(read.bytes)) return std::nullopt;
  return std::move(read.bytes);
}

// Removes the named entries of a plain folder below the data folder, then the folder itself
// when nothing else is left in it.
Result<void> empty_preset_folder(const fs::path& data_dir, const fs::path& relative,
                                 std::initializer_list<const char*> names) {
  // Names that are already gone do not stop the loop. Entries not listed stay, and the folder
  // itself is left to remove_folder_if_empty.
  for (const char* name : names) {
    if (auto removed = remove_file_if_present(data_dir, relative / name); !removed) return removed;
  }
  return {};
}

// fs::remove does not delete a folder that still has entries. That error is dropped on purpose, so
// a folder holding unknown files stays and cleanup goes on.
void remove_folder_if_empty(const fs::path& folder) {
  std::error_code ignored;
  fs::remove(folder, ignored);
}

// The archives a manifest text names, by the digest of each item that has a well-formed one.
Result<void> remove_named_archives(const fs::path& data_dir, std::string_view manifest_text) {
  // A text that cannot be parsed or has no item list names no archives; that is no error, or
  // cleanup could never finish.
  const auto parsed = parse_json_text(manifest_text);
  if (!parsed || !parsed->value.is_object()) return {};
  const auto items = parsed->value.find("items");
  if (items == parsed->value.end() || !items->is_array()) return {};
  for (const auto& item : *items) {
    if (!item.is_object()) continue;
    const auto sha256 = item.find("sha256");
    if (sha256 == item.end() || !sha256->is_string()) continue;
    const std::string digest = sha256->get<std::string>();
    // The text becomes part of a path to delete, so anything not shaped like a digest is passed
    // over first.
    if (!is_sha256_text(digest)) continue;
    const fs::path archive = fs::path("downloads") / cached_archive_path(digest);
    if (auto removed = remove_file_if_present(data_dir, archive); !removed) return removed;
  }
  return {};
}

}  // namespace

std::string default_client_branch() { return "stable"; }

Result<std::string> fetch_preset_manifest(const fs::path& downloads_dir, std::string_view origin,
                                          std::string_view code) {
  // Checked first because the code becomes part of both the address and the file path.
  if (!is_valid_preset_code(code)) return CoreError{"Некорректный код пресета"};
  auto url = resolve_site_file_url(origin, "/manifests/v1/presets/" + std::string(code) + ".json");
  if (!url) return url.error();
  const std::string relative = "presets/" + std::string(code) + ".json";
  auto file = download_file(downloads_dir, DownloadRequest{*url, relative, std::nullopt},
                            kManifestLimit, ignore_progress);
  if (!file) return file.error();
  auto text = read_text_file(*file, kManifestLimit);
  if (!text) return CoreError{"Не удалось прочитать манифест пресета"};
  return std::move(*text);
}

// The manifest is checked against the requested code before any archive is fetched. The returned
// text is the very text that was checked, and the paths stand in the order of its items.
Result<PresetPackage> fetch_preset_package(const fs::path& downloads_dir, std::string_view origin,
                                           std::string_view code) {
  auto text = fetch_preset_manifest(downloads_dir, origin, code);
  if (!text) return text.error();
  auto items = check_preset_manifest(*text, code);
  if (!items) return items.error();
  auto paths = download_preset_items(downloads_dir, origin, *items);
  if (!paths) return paths.error();
  return PresetPackage{std::move(*text), std::move(*paths)};
}

// Returns one path per item, in item order, whether cached or new. An item is validated before its
// digest is used to build a path. On failure no paths are returned, but finished downloads remain
// for the next attempt.
Result<std::vector<fs::path>> download_preset_items(const fs::path& base_dir,
                                                    std::string_view origin,
                                                    const std::vector<PresetItem>& items) {
  std::vector<fs::path> paths;
  for (const PresetItem& item : items) {
    if (auto valid = validate_preset_item(item); !valid) return valid.error();
    auto url = resolve_site_file_url(origin, item.url);
    if (!url) return url.error();
    const std::string relative = cached_archive_path(item.sha256);
    const fs::path path = base_dir / relative;
    if (is_cached_archive(path, item)) {
      paths.push_back(path);
      continue;
    }
    // The downloader renames its finished file over whatever stands at the path, a link too.
    auto file = download_file(base_dir, DownloadRequest{*url, relative, item.sha256},
                              kArchiveDownloadLimit, ignore_progress);
    if (!file) return file.error();
    paths.push_back(path);
  }
  return paths;
}

Result<std::vector<fs::path>> download_preset_archives(const fs::path& data_dir,
                                                       std::string_view origin,
                                                       std::string_view code,
                                                       const std::vector<PresetItem>& items) {
  const fs::path relative = fs::path("preset-assets") / std::string(code) / "archives";
  // Made through no link at all, so no link or junction leads the archives out of the data folder.
  if (!create_folder_below(data_dir, relative)) return preset_save_error();
  return download_preset_items(data_dir / relative, origin, items);
}

Result<std::string> download_preset_image(const fs::path& data_dir, std::string_view origin,
                                          std::string_view code, std::string_view file_name,
                                          const Asset& asset) {
  auto url = image_url(origin, asset.url);
  if (!url) return url.error();
  const std::string relative =
      "preset-assets/" + std::string(code) + "/" + std::string(file_name);
  std::optional<std::string_view> sha256;
  if (asset.sha256) sha256 = *asset.sha256;
  // A declared size replaces the general limit: an asset declared as 300000 bytes may bring no
  // more than that, even though 12 MiB would otherwise be allowed.
  const std::uint64_t cap = asset.size_bytes.value_or(kImageLimit);
  auto file = download_file(data_dir, DownloadRequest{*url, relative, sha256}, cap, ignore_progress);
  if (!file) return file.error();
  // The cap bounds the size from above; this comparison also catches a file shorter than declared.
  if (asset.size_bytes) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(*file, error);
    if (error || size != *asset.size_bytes) {
      return CoreError{"Размер изображения пресета не совпал"};
    }
  }
  FileRead read = read_file_capped(*file, cap, FinalLink::Refuse);
  if (read.status != FileReadStatus::Read) return preset_save_error();
  return std::move(read.bytes);
}

Result<std::string> convert_preset_wallpaper(std::string_view source_bytes) {
  auto picture = decode_picture(source_bytes);
  if (!picture) return picture.error();
  // The encoder has no 16-bit form; refused before the resize, which would not change that.
  if (picture->bits_per_channel != 8) return preset_save_error();
  const Picture fitted = fit_picture(*picture, kWallpaperWidth, kWallpaperHeight);
  auto encoded = encode_lossless_webp(fitted);
  if (!encoded || encoded->size() > kWallpaperLimit) return preset_save_error();
  return std::move(*encoded);
}

Result<void> download_preset_appearance(const fs::path& data_dir, std::string_view origin,
                                        std::string_view code, const PresetManifest& manifest) {
  // Must come before the first download, since the paths below are built on these folders.
  if (auto safe = preset_assets_dir(data_dir, code); !safe) return safe;
  const fs::path wallpapers = fs::path("preset_wallpapers") / std::string(code);
  const fs::path assets = fs::path("preset-assets") / std::string(code);
  for (unsigned slot = 0; slot < 2; ++slot) {
    const std::string wallpaper_name = "wallpaper-" + std::to_string(slot) + ".webp";
    const auto image = wallpaper_of_slot(manifest, slot);
    if (!image) {
      // An empty slot deletes the earlier wallpaper, or the preset would go on showing a picture
      // it no longer has.
      if (auto removed = remove_file_if_present(data_dir, wallpapers / wallpaper_name); !removed) {
        return removed;
      }
      continue;
    }
    const std::string source_name = "source-wallpaper-" + std::to_string(slot);
    auto source = download_preset_image(data_dir, origin, code, source_name, *image);
    if (!source) return source.error();
    auto converted = convert_preset_wallpaper(*source);
    if (!converted) return converted.error();
    if (!create_folder_below(data_dir, wallpapers)) return preset_save_error();
    if (auto written = write_file_atomically(preset_wallpaper_path(data_dir, code, slot),
                                             *converted);
        !written) {
      return written;
    }
    // The source goes after the converted file is in place. If a step before fails, it stays, and
    // run_preset_cleanup has its name on the list.
    if (auto removed = remove_file_if_present(data_dir, assets / source_name); !removed) {
      return removed;
    }
  }
  if (manifest.client_background) {
    auto background = download_preset_image(data_dir, origin, code, "client-background",
                                            *manifest.client_background);
    if (!background) return background.error();
    // Decoded just to prove that it is a readable picture; the file keeps its downloaded bytes and
    // the decoded form is dropped.
    if (auto picture = decode_picture(*background); !picture) return picture.error();
  }
  if (manifest.launcher_icon) {
    auto icon =
        download_preset_image(data_dir, origin, code, "launcher.ico", *manifest.launcher_icon);
    if (!icon) return icon.error();
  }
  return {};
}

// Keeps a copy of the manifest and the code it belongs to. The file is written before the row, so
// a failed write leaves the old code in place. What already matches is not written again, which
// makes a repeated call cheap.
Result<void> write_preset_defaults(Connection& db, const fs::path& data_dir,
                                   std::string_view manifest_text, std::string_view code) {
  const fs::path target = data_dir / kDefaultsFile;
  std::error_code error;
  // Comparing sizes first avoids reading a file that must differ, and gives the read below its
  // exact limit.
  const bool same_size = entry_kind(target) == EntryKind::PlainFile &&
                         fs::file_size(target, error) == manifest_text.size() && !error;
  const bool unchanged =
      same_size && [&] {
        const FileRead read = read_file_capped(target, manifest_text.size(), FinalLink::Refuse);
        return read.status == FileReadStatus::Read && read.bytes == manifest_text;
      }();
  if (!unchanged) {
    if (auto written = write_file_atomically(target, manifest_text); !written) return written;
  }
  auto stored = read_setting(db, "preset_defaults_code");
  if (!stored) return stored.error();
  if (*stored == code) return {};
  return write_setting(db, "preset_defaults_code", code);
}

// Can be repeated after a failure: the preset_cleanup row is emptied last, and files already gone
// count as removed. An absent or malformed code ends the run without touching anything, since the
// code is built into the paths to delete. The data folder's own copies are removed, not the
// settings in the game's files.
Result<void> run_preset_cleanup(Connection& db, const fs::path& data_dir) {
  auto stored = read_setting(db, "preset_cleanup");
  if (!stored) return stored.error();
  if (!*stored || !is_valid_preset_code(**stored)) return {};
  const std::string& code = **stored;
  const fs::path cached_manifest = fs::path("downloads") / "presets" / (code + ".json");
  // Either copy can supply the digests, the defaults file being tried first. This must happen
  // before both are deleted, as the archives' names are found nowhere else here.
  auto manifest_text = read_text_file(data_dir / kDefaultsFile, kManifestLimit);
  if (!manifest_text) manifest_text = read_text_file(data_dir / cached_manifest, kManifestLimit);
  if (manifest_text) {
    if (auto removed = remove_named_archives(data_dir, *manifest_text); !removed) return removed;
  }
  if (auto removed = remove_file_if_present(data_dir, cached_manifest); !removed) return removed;
  // Stops before the folders are entered if a link or a file stands in place of one.
  if (auto safe = preset_assets_dir(data_dir, code); !safe) return safe;

  const fs::path assets = fs::path("preset-assets") / code;
  if (entry_kind(data_dir / assets) == EntryKind::PlainFolder) {
    if (auto emptied = empty_preset_folder(data_dir, assets,
                                           {"wallpaper-0.webp", "wallpaper-1.webp",
                                            "source-wallpaper-0", "source-wallpaper-1",
                                            "client-background", "launcher.ico"});
        !emptied) {
      return emptied;
    }
    const fs::path archives = data_dir / assets / "archives";
    switch (entry_kind(archives)) {
      case EntryKind::Missing: break;
      case EntryKind::PlainFolder: {
        // remove_all takes links inside away as links, never what they lead to.
        std::error_code error;
        fs::remove_all(archives, error);
        if (error) return preset_save_error();
        break;
      }
      default: return preset_save_error();
    }
    remove_folder_if_empty(data_dir / assets);
  }
  const fs::path wallpapers = fs::path("preset_wallpapers") / code;
  if (entry_kind(data_dir / wallpapers) == EntryKind::PlainFolder) {
    if (auto emptied =
            empty_preset_folder(data_dir, wallpapers, {"wallpaper-0.webp", "wallpaper-1.webp"});
        !emptied) {
      return emptied;
    }
    remove_folder_if_empty(data_dir / wallpapers);
  }
  // Deleted this late so that a run that failed earlier still finds the digests when repeated. The
  // two rows follow, with the one that requests the cleanup at the very end.
  if (auto removed = remove_file_if_present(data_dir, kDefaultsFile); !removed) return removed;
  if (auto written = write_setting(db, "preset_defaults_code", ""); !written) return written;
  return write_setting(db, "preset_cleanup", "");
}

// Splits the relative path into folder and name for remove_file_below. A missing file is a
// success, which cleanup relies on when repeated; a refusal and a failure give the same error.
Result<void> remove_file_if_present(const fs::path& data_dir, const fs::path& relative) {
  switch (remove_file_below(data_dir, relative.parent_path(), relative.filename().native())) {
    case FileRemovalStatus::Removed:
    case FileRemovalStatus::Missing: return {};
    case FileRemovalStatus::Refused:
    case FileRemovalStatus::Failed: break;
  }
  return preset_save_error();
}
