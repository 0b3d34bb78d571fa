/*
 * Tests the helpers shared by the preset code: the atomic file write, the folder check, the stored
 * setup request, the language filter and the bootstrap gate. The file and database tests work in
 * temporary folders of their own, so their cases do not affect each other. The gate is shared
 * state reached through preset_bootstrap_gate(), so its test checks that it is free before and
 * after each hold.
 */
#include "core/presets/preset_common.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "core/presets/preset_gates.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr const char kSaveError[] = "Не удалось сохранить данные пресета";
constexpr const char kBadSettings[] = "Манифест содержит некорректные настройки пресета";

TEST(WriteFileAtomically, ReplacesWholeAndNeverMakesTheFolder) {
  TempFolder folder;
  const fs::path target = folder.path() / "preset_defaults.json";
  write_file(target, "old");
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(write_file_atomically(target, "new"));
  EXPECT_EQ(read_file(target), "new");
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  // The mask drops the file-type bits. The new text has to arrive with the mode of the file it
  // replaces, 0640, not with a default one.
  EXPECT_EQ(status.st_mode & 0777, 0640u);

  expect_error(write_file_atomically(folder.path() / "missing" / "a.webp", "x"), kSaveError);
  EXPECT_FALSE(fs::exists(folder.path() / "missing"));
  // Lists the whole folder to show that neither the successful write nor the failed one leaves a
  // temporary file behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"preset_defaults.json"});
}

TEST(PresetAssetsDir, RefusesAnythingButMissingOrPlainFolders) {
  const struct {
    const char* name;
    // outside is where the links point, so following one would lead out of the data folder.
    std::function<void(const fs::path& data, const fs::path& outside)> make;
    bool safe;
  } kCases[] = {
      {"nothing there", [](const fs::path&, const fs::path&) {}, true},
      {"plain folders",
       [](const fs::path& data, const fs::path&) {
         fs::create_directories(data / "preset-assets" / "neon");
         fs::create_directories(data / "preset_wallpapers" / "neon");
       },
       true},
      {"a link at preset_wallpapers",
       [](const fs::path& data, const fs::path& outside) {
         fs::create_directory_symlink(outside, data / "preset_wallpapers");
       },
       false},
      {"a link at the code's asset folder",
       [](const fs::path& data, const fs::path& outside) {
         fs::create_directories(data / "preset-assets");
         fs::create_directory_symlink(outside, data / "preset-assets" / "neon");
       },
       false},
      {"a file at the code's wallpaper folder",
       [](const fs::path& data, const fs::path&) {
         write_file(data / "preset_wallpapers" / "neon", "x");
       },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder data;
    TempFolder outside;
    c.make(data.path(), outside.path());
    auto checked = preset_assets_dir(data.path(), "neon");
    if (c.safe) {
      EXPECT_TRUE(checked);
    } else {
      expect_error(checked, kSaveError);
    }
  }
  EXPECT_EQ(preset_wallpaper_path("/data", "neon", 1),
            fs::path("/data/preset_wallpapers/neon/wallpaper-1.webp"));
}

TEST(ReadPresetSetupRequest, ReadsOnlyTheTwoElementArray) {
  const struct {
    const char* name;
    std::optional<std::string> stored;
    bool request;
    std::optional<std::string> code, language;
    // Rows that parse leave it out. request false with valid true is success without a request, as
    // for an absent or empty setting; valid false is an error, so damaged text does not pass as
    // "no request".
    bool valid = true;
  } kCases[] = {
      {"absent", std::nullopt, false, {}, {}},
      {"empty", "", false, {}, {}},
      {"two nulls", "[null,null]", true, {}, {}},
      {"code and language with blanks", " [\"neon\", \"en\"] ", true, "neon", "en"},
      {"one string", "[\"neon\"]", false, {}, {}, false},
      {"an object", "{}", false, {}, {}, false},
      {"text after the array", "[null,null]x", false, {}, {}, false},
      {"a number", "[1,null]", false, {}, {}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    Connection db = open_store(folder);
    if (c.stored) {
      ASSERT_TRUE(write_setting(db, "preset_setup_request", *c.stored));
    }
    auto request = read_preset_setup_request(db);
    if (!c.valid) {
      expect_error(request, kBadSettings);
      continue;
    }
    ASSERT_TRUE(request);
    // The Result tells whether the setting could be read, the optional inside whether it holds a
    // request. "[null,null]" is a request with both fields empty.
    ASSERT_EQ(request->has_value(), c.request);
    if (!c.request) continue;
    EXPECT_EQ((*request)->code, c.code);
    EXPECT_EQ((*request)->installer_language, c.language);
  }
}

TEST(AsLauncherLanguage, TakesOnlyExactlyRuOrEn) {
  const struct {
    std::optional<std::string_view> text;
    std::optional<std::string_view> language;
  } kCases[] = {{"ru", "ru"}, {"en", "en"}, {"RU", {}}, {"ru ", {}}, {"de", {}}, {{}, {}}};
  for (const auto& c : kCases) EXPECT_EQ(as_launcher_language(c.text), c.language);
}

TEST(PresetBootstrapGate, AHoldEndsAlsoWhenItsBodyThrows) {
  EXPECT_FALSE(bootstrap_is_running());
  {
    BootstrapGateHold hold;
    EXPECT_TRUE(bootstrap_is_running());
    hold.set_outcome(CoreError{"x"});
  }
  EXPECT_FALSE(bootstrap_is_running());
  {
    // The outcome outlives the hold that set it. It is read under the gate's mutex, which this
    // block releases before the next hold is made.
    std::lock_guard<std::mutex> lock(preset_bootstrap_gate().mutex);
    ASSERT_TRUE(preset_bootstrap_gate().last_outcome);
    EXPECT_EQ(preset_bootstrap_gate().last_outcome->error().message, "x");
  }
  // Unwinding destroys the hold, and that has to free the gate; otherwise bootstrap_is_running()
  // would stay true after a failed run.
  EXPECT_THROW(
      {
        BootstrapGateHold hold;
        throw std::runtime_error("body failed");
      },
      std::runtime_error);
  EXPECT_FALSE(bootstrap_is_running());
  std::lock_guard<std::mutex> lock(preset_bootstrap_gate().mutex);
  // The throwing hold set no outcome, so the "x" of the hold before it must not remain.
  EXPECT_FALSE(preset_bootstrap_gate().last_outcome);
}

}  // namespace
