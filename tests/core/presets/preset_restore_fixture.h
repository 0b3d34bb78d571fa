// preset_restore_fixture.h: a preset laid by the bootstrap in a game folder, its archives served
// by a loopback built-in site, for the restore's tests in the core and over the headless host.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/presets/preset_manifest.h"
#include "core/presets/preset_transactions.h"
#include "tests/core/presets/preset_run_fixture.h"
#include "tests/peers/file_server_peer.h"

// A preset laid by the bootstrap, its archives served by the built-in site.
struct PresetRestoreFixture : PresetRunFixture {
  std::unique_ptr<FileServerPeer> site;
  BootstrapPreset preset;

  // `holds_archive`, when given, holds the download of the preset's mod archive until it opens.
  explicit PresetRestoreFixture(Gate* holds_archive = nullptr) {
    const std::vector<PackageArchive> archives = {
        {kConfigArchiveId, {{"cstrike/mine.cfg", "preset cfg\n"}}, "config"},
        {kArchiveId,
         {{"cstrike/sound/hit.wav", "preset hit"},
          {"cstrike/resource/background/800_1_a_loading.tga", "preset tile"}}},
    };
    preset.code = "neon";
    preset.package = package("neon", archives, {{"default_nickname", "Neo"}});
    preset.manifest = *parse_preset_manifest(preset.package.manifest_text, "neon");
    preset.baseline = Baseline{"#000000", "ru", "stable", "Player", "en", "russian", std::nullopt};
    std::map<std::string, std::string> served;
    for (std::size_t i = 0; i < archives.size(); ++i) {
      served["/files/" + archives[i].public_id + ".zip"] = read_file(preset.package.archive_paths[i]);
    }
    site = std::make_unique<FileServerPeer>(FileServerBehaviour{
        .files = served, .holds_until = holds_archive, .held_path = held_archive_path()});
    state->environment.builtin_site_origin = "http://127.0.0.1:" + std::to_string(site->port());
  }

  static std::string held_archive_path() { return std::string("/files/") + kArchiveId + ".zip"; }

  void lay() {
    const auto laid = run_bootstrap_preset_transaction(db(), state->environment.clock,
                                                       state->data_dir, state->backup_dir, game,
                                                       preset);
    ASSERT_TRUE(laid) << laid.error().message;
  }

  // Everything restore must give back: files, the engine's rows and the preset's settings.
  std::vector<std::string> recorded() {
    std::vector<std::string> rows;
    for (const char* sql :
         {"SELECT path || ' ' || existed || ' ' || coalesce(blob_sha256, '-') FROM mod_originals "
          "ORDER BY path",
          "SELECT path || ' ' || owner || ' ' || blob_sha256 FROM mod_layers ORDER BY path, owner",
          "SELECT owner FROM mod_transactions ORDER BY owner",
          "SELECT preset || ' ' || owner FROM preset_items ORDER BY owner",
          "SELECT key || '=' || value FROM settings WHERE key IN ('runtime_preset', "
          "'active_preset', 'nickname', 'locale', 'mod_game_root') ORDER BY key"}) {
      for (std::string& row : column(sql)) rows.push_back(std::move(row));
    }
    return rows;
  }
};

