// preset_downloads.h: a preset's files on disk: its manifest fetched by code, its archives in the
// cache keyed by digest, its pictures downloaded and its wallpapers converted, the pending
// manifest copy, and the cleanup of a declined preset. Every download is the downloader's, every
// replacement write_file_atomically's; holding lock_preset_files around them is the callers'.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/presets/preset_manifest.h"
#include "core/store/store.h"

struct PresetPackage {
  std::string manifest_text;
  // One per item in item order: DOWNLOADS/mods/SHA.zip.
  std::vector<std::filesystem::path> archive_paths;
};

// The client branch asked for when no preset names one.
std::string default_client_branch();

// DOWNLOADS/presets/CODE.json fetched from "/manifests/v1/presets/CODE.json" of `origin` (at most
// 2 MiB), its text answered; nothing is sent for an invalid code. The revision is the caller's
// to check. Errors: "Некорректный код пресета", resolve_site_file_url's, download_file's,
// "Не удалось прочитать манифест пресета".
Result<std::string> fetch_preset_manifest(const std::filesystem::path& downloads_dir,
                                          std::string_view origin, std::string_view code);

// The manifest, checked, and the archives of its items. Errors: fetch_preset_manifest's,
// verify_manifest_revision's, validate_preset_manifest's, download_preset_items'.
Result<PresetPackage> fetch_preset_package(const std::filesystem::path& downloads_dir,
                                           std::string_view origin, std::string_view code);

// BASE/mods/SHA.zip for each item, in order: a cached plain file of the item's size and digest is
// kept, anything else is downloaded over (at most 200 MiB, digest checked). Archives fetched
// before a failure stay. Errors: validate_preset_item's, resolve_site_file_url's,
// download_file's.
Result<std::vector<std::filesystem::path>> download_preset_items(
    const std::filesystem::path& base_dir, std::string_view origin,
    const std::vector<PresetItem>& items);

// download_preset_items below DATA/preset-assets/CODE/archives, a folder reached through no link.
// Errors: preset_save_error, download_preset_items'.
Result<std::vector<std::filesystem::path>> download_preset_archives(
    const std::filesystem::path& data_dir, std::string_view origin, std::string_view code,
    const std::vector<PresetItem>& items);

// One image into DATA/preset-assets/CODE/FILE_NAME (a site path on `origin`, or a download URL),
// capped by its declared size or 12 MiB, its digest checked when it names one; its bytes.
// Errors: resolve_site_file_url's, validate_download_url's, download_file's,
// "Размер изображения пресета не совпал", preset_save_error.
Result<std::string> download_preset_image(const std::filesystem::path& data_dir,
                                          std::string_view origin, std::string_view code,
                                          std::string_view file_name, const Asset& asset);

// A wallpaper as it is stored: fitted into 1200 x 800 (it may grow; exactly that size is kept as
// it is) with the triangle filter, then lossless WebP of at most 4 MiB. Errors: decode_picture's,
// preset_save_error (16-bit samples, the encoder, the size).
Result<std::string> convert_preset_wallpaper(std::string_view source_bytes);

// The asset folders checked, then each wallpaper slot downloaded and converted (or its old
// wallpaper removed when the slot has none), the client background checked as a picture and the
// launcher icon stored. Files of the steps before a failure stay. Errors: preset_assets_dir's,
// download_preset_image's, convert_preset_wallpaper's, decode_picture's, preset_save_error.
Result<void> download_preset_appearance(const std::filesystem::path& data_dir,
                                        std::string_view origin, std::string_view code,
                                        const PresetManifest& manifest);

// DATA/preset_defaults.json holds `manifest_text` and preset_defaults_code the code; neither is
// written when it holds that already. Errors: preset_save_error, the settings'.
Result<void> write_preset_defaults(Connection& db, const std::filesystem::path& data_dir,
                                   std::string_view manifest_text, std::string_view code);

// Deletes the files of the code in preset_cleanup (archives its manifest names, its cached
// manifest, assets, wallpapers and the pending manifest copy), then empties preset_defaults_code
// and preset_cleanup. A failure leaves preset_cleanup set for the next run. Errors: the
// settings', preset_assets_dir's, preset_save_error.
Result<void> run_preset_cleanup(Connection& db, const std::filesystem::path& data_dir);

// Removes the file at `relative` below the data folder, each folder on the way reached through no
// link; a missing file is no failure. Error: preset_save_error.
Result<void> remove_file_if_present(const std::filesystem::path& data_dir,
                                    const std::filesystem::path& relative);
