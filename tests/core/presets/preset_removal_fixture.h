// preset_removal_fixture.h: the game folder the ways off a preset are tried on: the bootstrap's
// preset laid over the fixture client, then a catalog mod beside it, and what a full-reset run
// must leave of the engine's tables.
#pragma once

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/mods/engine_run.h"
#include "core/backup/object_store.h"
#include "core/presets/preset_transactions.h"
#include "tests/core/presets/preset_run_fixture.h"

// Builds a game folder that carries both a preset and a separately owned catalog mod, so a test
// can take the preset off and compare what remains. lay() records the untouched client, runs the
// bootstrap, then a mod run; stock, manifest_text and active() have no meaning before it.
// expect_tables_empty() is for after the removal.
inline constexpr char kCatalogOwner[] = "01BX5ZZKBKACTAV9WEVGEMMVS0";

struct RemovalFixture : PresetRunFixture {
  std::map<std::string, std::string> stock;
  std::string manifest_text;

  void lay(const Json& settings) {
    stock = files();
    // The baseline here is what the removal tests expect back in the settings: accent #000000,
    // locale ru, branch stable, nickname Player.
    BootstrapPreset preset{"neon",
                           package("neon",
                                   {{kConfigArchiveId, {{"cstrike/mine.cfg", "x\n"}}, "config"},
                                    {kArchiveId, {{"cstrike/sound/hit.wav", "preset hit"}}}},
                                   settings),
                           {},
                           Baseline{"#000000", "ru", "stable", "Player", "en", "russian", "classic"},
                           std::nullopt};
    manifest_text = preset.package.manifest_text;
    preset.manifest = *parse_preset_manifest(preset.package.manifest_text, "neon");
    ASSERT_TRUE(run_bootstrap_preset_transaction(db(), state->environment.clock, state->data_dir,
                                                 state->backup_dir, game, preset));
    // Kept outside `game`, so the source itself never shows up in files().
    const std::filesystem::path source = folder.path() / "mod-map";
    write_file(source, "catalog map");
    ModRun run;
    run.new_layers = {{kCatalogOwner,
                       {{"cstrike/maps/de_x.bsp", *store_backup_object(state->backup_dir, source)}}}};
    ASSERT_TRUE(run_mod_transaction(
        db(), state->environment.clock, game, state->backup_dir, std::move(run),
        [](OriginalsMap&, FilePlan&, std::vector<StagedArchive>&) { return Result<void>(); },
        [](Connection&) { return Result<void>(); }));
  }

  // Unwraps both the read and the optional preset, so call it after lay() and before a removal.
  ActivePreset active() { return **read_active_preset(db()); }

  void expect_tables_empty() {
    for (const char* table : {"mod_layers", "mod_transactions", "preset_items", "mod_originals"}) {
      EXPECT_EQ(count_rows(db(), table), 0) << table;
    }
    // A missing row would read as "<absent>", so this asks for a row that exists and is empty.
    EXPECT_EQ(setting("mod_game_root"), "");
  }
};
