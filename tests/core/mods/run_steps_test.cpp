/*
 * Checks steps used around a mod transaction: refusing to change a mod that the active preset
 * requires, keeping a settings file as a blob, and taking out the menu video when a layer brings a
 * background. The video step runs as the check callback of run_mod_transaction, which hands it the
 * originals, the plan and the layers by reference so that it can edit them. What it records there
 * is what a later removal of the same owner relies on to bring the video back.
 */
#include "core/mods/run_steps.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "core/mods/engine_run.h"
#include "tests/core/mods/mod_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOwner = "01ARZ3NDEKTSV4RRFFQ69G5FAV";

// ASSERT macros need a function that returns void. On failure they leave this helper alone, and
// the calling test runs on.
void add_preset_item(Connection& db, std::string_view preset, std::string_view owner) {
  Statement insert(db, "INSERT INTO preset_items (preset, owner) VALUES (?1, ?2)");
  ASSERT_TRUE(insert.bind_text(1, preset) && insert.bind_text(2, owner));
  ASSERT_EQ(insert.step(), Statement::Step::Done);
}

// Fills the commit callback of run_mod_transaction; a default Result<void> is success, so the
// transaction goes on with nothing added.
Result<void> no_commit_step(Connection&) { return {}; }

// The game's files by their names in lower case: a file put back where it had been deleted takes
// the spelling its layer gives it, which the game does not tell apart.
}  // namespace

// The refusal needs both halves: runtime_preset must name a preset, and that same preset must list
// the owner in preset_items.
TEST(EnsureNotPresetMod, RefusesOnlyAMandatoryModOfTheActivePreset) {
  const std::string mandatory = "Это обязательный мод пресета. Его нельзя изменить отдельно.";
  const struct {
    const char* name;
    const char* runtime_preset;  // nullptr: no setting
    std::string error;
  } kCases[] = {
      {"no active preset", nullptr, ""},
      {"the setting cleared", "", ""},
      {"another preset active", "other", ""},
      {"the preset that lists the owner", "classic", mandatory},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ModFixture f;
    // The owner is listed under "classic" in every case, so the setting alone decides the answer.
    add_preset_item(f.db, "classic", kOwner);
    if (c.runtime_preset) {
      ASSERT_TRUE(write_setting(f.db, "runtime_preset", c.runtime_preset));
    }
    const auto checked = ensure_not_preset_mod(f.db, kOwner);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, c.error);
    }
  }
}

// A query that fails must not be read as "not listed", or a mandatory mod could be changed
// whenever the table cannot be read.
TEST(EnsureNotPresetMod, AFailedLookupIsRefusedNotPassed) {
  ModFixture f;
  // An active preset is needed here: without one the check passes, whatever preset_items holds.
  ASSERT_TRUE(write_setting(f.db, "runtime_preset", "classic"));
  ASSERT_TRUE(execute_sql(f.db, "DROP TABLE preset_items"));
  const auto checked = ensure_not_preset_mod(f.db, kOwner);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "Не удалось проверить состав пресета");
}

// The limit is enforced on reading, not on storing: 2097152 bytes come back, while 2097153 bytes
// are stored without complaint and then refused by read_settings_blob.
TEST(SettingsBlobs, StoreAndReadBackWithinTheSizeLimit) {
  ModFixture f;
  const fs::path scratch = f.folder.path() / "staging" / "run";
  const struct {
    const char* name;
    // Raw bytes, not text. The second case gives its length of 4 because a string built from the
    // bare literal would end at the leading zero byte.
    std::string bytes;
    std::string error;
  } kCases[] = {
      {"empty", "", ""},
      {"bytes that are no text", std::string("\0\xff\r\n", 4), ""},
      {"exactly 2 MiB", std::string(2 * 1024 * 1024, 'c'), ""},
      {"one byte more", std::string(2 * 1024 * 1024 + 1, 'c'), "Файл настроек слишком большой"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto id = store_settings_blob(f.backup, scratch, c.bytes);
    ASSERT_TRUE(id) << id.error().message;
    const auto read = read_settings_blob(f.backup, *id);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      // Two layers to unwrap: the Result for failure, then the optional for "no blob given".
      EXPECT_EQ(read->value(), c.bytes);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.error);
    }
  }
  // No id is not an error. It gives an empty optional, which differs from the stored empty file of
  // the first case.
  const auto none = read_settings_blob(f.backup, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(SettingsBlobs, AChangedOrMissingBlobAnswersTheStoreText) {
  ModFixture f;
  const std::string id = f.blob("cl_righthand 1\n");
  // The new bytes have the same length as the old ones, so a check of the size alone would not
  // notice the change.
  write_file(backup_object_path(f.backup, id), "cl_righthand 0\n");
  // Three kinds of bad id: an object whose bytes no longer match, a well-formed id with no object,
  // and text too short to be an id. The first two give the same checksum error; the last is
  // refused for its form.
  for (const std::string& broken : {id, std::string(64, 'b'), std::string("short")}) {
    SCOPED_TRACE(broken);
    const auto read = read_settings_blob(f.backup, broken);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, broken == "short"
                                        ? "Некорректная резервная копия файла"
                                        : "Контрольная сумма резервной копии не совпала");
  }
}

TEST(SettingsBlobs, AScratchFolderThatCannotBeMadeIsRefused) {
  ModFixture f;
  // A plain file in the place of the parent makes it impossible to create "staging/run" beneath
  // it.
  write_file(f.folder.path() / "staging", "a file where the folder belongs");
  const auto id = store_settings_blob(f.backup, f.folder.path() / "staging" / "run", "x");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message, "Не удалось подготовить настройки игры");
}

// A background layer's check step takes the menu video out; the layer records the deletion, so
// removing the layer brings the video back.
TEST(RemoveMenuVideo, TheLayerThatBringsABackgroundTakesTheVideoAlong) {
  const struct {
    const char* name;
    bool video_on_disk;
    std::string layer_video_path;  // empty: the layer lists no video
  } kCases[] = {
      {"a stock video", true, ""},
      {"no video in the game", false, ""},
      {"the layer lists the video in other case", true, "cstrike/MEDIA/GameStartup.bik"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ModFixture f;
    if (c.video_on_disk) write_file(f.game / "cstrike/media/gamestartup.bik", "stock video");
    // The state that the removal at the end has to reproduce, in names and in content.
    const auto before = by_lower_name(f.game_files());
    ModRun run;
    // The owner's old layers give way to new_layers; a run that names the owner but brings no new
    // layers is a removal, as used below.
    run.replaced_owners = {std::string(kOwner)};
    run.new_layers = {{std::string(kOwner),
                       {{"cstrike/resource/background/800_1_a_loading.tga", f.blob("tile")}}}};
    if (!c.layer_video_path.empty()) {
      run.new_layers[0].files.push_back({c.layer_video_path, f.blob("mod video")});
    }
    const auto check = [&](OriginalsMap& originals, FilePlan& plan,
                           std::vector<StagedArchive>& layers) {
      return remove_menu_video(f.db, f.game, f.backup, originals, plan, layers, kOwner);
    };
    const auto installed =
        run_mod_transaction(f.db, fixed_clock(), f.game, f.backup, run, check, no_commit_step);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_FALSE(fs::exists(f.game / "cstrike/media/gamestartup.bik"));
    // Exactly one row in each case. With no video in the game a row is still recorded, and where
    // the layer lists its own video in another spelling, that entry is taken over instead of a
    // second one being added.
    EXPECT_EQ(f.column("SELECT path || '=' || blob_sha256 FROM mod_layers WHERE path LIKE "
                       "'%.bik' COLLATE NOCASE")
                  .size(),
              1u);

    ModRun removal;
    removal.replaced_owners = {std::string(kOwner)};
    const auto removed = run_mod_transaction(
        f.db, fixed_clock(), f.game, f.backup, removal,
        [](OriginalsMap&, FilePlan&, std::vector<StagedArchive>&) { return Result<void>(); },
        no_commit_step);
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(by_lower_name(f.game_files()), before);
  }
}

// The list holds just another owner's layer, which must stay empty. The deletion still reaches the
// plan, and the stock video is still recorded as the original.
TEST(RemoveMenuVideo, WithoutTheOwnersLayerThePlanStillDeletesTheVideo) {
  ModFixture f;
  write_file(f.game / "cstrike/media/gamestartup.bik", "stock video");
  OriginalsMap originals;
  FilePlan plan;
  std::vector<StagedArchive> layers = {{"someone else", {}}};
  ASSERT_TRUE(remove_menu_video(f.db, f.game, f.backup, originals, plan, layers, kOwner));
  // Storing the same bytes gives the same id, so this compares the recorded original with the
  // content of the stock file.
  EXPECT_EQ(originals.at("cstrike/media/gamestartup.bik"), f.blob("stock video"));
  EXPECT_EQ(plan, (FilePlan{{"cstrike/media/gamestartup.bik", std::nullopt}}));
  EXPECT_TRUE(layers[0].files.empty());
}
