/*
 * Runs preset installs and style changes against a temporary game folder and a loopback site, then
 * judges them by the game files, the database and the requests the site received. A test publishes
 * packages through the fixture, calls install_preset or apply_style_preset, and compares the
 * outcome, flattened to one string, with the expected JSON or error text. Snapshots of the files
 * taken before a call show that a refused run changed nothing.
 */
#include "core/presets/preset_install.h"

#include <gtest/gtest.h>

#include "core/game_folder/game_operation_lock.h"
#include "tests/core/presets/preset_run_fixture.h"
#include "tests/peers/mock_site.h"
#include "tests/peers/private_network.h"

namespace {

namespace fs = std::filesystem;

// Before main, while the process has one thread: every thread started later shares it.
[[maybe_unused]] const bool kInPrivateNetwork = enter_private_network();

constexpr const char kBackground[] = "cstrike/resource/background/800_1_a_loading.tga";

// The site of the launcher serving a preset's manifest and archives.
struct SiteFixture : PresetRunFixture {
  MockSite site;

  // The base class and the site are both built before this body runs, so the state exists and the
  // origin is known.
  SiteFixture() { state->environment.site_origin = site.origin(); }

  // Scripts one answer for the manifest and one for each archive. Archive i is joined to its bytes
  // by index, so archive_paths has to keep the order of `archives`.
  void publish(const std::string& code, const std::vector<PackageArchive>& archives) {
    const PresetPackage made = package(code, archives);
    site.script("GET", "/manifests/v1/presets/" + code + ".json", {{200, made.manifest_text}});
    for (std::size_t i = 0; i < archives.size(); ++i) {
      site.script("GET", "/files/" + archives[i].public_id + ".zip",
                  {{200, read_file(made.archive_paths[i])}});
    }
  }

  // Success becomes compact JSON and failure the bare message, so one comparison covers both and a
  // failed one prints the actual error.
  std::string result_json(const Result<InstallPresetResult>& result) {
    if (!result) return result.error().message;
    return nlohmann::ordered_json(*result).dump();
  }
};

}  // namespace

TEST(InstallPreset, InstallsTheEditionsPresetOnlyFromTheLaunchersSite) {
  SiteFixture f;
  // install_preset takes no preset code; this setting names the preset, so it has to be stored
  // before the call.
  ASSERT_TRUE(write_setting(f.db(), "preset", "neon"));
  f.publish("neon", {{kArchiveId, {{"cstrike/sound/hit.wav", "preset hit"}}}});
  const auto before = f.files();
  // The second origin differs from the right one by a trailing slash alone, so the comparison has
  // to be exact, with no tidying of the address.
  for (const std::string& origin : {std::string("http://localhost:8000"), f.site.origin() + "/"}) {
    SCOPED_TRACE(origin);
    EXPECT_EQ(f.result_json(install_preset(*f.state, f.game.string(), origin)),
              "Некорректный адрес сайта");
  }
  EXPECT_TRUE(f.site.requests().empty());
  EXPECT_EQ(f.files(), before);

  EXPECT_EQ(f.result_json(install_preset(*f.state, f.game.string(), f.site.origin())),
            R"({"preset":"neon","files":1,"items":1})");
  EXPECT_EQ(f.files().at("cstrike/sound/hit.wav"), "preset hit");
  EXPECT_EQ(f.column("SELECT preset || ' ' || owner FROM preset_items"),
            std::vector<std::string>{"neon 01ARZ3NDEKTSV4RRFFQ69G5FAV"});
  EXPECT_EQ(f.setting("active_preset"), "neon");
  EXPECT_EQ(f.setting("runtime_preset"), "<absent>");
  EXPECT_EQ(f.files().at("cstrike/config.cfg"), before.at("cstrike/config.cfg"));
}

TEST(InstallPreset, RefusesTheRuntimePresetAndARunningGameAfterTheDownload) {
  const struct {
    const char* name;
    bool running;
    std::string error;
  } kCases[] = {
      {"the runtime preset", false, "Этот пресет уже является стандартной конфигурацией лаунчера"},
      {"the game running", true, "Закройте CS 1.6 перед установкой пресета."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SiteFixture f;
    ASSERT_TRUE(write_setting(f.db(), "preset", "neon"));
    if (c.running) {
      // A made-up process under proc_root, laid out as Linux does it: comm holds the name and a
      // newline, stat the pid, the name in brackets, the state (S, sleeping) and the parent.
      write_file(f.state->environment.proc_root / "4242" / "comm", "cstrike.exe\n");
      write_file(f.state->environment.proc_root / "4242" / "stat", "4242 (cstrike.exe) S 1 4242 0");
    } else {
      ASSERT_TRUE(write_setting(f.db(), "runtime_preset", "neon"));
    }
    f.publish("neon", {{kArchiveId, {{"cstrike/sound/hit.wav", "preset hit"}}}});
    const auto before = f.files();
    EXPECT_EQ(f.result_json(install_preset(*f.state, f.game.string(), f.site.origin())), c.error);
    EXPECT_EQ(f.files(), before);
    // One request for the archive proves that the refusal came after the download; the files
    // compared above show that nothing of it stayed in the game.
    EXPECT_EQ(f.site.requests_for("/files/01ARZ3NDEKTSV4RRFFQ69G5FAV.zip").size(), 1u);
  }
}

TEST(ApplyStylePreset, ReplacesItsOwnLayersAndTakesTheVideoOut) {
  SiteFixture f;
  const auto stock = f.files();
  f.publish("style", {{kArchiveId, {{"cstrike/sound/hit.wav", "style hit"}}},
                      {kSecondArchiveId, {{kBackground, "bg"}}}});
  EXPECT_EQ(f.result_json(apply_style_preset(*f.state, f.game.string(), "style",
                                             ArchivePart::Whole)),
            R"({"preset":"style","files":2,"items":2})");
  auto files = f.files();
  EXPECT_EQ(files.at("cstrike/sound/hit.wav"), "style hit");
  EXPECT_EQ(files.at(kBackground), "bg");
  // Neither archive carries this path, so its absence does not depend on what they contain. The
  // same holds after the background-only run below.
  EXPECT_FALSE(files.contains("cstrike/media/gamestartup.bik"));

  // Only the background this time: the other archive's earlier layer goes and is not put back.
  f.publish("style", {{kArchiveId, {{"cstrike/sound/hit.wav", "style hit"}}},
                      {kSecondArchiveId, {{kBackground, "bg 2"}}}});
  EXPECT_EQ(f.result_json(apply_style_preset(*f.state, f.game.string(), "style",
                                             ArchivePart::MenuBackground)),
            R"({"preset":"style","files":1,"items":1})");
  files = f.files();
  // Taking a layer off brings back the text it had covered; the file is not simply deleted.
  EXPECT_EQ(files.at("cstrike/sound/hit.wav"), "stock hit");
  EXPECT_EQ(files.at(kBackground), "bg 2");
  EXPECT_FALSE(files.contains("cstrike/media/gamestartup.bik"));
  EXPECT_EQ(f.column("SELECT owner FROM mod_transactions"),
            std::vector<std::string>{kSecondArchiveId});
  EXPECT_EQ(f.column("SELECT owner FROM preset_items WHERE preset = 'style'"),
            std::vector<std::string>{kSecondArchiveId});
  EXPECT_EQ(f.setting("active_preset"), "style");

  // Nothing of the background in the archives: refused, nothing changes.
  f.publish("style", {{kArchiveId, {{"cstrike/sound/hit.wav", "style hit"}}}});
  EXPECT_EQ(f.result_json(apply_style_preset(*f.state, f.game.string(), "style",
                                             ArchivePart::MenuBackground)),
            "В архивах стиля нет фона меню. Игра не изменена.");
  // Compared with the state after the second run, not with stock: a refused call must leave the
  // earlier layer on. The next line proves that the two states differ, so this check cannot pass
  // by accident.
  EXPECT_EQ(f.files(), files);
  EXPECT_NE(files, stock);
}

TEST(ApplyStylePreset, FailsAtOnceWhileAnotherRunHoldsTheLock) {
  SiteFixture f;
  f.publish("style", {{kSecondArchiveId, {{kBackground, "bg"}}}});
  const auto before = f.files();
  // Kept in a variable until the test ends; a temporary would release the lock before the call
  // below.
  const auto held = acquire_game_operation_lock(f.state->backup_dir);
  ASSERT_TRUE(held);
  EXPECT_EQ(f.result_json(apply_style_preset(*f.state, f.game.string(), "style",
                                             ArchivePart::Whole)),
            "Операция с файлами игры уже выполняется");
  EXPECT_EQ(f.files(), before);
  EXPECT_EQ(count_rows(f.db(), "preset_items"), 0);
}

TEST(ApplyStylePreset, ABadGameFolderFailsBeforeAnyDownload) {
  SiteFixture f;
  EXPECT_EQ(f.result_json(apply_style_preset(*f.state, (f.folder.path() / "none").string(),
                                             "style", ArchivePart::Whole)),
            "Папка игры не найдена");
  EXPECT_TRUE(f.site.requests().empty());
}
