/*
 * Stages preset packages built by a fixture and checks which paths each archive would lay, or
 * which message a refusal carries. A test makes a signed package with PresetRunFixture and hands
 * both to stage(), which runs stage_preset_package and reduces its result to a Staged value that
 * compares with ==. Where a test needs an unusual package, it edits the one the fixture returned:
 * its manifest text, its archive paths or the bytes on disk. The mode matters throughout, since
 * one package can pass as Runtime and be refused as Mod.
 */
#include "core/presets/preset_staging.h"

#include <gtest/gtest.h>

#include "core/mods/staging.h"
#include "tests/core/presets/preset_run_fixture.h"

namespace {

namespace fs = std::filesystem;

// Equality covers order too: layers and the paths inside them are vectors, so a case has to list
// its paths as staging yields them, not just name the right set.
struct Staged {
  std::vector<std::pair<std::string, std::vector<std::string>>> layers;  // owner, paths
  // Relative to cstrike, unlike the layer paths: a layer's "cstrike/cfg/my.CFG" is "cfg/my.CFG"
  // here.
  std::optional<std::string> extra_cfg;
  bool operator==(const Staged&) const = default;
};

// Copies owners and paths out as text because the StagingFolder is local and ends with this call;
// callers should not look for staged files afterwards. A refusal comes back as the error itself.
Result<Staged> stage(PresetRunFixture& f, const PresetPackage& package, PresetMode mode,
                     ArchivePart part = ArchivePart::Whole) {
  const StagingFolder staging(f.state->backup_dir);
  auto staged =
      stage_preset_package(f.db(), "neon", package, f.state->backup_dir, staging.path(), mode, part);
  if (!staged) return staged.error();
  Staged seen{{}, staged->extra_cfg_path};
  for (const StagedArchive& layer : staged->new_layers) {
    std::vector<std::string> paths;
    for (const StagedFile& file : layer.files) paths.push_back(file.path);
    seen.layers.emplace_back(layer.owner, paths);
  }
  // Only the counts are compared, one owner for each new layer. Being an EXPECT in a helper, a
  // mismatch fails the calling test but still returns the value.
  EXPECT_EQ(staged->new_owners.size(), staged->new_layers.size());
  return seen;
}

// The id is fixed so that expected owners stay the same while a case varies the role. "config",
// "extra_config" and "configs" all make the archive a source of the extra CFG, while "Config" is
// refused.
PackageArchive config_archive(std::vector<std::pair<std::string, std::string>> files,
                              std::string role = "config") {
  return PackageArchive{kConfigArchiveId, std::move(files), std::move(role), std::nullopt};
}

// Where a runtime run puts a client cfg from the config archive. Both folder and file name come
// out in lower case: cstrike/UserConfig.cfg is expected as this folder plus userconfig.cfg.
const std::string kMovedDir = "cstrike/configs/preset-01hzx3q7k2m9v4t8b6n5r0wqye/";

}  // namespace

// Several rows differ in one thing only, so read them in pairs. cstrike/userconfig.cfg moves out
// of a config archive but is refused in a mod archive, and a config archive's client cfg is
// refused once the mode is Mod. The row with MiscellaneousSettings.vdf also carries x.cfg, so it
// cannot fail for want of a cfg.
TEST(StagePresetPackage, KeepsThePresetRules) {
  const struct {
    const char* name;
    PresetMode mode;
    std::vector<PackageArchive> archives;
    Staged staged;
    // Empty means the run must succeed and match staged; otherwise staged is not looked at and
    // stays empty in the row.
    std::string error;
  } kCases[] = {
      {"a client cfg of a config archive moves and is the extra CFG",
       PresetMode::Runtime,
       {config_archive({{"cstrike/UserConfig.cfg", "a"}, {"cstrike/sound/s.wav", "b"}})},
       {{{kConfigArchiveId, {kMovedDir + "userconfig.cfg", "cstrike/sound/s.wav"}}},
        "configs/preset-01hzx3q7k2m9v4t8b6n5r0wqye/userconfig.cfg"},
       ""},
      {"a cfg at any depth keeps its spelling",
       PresetMode::Runtime,
       {config_archive({{"cstrike/cfg/my.CFG", "a"}}, "extra_config")},
       {{{kConfigArchiveId, {"cstrike/cfg/my.CFG"}}}, "cfg/my.CFG"},
       ""},
      {"two cfg files are two extra CFGs", PresetMode::Runtime,
       {config_archive({{"cstrike/config.cfg", "a"}, {"cstrike/userconfig.cfg", "b"}}, "configs")},
       {}, "В пресете должно быть не больше одного дополнительного CFG"},
      {"a config archive without a cfg", PresetMode::Runtime,
       {config_archive({{"cstrike/sound/s.wav", "a"}})}, {},
       "Дополнительный CFG отсутствует в архиве"},
      {"only the four client cfg names move", PresetMode::Runtime,
       {config_archive({{"cstrike/MiscellaneousSettings.vdf", "a"}, {"cstrike/x.cfg", "b"}})}, {},
       "Мод не может заменить системную конфигурацию игры"},
      {"a mod archive's client cfg stays and is refused", PresetMode::Runtime,
       {PackageArchive{kArchiveId, {{"cstrike/userconfig.cfg", "a"}}}}, {},
       "Мод не может заменить системную конфигурацию игры"},
      {"mod mode moves nothing", PresetMode::Mod,
       {config_archive({{"cstrike/config.cfg", "a"}})}, {},
       "Мод не может заменить системную конфигурацию игры"},
      {"a role is compared exactly", PresetMode::Runtime,
       {config_archive({{"cstrike/x.cfg", "a"}}, "Config")}, {},
       "Манифест содержит некорректный файл"},
      {"two archives write one path apart from case", PresetMode::Mod,
       {PackageArchive{kArchiveId, {{"cstrike/sound/a.wav", "a"}}},
        PackageArchive{kSecondArchiveId, {{"cstrike/Sound/A.wav", "b"}}}},
       {}, "Файлы пресета пересекаются"},
      {"a root equal apart from case", PresetMode::Mod,
       {PackageArchive{kArchiveId, {{"cstrike/sound/a.wav", "a"}}, "mod", "CStrike"}},
       {{{kArchiveId, {"cstrike/sound/a.wav"}}}, std::nullopt}, ""},
      {"another root", PresetMode::Mod,
       {PackageArchive{kArchiveId, {{"cstrike/sound/a.wav", "a"}}, "mod", "pack/cstrike"}}, {},
       "Корень архива не совпал с манифестом"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new fixture each round, so no row sees the database or backup folder another row has used.
    PresetRunFixture f;
    const auto staged = stage(f, f.package("neon", c.archives), c.mode);
    if (c.error.empty()) {
      // A failed ASSERT leaves the whole test, so later rows do not run; a failed EXPECT lets the
      // loop go on.
      ASSERT_TRUE(staged) << staged.error().message;
      EXPECT_EQ(*staged, c.staged);
    } else {
      ASSERT_FALSE(staged);
      EXPECT_EQ(staged.error().message, c.error);
    }
  }
}

// Sharing one archive does not merge the items: each lays cstrike/a.wav under its own id, and the
// overlap is refused.
TEST(StagePresetPackage, TwoItemsOfOneDigestShareAnArchiveAndCollide) {
  PresetRunFixture f;
  PresetPackage package = f.package("neon", {PackageArchive{kArchiveId, {{"cstrike/a.wav", "a"}}}});
  // The second item names the same file, as the download cache keys archives by digest.
  Json manifest = Json::parse(package.manifest_text);
  // This value belongs to the manifest with one item, so it is dropped before the changed manifest
  // is signed again.
  manifest.erase("revision");
  // A copy, not a reference, so changing the id below leaves the first item as it was.
  Json second = manifest["items"][0];
  second["public_id"] = kSecondArchiveId;
  // Items and archive paths pair up by position, so the path list has to grow by one as well.
  manifest["items"].push_back(second);
  package.manifest_text = sign_manifest(manifest);
  package.archive_paths.push_back(package.archive_paths[0]);
  const auto staged = stage(f, package, PresetMode::Mod);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().message, "Файлы пресета пересекаются");
}

// The manifest still lists one item while the path list is empty. Mod mode reports a missing mod
// archive; runtime mode reports the preset's settings as bad.
TEST(StagePresetPackage, AMissingArchiveIsNamedByMode) {
  for (const auto& [mode, error] :
       {std::pair{PresetMode::Mod, "Архив мода не найден"},
        std::pair{PresetMode::Runtime, "Манифест содержит некорректные настройки пресета"}}) {
    PresetRunFixture f;
    PresetPackage package =
        f.package("neon", {PackageArchive{kArchiveId, {{"cstrike/a.wav", "a"}}}});
    package.archive_paths.clear();
    const auto staged = stage(f, package, mode);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().message, error);
  }
}

TEST(StagePresetPackage, ModModeRefusesARequiredModOfTheRuntimePreset) {
  PresetRunFixture f;
  ASSERT_TRUE(write_setting(f.db(), "runtime_preset", "base"));
  // The owner column holds an archive id, the same value a staged layer has as its owner. Together
  // with the runtime_preset setting above, this row makes the archive a required mod.
  Statement insert(f.db(), "INSERT INTO preset_items (preset, owner) VALUES ('base', ?1)");
  ASSERT_TRUE(insert.bind_text(1, kArchiveId));
  ASSERT_EQ(insert.step(), Statement::Step::Done);
  const PresetPackage package =
      f.package("neon", {PackageArchive{kArchiveId, {{"cstrike/a.wav", "a"}}}});
  const auto refused = stage(f, package, PresetMode::Mod);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Это обязательный мод пресета. Его нельзя изменить отдельно.");
  // Same package and same database, so the refusal came from the mode alone. It also shows that
  // the refused run left the archive in place.
  EXPECT_TRUE(stage(f, package, PresetMode::Runtime));
}

// The filter has to come before the other rules. Taken whole, these archives would be refused in
// mod mode, both for cstrike/config.cfg and for the cstrike/sound/a.wav they share; with only
// backgrounds kept, neither file counts. The first archive has no background left and so yields no
// layer at all, rather than an empty one.
TEST(StagePresetPackage, BackgroundOnlyKeepsMenuBackgroundsAndSkipsArchivesWithout) {
  PresetRunFixture f;
  const PresetPackage package = f.package(
      "neon", {PackageArchive{kArchiveId, {{"cstrike/sound/a.wav", "a"}}},
               PackageArchive{kSecondArchiveId,
                              {{"cstrike/config.cfg", "c"},
                               {"cstrike/sound/a.wav", "b"},
                               {"cstrike/resource/background/800_1_a_loading.tga", "t"},
                               {"cstrike/gfx/vgui/background.tga", "g"}}}});
  const auto staged = stage(f, package, PresetMode::Mod, ArchivePart::MenuBackground);
  ASSERT_TRUE(staged) << staged.error().message;
  const Staged expected{{{kSecondArchiveId,
                          {"cstrike/resource/background/800_1_a_loading.tga",
                           "cstrike/gfx/vgui/background.tga"}}},
                        std::nullopt};
  EXPECT_EQ(*staged, expected);
}

// An archive that does not match its manifest, by digest or by root, is deleted from disk when
// refused. One refused only for what the mode forbids must stay.
TEST(StagePresetPackage, AnArchiveItsOwnChecksRefuseLeavesTheCache) {
  const struct {
    const char* name;
    PackageArchive archive;
    bool tampered;
    std::string error;
    // Whether the archive file must still exist after the refusal.
    bool kept;
  } kCases[] = {
      {"changed since the manifest", PackageArchive{kArchiveId, {{"cstrike/a.wav", "a"}}}, true,
       "Контрольная сумма файла не совпала", false},
      {"another root",
       PackageArchive{kArchiveId, {{"cstrike/sound/a.wav", "a"}}, "mod", "pack/cstrike"}, false,
       "Корень архива не совпал с манифестом", false},
      // Refused for what mod mode may not do; the same archive serves a runtime run.
      {"a client cfg in mod mode", config_archive({{"cstrike/config.cfg", "a"}}), false,
       "Мод не может заменить системную конфигурацию игры", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PresetRunFixture f;
    const PresetPackage package = f.package("neon", {c.archive});
    if (c.tampered) {
      std::string bytes = read_file(package.archive_paths[0]);
      // Flips the lowest bit of the last byte. The length stays the same, so it is the digest that
      // has to catch the change.
      bytes.back() ^= 1;
      write_file(package.archive_paths[0], bytes);
    }
    expect_error(stage(f, package, PresetMode::Mod), c.error);
    EXPECT_EQ(fs::exists(package.archive_paths[0]), c.kept);
  }
}
