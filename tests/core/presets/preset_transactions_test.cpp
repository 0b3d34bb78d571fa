/*
 * Tests how a preset is checked against what the launcher already owns and then laid over a game
 * folder. Two tests call check_preset_conflicts directly with originals, a plan and layers, and
 * read back what the call changed in them; a third does the same to find its refusals. The
 * bootstrap tests run the whole transaction and compare the game tree, the journal tables and the
 * stored settings. A refusal has to leave no trace: an empty plan in the direct checks, an
 * unchanged tree and empty tables in the transactions. Each case builds its own fixture, so
 * nothing carries over between cases.
 */
#include "core/presets/preset_transactions.h"

#include <gtest/gtest.h>

#include "core/formats/manifest_revision.h"
#include "core/mods/game_files.h"
#include "core/backup/object_store.h"
#include "core/mods/run_steps.h"
#include "core/mods/staging.h"
#include "core/presets/preset_common.h"
#include "core/client/menu_tiles.h"
#include "core/pictures/pictures.h"
#include "tests/core/presets/preset_run_fixture.h"
#include "tests/core/profiles/picture_tools.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVideo = "cstrike/media/gamestartup.bik";

// Fills the fields that the direct checks share. package_paths, settings_paths, manifest and
// menu_tiles keep their defaults until a test sets them. The caller creates the staging folder and
// passes in its path, because the same folder may also be needed to store blobs before the check.
PresetCheckContext context_of(PresetRunFixture& f, PresetMode mode, const fs::path& staging) {
  PresetCheckContext context;
  context.mode = mode;
  context.preset_code = "neon";
  context.new_owners = {kArchiveId};
  context.game_root = f.game;
  context.backup_dir = f.state->backup_dir;
  context.staging_dir = staging;
  return context;
}

// Returns void because gtest's ASSERT macros need a function without a result. A failed ASSERT
// ends this helper only, not the test that called it.
void record_item(Connection& db, const char* preset, const char* owner) {
  Statement insert(db, "INSERT INTO preset_items (preset, owner) VALUES (?1, ?2)");
  ASSERT_TRUE(insert.bind_text(1, preset) && insert.bind_text(2, owner));
  ASSERT_EQ(insert.step(), Statement::Step::Done);
}

// Turns a blob id from the plan or the originals into the stored content, so expectations can be
// written as text instead of hashes. The two markers keep apart a null id, which stands for a file
// that is absent, and an id whose object does not verify.
std::string blob_text(PresetRunFixture& f, const std::optional<std::string>& id) {
  if (!id) return "<none>";
  const auto object = verify_backup_object(f.state->backup_dir, *id);
  return object ? read_file(*object) : "<bad blob>";
}

std::string tile_path(std::size_t index) {
  return "cstrike/resource/background/" + std::string(menu_tile_table()[index].name);
}

}  // namespace

// The same situation is tried in both modes: a preset that is already the runtime preset, or a mod
// that is one of its recorded items, is refused in Mod mode and accepted in Runtime mode. The last
// case shows that Runtime mode is still bound by the settings rule, since a package may not write
// a path that the preset generates.
TEST(CheckPresetConflicts, RefusesWhatOnlyTheLaunchersOwnPresetMayChange) {
  const struct {
    const char* name;
    PresetMode mode;
    const char* runtime_preset;  // null: absent
    bool required;               // the new owner is a preset_items owner of base
    std::set<std::string> package_paths;
    std::string error;
  } kCases[] = {
      {"the runtime preset itself", PresetMode::Mod, "neon", false, {},
       "Этот пресет уже является стандартной конфигурацией лаунчера"},
      {"the bootstrap lays the runtime preset again", PresetMode::Runtime, "neon", false, {}, ""},
      {"a required mod of the runtime preset", PresetMode::Mod, "base", true, {},
       "Это обязательный мод пресета. Его нельзя изменить отдельно."},
      {"the bootstrap takes a required mod", PresetMode::Runtime, "base", true, {}, ""},
      {"no runtime preset", PresetMode::Mod, nullptr, true, {}, ""},
      {"an archive writes a settings file", PresetMode::Runtime, nullptr, false,
       {"cstrike/config.cfg"}, "Мод пересекается с ресурсами или настройками пресета"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PresetRunFixture f;
    if (c.runtime_preset) {
      ASSERT_TRUE(write_setting(f.db(), "runtime_preset", c.runtime_preset));
    }
    if (c.required) record_item(f.db(), "base", kArchiveId);
    const StagingFolder staging(f.state->backup_dir);
    PresetCheckContext context = context_of(f, c.mode, staging.path());
    context.package_paths = c.package_paths;
    // Spelled with a capital C while the last case's package writes "cstrike/config.cfg", so that
    // case is refused only if paths are compared without regard to letter case. The other Runtime
    // cases have no package paths and therefore nothing to overlap.
    if (c.mode == PresetMode::Runtime) context.settings_paths = {"cstrike/Config.cfg"};
    OriginalsMap originals;
    FilePlan plan;
    // The layer names the new owner but holds no files, so a refusal here can come only from the
    // owner or from the path sets in the context.
    std::vector<StagedArchive> layers{{kArchiveId, {}}};
    const auto checked = check_preset_conflicts(f.db(), context, originals, plan, layers);
    if (c.error.empty()) {
      // gtest evaluates the streamed message only when the expectation fails, so error() is not
      // called on a successful result.
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, c.error);
      EXPECT_TRUE(plan.empty());
    }
  }
}

// Takes four settings paths through four different outcomes in one call. config.cfg is on disk and
// not planned, so it is generated anew; userconfig.cfg is planned back to an older blob but keeps
// its present content; the missing VDF is planned as absent but gets its recorded original; the
// tile is created from the bytes in menu_tiles.
TEST(CheckPresetConflicts, KeepsOrRegeneratesEachSettingsFile) {
  PresetRunFixture f;
  const StagingFolder staging(f.state->backup_dir);
  PresetCheckContext context = context_of(f, PresetMode::Runtime, staging.path());
  // This is what makes the generated config.cfg differ from the one on disk: the name changes from
  // "Player" to "Neo" while the volume line stays.
  context.manifest.default_nickname = "Neo";
  context.menu_tiles = {{tile_path(0), "tile bytes"}};
  context.settings_paths = {"cstrike/config.cfg", "cstrike/userconfig.cfg",
                            "cstrike/MiscellaneousSettings.vdf", tile_path(0)};
  const std::string older = *store_settings_blob(f.state->backup_dir, staging.path(), "older");
  // The outer star opens the result, the inner one the blob id inside it. The capture must happen
  // before the check, so that `present` names the content the file had at the start.
  const std::string present = **capture_game_file(f.game, f.state->backup_dir, "cstrike/userconfig.cfg");
  // The run touches userconfig.cfg (a replaced layer would take it back to `older`) and the
  // missing MiscellaneousSettings.vdf; neither needs new content.
  fs::remove(f.game / "cstrike/miscellaneoussettings.vdf");
  OriginalsMap originals{{"cstrike/userconfig.cfg", older},
                         {"cstrike/MiscellaneousSettings.vdf", older}};
  // Both entries contradict the wanted outcome: one would take userconfig.cfg back, the other, a
  // null id, would leave the VDF absent. The check has to overwrite them, with `present` and
  // `older` respectively.
  FilePlan plan{{"cstrike/userconfig.cfg", older}, {"cstrike/MiscellaneousSettings.vdf", std::nullopt}};
  std::vector<StagedArchive> layers;
  ASSERT_TRUE(check_preset_conflicts(f.db(), context, originals, plan, layers));

  EXPECT_EQ(plan["cstrike/userconfig.cfg"], present);
  EXPECT_EQ(plan["cstrike/MiscellaneousSettings.vdf"], older);
  EXPECT_EQ(blob_text(f, plan["cstrike/config.cfg"]), "name \"Neo\"\nvolume \"0.5\"\n");
  EXPECT_EQ(blob_text(f, plan[tile_path(0)]), "tile bytes");
  // A newly generated file's present content is its original.
  EXPECT_EQ(blob_text(f, originals["cstrike/config.cfg"]), "name \"Player\"\nvolume \"0.5\"\n");
  EXPECT_EQ(originals[tile_path(0)], std::nullopt);
  // The list was empty before the call, so the check itself appended this layer. Files that need
  // no new content, here userconfig.cfg and the VDF, do not appear in it.
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0].owner, "@preset-settings");
  std::vector<std::string> generated;
  for (const StagedFile& file : layers[0].files) generated.push_back(file.path);
  // The tile is a menu background: the settings layer also takes the video out.
  EXPECT_EQ(generated, (std::vector<std::string>{"cstrike/config.cfg", tile_path(0),
                                                 std::string(kVideo)}));
  EXPECT_EQ(plan[std::string(kVideo)], std::nullopt);
}

// The video may be recorded as taken out by one layer only. With a sound in A and backgrounds in B
// and C, the extra entry goes to B, index 1. A layer that brings its own video, in whatever letter
// case, switches the rule off, and a video missing from disk is still recorded as absent.
TEST(CheckPresetConflicts, TheFirstLayerWithAMenuBackgroundTakesTheVideoOut) {
  const StagedFile sound{"cstrike/sound/a.wav", std::string(64, 'a')};
  const StagedFile background{"cstrike/resource/background/800_1_a_loading.tga",
                              std::string(64, 'b')};
  const StagedFile video{"CStrike/Media/GameStartup.BIK", std::string(64, 'c')};
  const struct {
    const char* name;
    std::vector<StagedArchive> layers;
    bool video_on_disk;
    int absent_in;  // index of the layer that gets the "absent" file; -1: none, video untouched
  } kCases[] = {
      {"only the first of two backgrounds",
       {{"A", {sound}}, {"B", {background}}, {"C", {background}}}, true, 1},
      {"a video of any case in a layer", {{"A", {background}}, {"B", {video}}}, true, -1},
      {"no background", {{"A", {sound}}}, true, -1},
      {"no video on disk", {{"A", {background}}}, false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PresetRunFixture f;
    if (!c.video_on_disk) fs::remove(f.game / kVideo);
    const StagingFolder staging(f.state->backup_dir);
    PresetCheckContext context = context_of(f, PresetMode::Mod, staging.path());
    // With no incoming owners the ownership rules have nothing to match, which leaves the handling
    // of the layers as the subject.
    context.new_owners.clear();
    OriginalsMap originals;
    FilePlan plan;
    // A copy, because the check appends to the layers in place and c.layers is still needed below
    // to work out the expected result.
    std::vector<StagedArchive> layers = c.layers;
    ASSERT_TRUE(check_preset_conflicts(f.db(), context, originals, plan, layers));
    for (std::size_t i = 0; i < layers.size(); ++i) {
      std::vector<StagedFile> expected = c.layers[i].files;
      // After the cast, -1 equals no index, so cases that leave the video alone expect each layer
      // unchanged.
      if (static_cast<int>(i) == c.absent_in) expected.push_back({std::string(kVideo), "absent"});
      EXPECT_EQ(layers[i].files.size(), expected.size()) << i;
      // An added entry goes to the end of its layer, so the count and the last path are enough to
      // find it. back() is valid because each layer in the table starts with at least one file.
      EXPECT_EQ(layers[i].files.back().path, expected.back().path) << i;
    }
    if (c.absent_in < 0) {
      EXPECT_TRUE(plan.empty());
      continue;
    }
    ASSERT_TRUE(plan.contains(std::string(kVideo)));
    EXPECT_EQ(plan[std::string(kVideo)], std::nullopt);
    // The original follows the disk: the stock content if the video was there, a null id if it was
    // not.
    EXPECT_EQ(blob_text(f, originals[std::string(kVideo)]), c.video_on_disk ? "stock video" : "<none>");
  }
}

namespace {

// A preset with a client background, settings for every client file, a configuration archive
// and a plain archive, as the bootstrap lays it.
struct BootstrapFixture : PresetRunFixture {
  // One set of bytes serves three uses: the asset file, the sha256 in the settings and the tiles
  // the test expects. They have to agree, so the picture is encoded once.
  std::string picture = *encode_png(solid_picture(8, 6, {10, 20, 30}));
  // The values are positional: accent, locale, branch, nickname, launcher locale, client locale,
  // scheme. Accent and nickname differ from those in preset(), so a test can tell which source a
  // stored setting came from.
  Baseline baseline{"#000000", "ru", "stable", "Player", "en", "russian", "classic"};

  // Writes the background under the data folder first, then builds a package whose settings give
  // that picture's hash. The manifest is parsed from the package's own text, so the parsed form
  // and the text saved as preset_manifest cannot differ.
  BootstrapPreset preset(std::vector<PackageArchive> archives) {
    write_file(preset_assets_path(state->data_dir, "neon") / "client-background", picture);
    const Json settings{{"accent", "#ff8800"},
                        {"default_nickname", "Neo"},
                        {"client_background", {{"url", "/bg.png"}, {"sha256", sha256_hex(picture)}}}};
    BootstrapPreset made{"neon", package("neon", archives, settings), {}, baseline, "beta"};
    auto manifest = parse_preset_manifest(made.package.manifest_text, "neon");
    EXPECT_TRUE(manifest) << manifest.error().message;
    if (manifest) made.manifest = std::move(*manifest);
    return made;
  }

  Result<InstallPresetResult> run(const BootstrapPreset& preset) {
    return run_bootstrap_preset_transaction(db(), state->environment.clock, state->data_dir,
                                            state->backup_dir, game, preset);
  }
};

// Both archives bring one file, but only the second keeps its path. The "config" archive's
// config.cfg has the same name as the client's own file and is moved to a folder of its own.
const std::vector<PackageArchive> kBootstrapArchives = {
    {kConfigArchiveId, {{"cstrike/config.cfg", "preset cfg\n"}}, "config", std::nullopt},
    {kArchiveId, {{"cstrike/sound/hit.wav", "preset hit"}}, "mod", std::nullopt},
};

}  // namespace

// Follows one preset through the whole transaction: archive files, generated settings, tiles, rows
// and stored keys. The second run at the end uses the same fixture on purpose, since replacing its
// own layers can only be seen on a folder that already has them.
TEST(RunBootstrapPresetTransaction, LaysThePresetOverALowerCaseClient) {
  BootstrapFixture f;
  const BootstrapPreset preset = f.preset(kBootstrapArchives);
  const auto result = f.run(preset);
  ASSERT_TRUE(result) << result.error().message;
  // Counts the two archive files and the two archives; the generated settings and tiles are not
  // included. ordered_json keeps the keys in insertion order, which makes the text comparable.
  EXPECT_EQ(nlohmann::ordered_json(*result).dump(), R"({"preset":"neon","files":2,"items":2})");

  const auto files = f.files();
  // The folder name is "preset-" and the configuration archive's id in lower case.
  const std::string moved = "cstrike/configs/preset-01hzx3q7k2m9v4t8b6n5r0wqye/config.cfg";
  EXPECT_EQ(files.at(moved), "preset cfg\n");
  EXPECT_EQ(files.at("cstrike/sound/hit.wav"), "preset hit");
  // The generated files form a chain: config.cfg runs userconfig.cfg, which runs the moved preset
  // file. If either exec line were missing, the preset's configuration would be on disk but not
  // loaded through it.
  EXPECT_EQ(files.at("cstrike/config.cfg"), "name \"Neo\"\nvolume \"0.5\"\nexec userconfig.cfg\n");
  EXPECT_EQ(files.at("cstrike/userconfig.cfg"),
            "bind k kill\nexec \"configs/preset-01hzx3q7k2m9v4t8b6n5r0wqye/config.cfg\" // "
            "orvanix:preset-exec\n");
  // One client VDF, in the spelling the client has, with the language and scheme.
  EXPECT_FALSE(files.contains("platform/config/VelmoraClient.vdf"));
  EXPECT_NE(files.at("platform/config/velmoraclient.vdf").find("\"russian\""), std::string::npos);
  EXPECT_NE(files.at("platform/config/velmoraclient.vdf").find("\"classic\""), std::string::npos);
  EXPECT_NE(files.at("cstrike/miscellaneoussettings.vdf").find("\"classic\""), std::string::npos);
  const auto tiles = *menu_background_tiles(f.picture);
  for (const MenuTile& tile : tiles) EXPECT_EQ(files.at(tile.path), tile.bytes) << tile.path;
  EXPECT_EQ(tiles.size(), 12u);
  EXPECT_FALSE(files.contains(std::string(kVideo)));

  EXPECT_EQ(f.column("SELECT preset || ' ' || owner FROM preset_items ORDER BY owner"),
            (std::vector<std::string>{"neon 01ARZ3NDEKTSV4RRFFQ69G5FAV",
                                      "neon 01HZX3Q7K2M9V4T8B6N5R0WQYE"}));
  // Ordered by id, this shows the order of laying: the archives as the package lists them, then
  // the generated settings on top. The item query above sorts by owner instead, so there the two
  // archives come the other way round.
  EXPECT_EQ(f.column("SELECT owner FROM mod_transactions ORDER BY id"),
            (std::vector<std::string>{kConfigArchiveId, kArchiveId, "@preset-settings"}));
  // The locale is "en", the baseline's launcher locale, not its "ru". The release branch is "beta"
  // from the preset, while the saved baseline keeps "stable".
  const std::vector<std::pair<const char*, std::string>> settings = {
      {"runtime_preset", "neon"},
      {"active_preset", "neon"},
      {"accent", "#ff8800"},
      {"locale", "en"},
      {"nickname", "Neo"},
      {"preset_manifest", preset.package.manifest_text},
      {"preset_baseline",
       R"({"accent":"#000000","locale":"ru","branch":"stable","nickname":"Player",)"
       R"("launcher_locale":"en","client_locale":"russian","scheme":"classic"})"},
      {"preset", "neon"},
      {"preset_request", ""},
      {"release_client_branch", "beta"},
      {"mod_game_root", f.game.string()},
  };
  for (const auto& [key, value] : settings) EXPECT_EQ(f.setting(key), value) << key;

  // Laid again, it replaces its own layers and the settings layer rather than stacking them.
  ASSERT_TRUE(f.run(preset));
  EXPECT_EQ(f.files(), files);
  EXPECT_EQ(f.column("SELECT owner FROM mod_transactions ORDER BY id"),
            (std::vector<std::string>{kConfigArchiveId, kArchiveId, "@preset-settings"}));
}

// A semicolon separates commands in the game's console, so a CFG name containing one could not be
// put in an exec line. The second case collides with a menu tile only when letter case is ignored.
// Both must fail before the tree, the journal or runtime_preset changes.
TEST(RunBootstrapPresetTransaction, RefusesBeforeAnyChange) {
  const struct {
    const char* name;
    std::vector<PackageArchive> archives;
    std::string error;
  } kCases[] = {
      {"an extra CFG that would end the exec line",
       {{kConfigArchiveId, {{"cstrike/a;quit.cfg", "quit\n"}}, "config", std::nullopt}},
       "Некорректный файл конфигурации"},
      {"an archive writes a menu tile apart from case",
       {{kArchiveId, {{"cstrike/Resource/Background/800_1_a_loading.tga", "x"}}, "mod",
         std::nullopt}},
       "Мод пересекается с ресурсами или настройками пресета"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BootstrapFixture f;
    const BootstrapPreset preset = f.preset(c.archives);
    const auto before = f.files();
    const auto result = f.run(preset);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_EQ(f.files(), before);
    EXPECT_EQ(count_rows(f.db(), "mod_transactions"), 0);
    EXPECT_EQ(count_rows(f.db(), "mod_undo_root"), 0);
    // The fixture reports a missing key as "<absent>", which is stricter than an empty value: the
    // key must not have been written at all.
    EXPECT_EQ(f.setting("runtime_preset"), "<absent>");
  }
}

TEST(ApplyPresetPackage, RefusesAGameFolderThatIsNotUtf8BeforeTheJournal) {
  PresetRunFixture f;
  // The byte 0xff cannot occur in valid UTF-8. The test makes its own game folder for this and
  // snapshots that one, not the fixture's.
  const fs::path game = make_game_folder(f.folder.path() / "g\xff", "// cfg\n");
  const PresetPackage package =
      f.package("neon", {PackageArchive{kArchiveId, {{"cstrike/sound/a.wav", "a"}}}});
  const auto before = snapshot_tree(game);
  const auto result = apply_preset_package(f.db(), f.state->environment.clock, game,
                                           f.state->backup_dir, "neon", package,
                                           ProcessState::NotRunning, ArchivePart::Whole);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Некорректная папка игры");
  EXPECT_EQ(snapshot_tree(game), before);
  EXPECT_EQ(count_rows(f.db(), "mod_undo_root"), 0);
  EXPECT_EQ(count_rows(f.db(), "mod_originals"), 0);
}
