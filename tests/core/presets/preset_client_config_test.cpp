/*
 * Tests how a preset's settings are put into the game's cfg and VDF files and taken out again. The
 * table tests send text through apply, where an empty optional means a missing file on the way in
 * and no change on the way out. The round-trip tests use LayerFixture, which writes the starting
 * files, captures them as bases, lays the layer on disk and reverts it through a FilePlan. The
 * bases have to be captured before the layer goes on, or the revert would have the preset's own
 * text to return to.
 */
#include "core/presets/preset_client_config.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "core/mods/game_files.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kConfig = "cstrike/config.cfg";
constexpr std::string_view kUserconfig = "cstrike/userconfig.cfg";
constexpr std::string_view kClientVdf = "platform/config/VelmoraClient.vdf";
constexpr std::string_view kMiscVdf = "cstrike/MiscellaneousSettings.vdf";
constexpr const char* kBadName = "Некорректный файл конфигурации";
constexpr const char* kBadVdf = "Не удалось прочитать конфигурацию VDF игры";

// Every setting a preset can carry.
PresetManifest full_settings() {
  PresetManifest settings;
  settings.default_nickname = "Preset Player";
  // Counted in hundredths: 35 reaches config.cfg as MP3Volume "0.35".
  settings.menu_volume = 35;
  settings.default_fov = 100;
  settings.roster_enabled = false;
  // config.cfg gets a number for it: "cs2" gives cl_spectator_style "1" and "default" gives "0".
  // For "default" the VDF row says "stock".
  settings.spectator_mode = "cs2";
  settings.hud_color = "255 200 0";
  return settings;
}

// A plain Choice sets everything but exec, so a test that wants fewer rows clears fields and one
// that wants a cfg to run fills exec.
struct Choice {
  PresetManifest settings = full_settings();
  std::optional<std::string> language = "en";
  std::optional<std::string> scheme = "Dark";
  std::optional<std::string> exec;
};

// There are three outcomes: an error, a value holding nothing (leave the file alone), or the
// complete new text. The Result has to be tested before the optional inside it.
Result<std::optional<std::string>> apply(std::string_view path,
                                         const std::optional<std::string>& content,
                                         const Choice& choice) {
  return apply_preset_client_config(path, content, choice.settings, choice.language,
                                    choice.scheme, choice.exec);
}

// The files as the launcher itself writes them, in its row layout.
const std::map<std::string, std::string> kOriginals = {
    {std::string(kConfig), "exec userconfig.cfg\nname \"Player\"\nsensitivity \"2.5\"\n"},
    {std::string(kUserconfig), "// orvanix:begin\nexec launcher.cfg\n// orvanix:end\n"},
    {std::string(kClientVdf),
     "\"VelmoraClient\"\n{\n\t\"General\"\n\t{\n\t\t\"language\"\t\t\"russian\"\n"
     "\t\t\"Scheme\"\t\t\"Classic\"\n\t}\n\t\"Hud\"\n\t{\n\t\t\"roster\"\t\t\"1\"\n"
     "\t\t\"spectator\"\t\t\"stock\"\n\t\t\"hud_color\"\t\t\"0 255 0\"\n\t}\n}\n"},
};

// A game folder holding `files`, its object store, the layer's paths and the reverse step.
struct LayerFixture {
  // Declared first because game, backup and scratch are built from its path, and members are
  // initialised in declaration order.
  TempFolder folder;
  fs::path game = make_game_folder(folder.path() / "game", "");
  fs::path backup = folder.path() / "backup";
  fs::path scratch = folder.path() / "scratch";
  // Filled once in the constructor. Its keys are also the list of files that the layer, the revert
  // and files() walk through.
  std::map<std::string, std::optional<std::string>> bases;

  explicit LayerFixture(const std::map<std::string, std::string>& files) {
    fs::remove(game / kConfig);
    fs::create_directories(scratch);
    for (const auto& [path, bytes] : files) write_file(game / path, bytes);
    // MiscellaneousSettings.vdf is captured even when the test supplies none, because the layer
    // may create it and the revert then has to know the path.
    for (const std::string_view path : {kConfig, kUserconfig, kClientVdf, kMiscVdf}) {
      const auto blob = capture_game_file(game, backup, path);
      EXPECT_TRUE(blob) << blob.error().message;
      if (blob) bases[std::string(path)] = *blob;
    }
  }

  // As the engine lays the layer: each file's text put through apply.
  void apply_layer(const Choice& choice) {
    for (const auto& [path, base] : bases) {
      const fs::path file = game / path;
      const auto content =
          fs::exists(file) ? std::optional<std::string>(read_file(file)) : std::nullopt;
      const auto applied = apply(path, content, choice);
      ASSERT_TRUE(applied) << path << ": " << applied.error().message;
      // Without a new text nothing is written, so a missing file does not turn into an empty one.
      if (*applied) write_file(file, **applied);
    }
  }

  Result<void> revert_layer(const Choice& choice) {
    PresetConfigRevert context{game,          backup,        scratch,
                               choice.settings, choice.language, choice.scheme,
                               choice.exec.has_value(), {}};
    for (const auto& [path, base] : bases) context.paths.insert(path);
    FilePlan plan;
    // Reverting only fills the plan; the disk changes in apply_file_plan. An error returns before
    // that call and leaves the layer's files in place.
    if (auto reverted = revert_preset_client_config(context, bases, plan); !reverted) {
      return reverted;
    }
    return apply_file_plan(game, backup, plan);
  }

  std::map<std::string, std::string> files() {
    std::map<std::string, std::string> present;
    // Absent files get no entry, so comparing two such maps also checks which files exist.
    for (const auto& [path, base] : bases) {
      if (fs::exists(game / path)) present[path] = read_file(game / path);
    }
    return present;
  }
};

}  // namespace

TEST(PresetClientConfig, AppliesTheSettingsToEachFile) {
  Choice volume_only;
  volume_only.settings = PresetManifest{};
  volume_only.settings.menu_volume = 35;
  volume_only.settings.roster_enabled = false;
  Choice nothing{PresetManifest{}, std::nullopt, std::nullopt, std::nullopt};
  Choice exec_only = nothing;
  // Backslashes become slashes and the letter case stays, as preset_exec below shows.
  exec_only.exec = "configs\\preset-x\\a.CFG";
  Choice default_spectator = nothing;
  default_spectator.settings.spectator_mode = "default";
  // The trailing marker identifies the preset's own line. The cases find it with exec in either
  // letter case, the name quoted or not, and blanks at the end.
  const std::string preset_exec = "exec \"configs/preset-x/a.CFG\" // orvanix:preset-exec\n";

  // The first case shows the cvar rules together. Names match regardless of letter case, so
  // MP3Volume "1" becomes "0.35" and the later mp3volume "0.2" is dropped. The last line,
  // sensitivity 2, gains the line end it lacked, so the appended cl_team_roster "0" starts on a
  // line of its own.
  const struct {
    const char* name;
    std::string_view path;
    // nullopt is a missing file, not an empty one. With nothing to set it stays missing; with a
    // cfg to run, config.cfg is created to execute userconfig.cfg.
    std::optional<std::string> content;
    Choice choice;
    std::optional<std::string> applied;  // nothing: the file keeps its content
  } kCases[] = {
      {"volume in place, repeats dropped, roster appended", kConfig,
       "MP3Volume \"1\"\nbind x y\nmp3volume \"0.2\"\nsensitivity 2", volume_only,
       "MP3Volume \"0.35\"\nbind x y\nsensitivity 2\ncl_team_roster \"0\"\n"},
      {"every cvar, a quoted first word matched", kConfig, "\"name\" \"Old\"\n", Choice{},
       "name \"Preset Player\"\nMP3Volume \"0.35\"\ndefault_fov \"100\"\ncl_team_roster \"0\"\n"
       "cl_spectator_style \"1\"\n"},
      {"missing config.cfg, nothing to set", kConfig, std::nullopt, nothing, std::nullopt},
      {"missing config.cfg, a cfg to run", kConfig, std::nullopt, exec_only,
       "exec userconfig.cfg\n"},
      {"config.cfg runs userconfig.cfg already", kConfig, "EXEC \"userconfig.cfg\" // mine\n",
       exec_only, "EXEC \"userconfig.cfg\" // mine\n"},
      {"spectator default", kConfig, "", default_spectator, "cl_spectator_style \"0\"\n"},
      {"exec line added with the name cleaned", kUserconfig, "bind x y", exec_only,
       "bind x y\n" + preset_exec},
      {"exec line replaced, a second one dropped", kUserconfig,
       "exec \"old.cfg\" // orvanix:preset-exec  \nx\nEXEC b.cfg // orvanix:preset-exec\n",
       exec_only, preset_exec + "x\n"},
      {"exec line removed without a cfg", kUserconfig,
       "a\nexec \"old.cfg\" // orvanix:preset-exec\n", nothing, "a\n"},
      {"no exec line to remove", kUserconfig, "a\n", nothing, std::nullopt},
      {"missing userconfig.cfg without a cfg", kUserconfig, std::nullopt, nothing, std::nullopt},
      {"VDF rows set, a missing section made", kClientVdf,
       "\"VelmoraClient\"\n{\n\t\"General\"\n\t{\n\t\t\"language\"\t\t\"russian\"\n\t}\n}\n",
       default_spectator,
       "\"VelmoraClient\"\n{\n\t\"General\"\n\t{\n\t\t\"language\"\t\t\"russian\"\n\t}\n\n"
       "\t\"Hud\"\n\t{\n\t\t\"spectator\"\t\t\"stock\"\n\t}\n}\n"},
      {"no VDF rows to set", kClientVdf, std::nullopt, exec_only, std::nullopt},
      {"scheme line", kMiscVdf, std::nullopt, Choice{},
       "\"MiscellaneousSettings\"\n{\n\t\t\"Scheme\"\t\t\"Dark\"\n}\n"},
      {"no scheme", kMiscVdf, "anything", nothing, std::nullopt},
      {"another path", "cstrike/autoexec.cfg", "x", Choice{}, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto applied = apply(c.path, c.content, c.choice);
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(*applied, c.applied);
  }

  // Applying twice leaves one exec line.
  const auto once = apply(kUserconfig, "a\n", exec_only);
  ASSERT_TRUE(once && *once);
  EXPECT_EQ(*apply(kUserconfig, **once, exec_only), "a\n" + preset_exec);
  // The language is written by its client name.
  Choice language = nothing;
  language.language = "uk";
  EXPECT_NE((*apply(kClientVdf, "", language))->find("\"language\"\t\t\"ukrainian\""),
            std::string::npos);
}

TEST(PresetClientConfig, RefusesABadCfgNameOrAnUnreadableVdf) {
  // The long name has 78 + 4 = 82 bytes, two over the limit. The last case leaves exec empty but
  // keeps the default language and scheme, so there are VDF rows to write.
  const struct {
    const char* name;
    std::string_view path;
    std::string content;
    std::optional<std::string> exec;
    std::string error;
  } kCases[] = {
      {"parent folder", kUserconfig, "", "configs/../a.cfg", kBadName},
      {"leading slash", kUserconfig, "", "/a.cfg", kBadName},
      {"colon", kUserconfig, "", "c:a.cfg", kBadName},
      {"blank inside", kUserconfig, "", "my cfg.cfg", kBadName},
      {"longer than 80 bytes", kUserconfig, "", std::string(78, 'a') + ".cfg", kBadName},
      {"VDF without its root", kClientVdf, "\"Other\"\n{\n}\n", std::nullopt, kBadVdf},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Choice choice;
    choice.exec = c.exec;
    const auto applied = apply(c.path, c.content, choice);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, c.error);
  }
}

// The layer on and off again: the files come back byte for byte, a file that was missing is
// removed again.
TEST(PresetClientConfig, RevertGivesBackTheOriginalFilesByteForByte) {
  // The first config.cfg has a name line and exec userconfig.cfg, which have to come back in
  // place. The second has neither, so whatever the layer adds for them has to vanish.
  for (const bool with_exec : {false, true}) {
    for (const char* config : {"exec userconfig.cfg\nname \"Player\"\nsensitivity \"2.5\"\n",
                               "sensitivity \"2.5\"\n"}) {
      SCOPED_TRACE(std::string(with_exec ? "with a cfg to run, " : "without a cfg to run, ") +
                   config);
      std::map<std::string, std::string> originals = kOriginals;
      originals[std::string(kConfig)] = config;
      LayerFixture f(originals);
      Choice choice;
      if (with_exec) choice.exec = "configs/preset-x/config.cfg";
      f.apply_layer(choice);
      // kOriginals has no such file, so the layer must have created it, and the final comparison
      // requires that it is gone again.
      ASSERT_TRUE(fs::exists(f.game / kMiscVdf));
      ASSERT_NE(f.files(), originals);

      const auto reverted = f.revert_layer(choice);
      ASSERT_TRUE(reverted) << reverted.error().message;
      EXPECT_EQ(f.files(), originals);
    }
  }
}

// The client writes some rows in a single-byte code page: they are the player's bytes, kept while
// the preset's rows go on and off.
TEST(PresetClientConfig, ARowInAnotherCodePageStaysOnAndOff) {
  // These bytes are not valid UTF-8: 0xD1 opens a two-byte sequence that 0xF2 cannot continue. A
  // step that insisted on UTF-8 would damage or reject the row.
  const std::string row = "\t\"x\"\t\"\xD1\xF2\xF0\xE5\xEB\xEE\xEA\"\n";
  std::map<std::string, std::string> originals = kOriginals;
  // The prefix is 18 bytes long, which puts the row directly inside the root block, ahead of
  // "General".
  originals[std::string(kClientVdf)].insert(std::string_view("\"VelmoraClient\"\n{\n").size(), row);
  originals[std::string(kMiscVdf)] = "\"MiscellaneousSettings\"\n{\n" + row + "}\n";
  LayerFixture f(originals);
  const Choice choice;
  f.apply_layer(choice);
  for (const std::string_view path : {kClientVdf, kMiscVdf}) {
    EXPECT_NE(read_file(f.game / path).find(row), std::string::npos) << path;
  }
  const auto reverted = f.revert_layer(choice);
  ASSERT_TRUE(reverted) << reverted.error().message;
  EXPECT_EQ(f.files(), originals);
}

TEST(PresetClientConfig, RevertKeepsWhatThePlayerChangedMeanwhile) {
  const Choice choice;
  const struct {
    const char* name;
    std::map<std::string, std::string> before;  // the files below the layer
    void (*player)(const fs::path& game);       // what the player did with the layer on
    std::map<std::string, std::string> after;
  } kCases[] = {
      {"base name line comes back, a new line stays",
       {{"cstrike/config.cfg", "name \"Player\"\nfps_max 100\n"}},
       [](const fs::path& game) { append_byte(game / "cstrike/config.cfg"); },
       {{"cstrike/config.cfg", "name \"Player\"\nfps_max 100\nx"}}},
      {"no base name line: the preset's goes",
       {{"cstrike/config.cfg", "fps_max 100\n"}},
       [](const fs::path& game) {
         // Changing the value does not save the name line: the base had none, so the revert
         // removes it even as "Renamed". The preset does not set fps_max, so 99 stays.
         write_file(game / "cstrike/config.cfg", "name \"Renamed\"\nfps_max 99\n");
       },
       {{"cstrike/config.cfg", "fps_max 99\n"}}},
      {"new VDF with only the preset's rows is removed", {}, [](const fs::path&) {}, {}},
      {"a deleted file gets its base back", kOriginals,
       [](const fs::path& game) {
         // config.cfg has a base and returns with its text. MiscellaneousSettings.vdf did not
         // exist before the layer, so its deletion stands.
         fs::remove(game / "cstrike/config.cfg");
         fs::remove(game / "cstrike/MiscellaneousSettings.vdf");
       },
       kOriginals},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LayerFixture f(c.before);
    f.apply_layer(choice);
    c.player(f.game);
    const auto reverted = f.revert_layer(choice);
    ASSERT_TRUE(reverted) << reverted.error().message;
    EXPECT_EQ(f.files(), c.after);
  }
}

TEST(PresetClientConfig, RevertKeepsAVdfThePlayerAddedARowTo) {
  const Choice choice;
  LayerFixture f({});
  f.apply_layer(choice);
  const fs::path vdf = f.game / kClientVdf;
  std::string text = read_file(vdf);
  // The player's row lands in the Hud section, which the preset made. Section and file then have
  // to survive although the preset's own rows go.
  text.insert(text.find("\t\t\"roster\""), "\t\t\"avatar\"\t\t\"a.png\"\n");
  write_file(vdf, text);

  const auto reverted = f.revert_layer(choice);
  ASSERT_TRUE(reverted) << reverted.error().message;
  const std::string kept = read_file(vdf);
  EXPECT_NE(kept.find("\t\t\"avatar\"\t\t\"a.png\"\n"), std::string::npos) << kept;
  for (const char* key : {"language", "Scheme", "roster", "spectator", "hud_color"}) {
    EXPECT_EQ(kept.find(std::string("\"") + key + "\""), std::string::npos) << key;
  }
}

TEST(PresetClientConfig, RevertStopsAtAFileItCannotRead) {
  LayerFixture f(kOriginals);
  const Choice choice;
  f.apply_layer(choice);
  fs::remove(f.game / kMiscVdf);
  // A folder at the file's path cannot be read as a file, which makes the revert return an error.
  fs::create_directory(f.game / kMiscVdf);
  const auto reverted = f.revert_layer(choice);
  ASSERT_FALSE(reverted);
  EXPECT_EQ(reverted.error().message, "Ссылка или неподдерживаемый путь в папке клиента");
  // Nothing was written: the plan is the engine's to apply or abandon.
  EXPECT_NE(read_file(f.game / kConfig).find("Preset Player"), std::string::npos);
}
