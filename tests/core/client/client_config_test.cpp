/*
 * Checks how a player's options reach the files of a game folder and the registry. Each test
 * builds a temporary game folder, applies options to it and compares whole files byte for byte, so
 * order, line endings and a missing last line break all count. The player's own lines have to
 * survive, a second run has to change nothing, and a call that fails has to leave the files as
 * they were. The last tests cover two narrower calls, one that sets the language and one that adds
 * a mod's exec line.
 */
#include "core/client/client_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "core/formats/client_text.h"
#include "platform/registry.h"
#include "tests/test_support.h"
#include "tests/turned_client_options.h"

namespace fs = std::filesystem;

namespace {

const char kHalfLifeSettings[] = "Software\\Valve\\Half-Life\\Settings";
// The refusal for a config.cfg without a usable line that runs userconfig.cfg.
const char kNoUserconfig[] = "config.cfg не подключает userconfig.cfg. Файл не изменён.";

// A throwaway game folder with the paths the tests look at. The fields are initialised in the
// order they are declared, each path from the one before it, so temp must stay first and root
// ahead of the rest; temp is then also destroyed last.
struct GameFolder {
  TempFolder temp;
  // Links in the temporary path are resolved here, so the paths built from it are real ones.
  fs::path root = fs::canonical(temp.path());
  // A file inside the temporary folder stands in for the player's registry, so the tests do not
  // touch the real one.
  fs::path registry = root / "registry" / "registry.json";
  fs::path cstrike = root / "cstrike";
  fs::path launcher_cfg = cstrike / "launcher.cfg";
  fs::path userconfig_cfg = cstrike / "userconfig.cfg";
  fs::path config_cfg = cstrike / "config.cfg";
  fs::path ini = root / "user_game_config.ini";

  // The default config.cfg holds the one line without which the call is refused.
  explicit GameFolder(const std::string& config = "exec userconfig.cfg\n") {
    make_game_folder(root, config);
  }

  Result<AppliedClientOptions> apply(const ClientOptions& options) const {
    return apply_client_options(root, options, registry);
  }
};

// Keeps only the data of the answer and drops its status; a value that is not there comes back as
// std::nullopt.
std::optional<RegistryData> registry_value(const fs::path& file, const char* key,
                                           const char* name) {
  return query_registry_value(file, key, name).data;
}

// The cvar lines of the default options, in their order.
const std::string kDefaultCvars =
    "m_rawinput \"0\"\n"
    "rate \"25000\"\n"
    "cl_updaterate \"60\"\n"
    "cl_cmdrate \"60\"\n"
    "ex_interp \"0.1\"\n"
    "cl_minmodels \"0\"\n"
    "cl_weather \"1\"\n"
    "cl_shadows \"1\"\n"
    "hud_draw \"1\"\n"
    "net_graph \"0\"\n"
    "cl_righthand \"1\"\n"
    "cl_team_roster \"1\"\n"
    "cl_spectator_style \"1\"\n"
    "hud_radar_mode \"1\"\n"
    "MP3Volume \"0.00\"\n"
    "cl_crosshair_type \"0\"\n"
    "cl_crosshair_size \"medium\"\n"
    "cl_crosshair_color \"50 250 50\"\n"
    "cl_crosshair_translucent \"0\"\n"
    "cl_dynamiccrosshair \"1\"\n";

// The same cvars in the same order as the defaults, with the values of every_option_turned(). A
// cvar added to one list has to be added to the other at the same place.
const std::string kFullCvars =
    "m_rawinput \"1\"\n"
    "rate \"100000\"\n"
    "cl_updaterate \"101\"\n"
    "cl_cmdrate \"101\"\n"
    "ex_interp \"0.01\"\n"
    "cl_minmodels \"1\"\n"
    "cl_weather \"0\"\n"
    "cl_shadows \"1\"\n"
    "hud_draw \"0\"\n"
    "net_graph \"1\"\n"
    "cl_righthand \"0\"\n"
    "cl_team_roster \"0\"\n"
    "cl_spectator_style \"0\"\n"
    "hud_radar_mode \"0\"\n"
    "MP3Volume \"0.35\"\n"
    "cl_crosshair_type \"3\"\n"
    "cl_crosshair_size \"large\"\n"
    "cl_crosshair_color \"255 0 0\"\n"
    "cl_crosshair_translucent \"1\"\n"
    "cl_dynamiccrosshair \"0\"\n";


}  // namespace

TEST(ApplyClientOptions, WritesTheDefaultOptions) {
  GameFolder game;
  ASSERT_TRUE(game.apply(default_client_options()));

  // The four lines after the cvars belong to launcher.cfg alone. With no nickname or password, no
  // line for either is written.
  EXPECT_EQ(read_file(game.launcher_cfg),
            "// Managed by Orvanix.\n"
            "echo Orvanix_ready\n" +
                kDefaultCvars +
                "cl_crosshair_thickness \"1\"\n"
                "cl_crosshair_gap \"3\"\n"
                "cl_smoke_color \"210 210 210\"\n"
                "hud_deathnotice_old \"1\"\n");
  // The cvars go in front of the exec line, so whatever userconfig.cfg sets runs after them and
  // wins.
  EXPECT_EQ(read_file(game.config_cfg), kDefaultCvars + "exec userconfig.cfg\n");
  // No config was chosen, yet the file is created, empty, so the exec line has something to run.
  EXPECT_EQ(read_file(game.userconfig_cfg), "");
  // The language line is the last one and ends without a line break.
  EXPECT_EQ(read_file(game.ini), "language=russian");
  EXPECT_EQ(registry_value(game.registry, kHalfLifeSettings, "ScreenWindowed"), RegistryData(0u));
  // The defaults have no screen size, and that must leave the values absent, not write zeros.
  EXPECT_EQ(registry_value(game.registry, kHalfLifeSettings, "ScreenWidth"), std::nullopt);
  EXPECT_EQ(registry_value(game.registry, kHalfLifeSettings, "ScreenHeight"), std::nullopt);
  EXPECT_EQ(registry_value(game.registry, "Software\\Valve\\Steam", "Language"),
            RegistryData(std::string("russian")));
  // The language is stored in three places, the ini, the registry and this file, and all have to
  // agree.
  EXPECT_EQ(find_vdf_value(read_file(game.root / "platform/config/VelmoraClient.vdf"), "language"),
            "russian");
}

TEST(ApplyClientOptions, WritesAFullSetOfOptions) {
  GameFolder game;
  // Written beforehand with another colour, to show that the value is replaced inside an existing
  // file.
  write_file(game.cstrike / "resource" / "ClientScheme.res", "\"BaseText\" \"1 1 1 1\"");
  ASSERT_TRUE(game.apply(every_option_turned()));

  // The nickname and the password as stored in launcher.cfg, trimmed in config.cfg.
  EXPECT_EQ(read_file(game.launcher_cfg),
            "// Managed by Orvanix.\n"
            "echo Orvanix_ready\n"
            "name \" Player/One \"\n"
            "setinfo \"_pw\" \" pw 1 \"\n" +
                kFullCvars +
                "cl_crosshair_thickness \"5\"\n"
                "cl_crosshair_gap \"10\"\n"
                "cl_smoke_color \"1 2 3\"\n"
                "hud_deathnotice_old \"0\"\n"
                "hud_deathnotice_max \"3\"\n"
                "bind \"F1\" \"say hi\"\n"
                "bind \"mouse3\" \"+jump\"\n");
  // Only name and password are trimmed: " Player/One " becomes "Player/One" and " pw 1 " becomes
  // "pw 1", keeping its inner blank. The cvars are the same text as in launcher.cfg.
  EXPECT_EQ(read_file(game.config_cfg), "name \"Player/One\"\nsetinfo \"_pw\" \"pw 1\"\n" +
                                            kFullCvars + "exec userconfig.cfg\n");
  // The trailing marker tells the launcher's own exec line from one the player wrote, so a later
  // call can replace or remove it.
  EXPECT_EQ(read_file(game.userconfig_cfg), "exec \"cfgs/mine.cfg\" // orvanix:selected-exec\n");
  EXPECT_EQ(read_file(game.ini), "language=english");
  EXPECT_EQ(registry_value(game.registry, kHalfLifeSettings, "ScreenWindowed"), RegistryData(1u));
  EXPECT_EQ(registry_value(game.registry, kHalfLifeSettings, "ScreenWidth"), RegistryData(1920u));
  EXPECT_EQ(registry_value(game.registry, kHalfLifeSettings, "ScreenHeight"), RegistryData(1080u));
  // The client's file takes a fourth number, 255 for full opacity, while the stored hud_color
  // below has only three.
  EXPECT_EQ(read_file(game.cstrike / "resource" / "ClientScheme.res"),
            "\"BaseText\" \"255 255 255 255\"");
  EXPECT_EQ(find_vdf_value(read_file(game.root / "platform/config/VelmoraClient.vdf"), "hud_color"),
            "255 255 255");
}

TEST(ApplyClientOptions, PutsTheChosenMenuMediaInPlace) {
  GameFolder game;
  // The game's own music has to be there first, since the call sets it aside before putting the
  // chosen file in its place.
  write_file(game.cstrike / "media/gamestartup.mp3", "game's music");
  write_file(game.cstrike / "orvanix/music/mine.mp3", "my music");
  ClientOptions options = default_client_options();
  options.music_choice = "cstrike\\orvanix\\music\\mine.mp3";  // normalised to "/"
  const auto applied = game.apply(options);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->menu_media_failure, "");
  EXPECT_EQ(read_file(game.cstrike / "media/gamestartup.mp3"), "my music");
  // The original is kept beside the replacement under an added suffix, and the empty choice
  // further down brings it back from there.
  EXPECT_EQ(read_file(game.cstrike / "media/gamestartup.mp3.orvanix-stock"), "game's music");
  options.music_choice = "";
  ASSERT_TRUE(game.apply(options));
  EXPECT_EQ(read_file(game.cstrike / "media/gamestartup.mp3"), "game's music");
}

// The menu's look never fails the call: a choice that is gone or no longer decodes keeps the
// menu's files as they are, and every other file is written all the same.
TEST(ApplyClientOptions, AMenuMediaChoiceThatFailsKeepsTheMenuAndEndsNothing) {
  const struct {
    const char* name;
    const char* music;
    const char* background;
    const char* background_bytes;  // nothing: the chosen file is not there
    std::string failure;
  } kCases[] = {
      {"music deleted", "cstrike/orvanix/music/gone.mp3", "", nullptr,
       "Файл фона или музыки не найден"},
      {"background deleted", "", "cstrike/orvanix/backgrounds/gone.png", nullptr,
       "Файл фона или музыки не найден"},
      {"background no longer a picture", "", "cstrike/orvanix/backgrounds/mine.png",
       "not a picture", "Не удалось прочитать картинку"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    GameFolder game;
    write_file(game.cstrike / "media/gamestartup.mp3", "current music");
    write_file(game.cstrike / "media/gamestartup.bik", "current video");
    // A null pointer means no file is written, so the chosen path leads nowhere; otherwise the
    // file exists but does not decode.
    if (c.background_bytes) write_file(game.root / c.background, c.background_bytes);
    // Covers the whole media folder, so a half-finished replacement or a stray copy would show as
    // well.
    const auto media_before = snapshot_tree(game.cstrike / "media");
    ClientOptions options = default_client_options();
    options.music_choice = c.music;
    options.background_choice = c.background;

    const auto applied = game.apply(options);
    // The call succeeds as a whole; what went wrong with the menu is reported only in
    // menu_media_failure.
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(applied->menu_media_failure, c.failure);
    EXPECT_EQ(snapshot_tree(game.cstrike / "media"), media_before);
    EXPECT_FALSE(fs::exists(game.cstrike / "resource/background"));
    // These two files show that the remaining steps ran in spite of the failed choice.
    EXPECT_TRUE(fs::exists(game.root / "platform/config/VelmoraClient.vdf"));
    EXPECT_TRUE(fs::exists(game.launcher_cfg));
  }
}

TEST(ApplyClientOptions, WritingAgainChangesNothing) {
  // Starts from CR LF lines, a bind of the player's own and another language, so the first run has
  // something to convert, keep and replace.
  GameFolder game("// mine\r\nexec userconfig.cfg\r\n");
  write_file(game.userconfig_cfg, "bind \"a\" \"b\"\r\n");
  write_file(game.ini, "a=1\nlanguage=polish");
  ASSERT_TRUE(game.apply(every_option_turned()));
  // The state to compare with is taken after the first run. The second run then has to recognise
  // its own lines and replace them; appending would double them.
  const std::string launcher_cfg = read_file(game.launcher_cfg);
  const std::string config_cfg = read_file(game.config_cfg);
  const std::string userconfig_cfg = read_file(game.userconfig_cfg);
  const std::string ini = read_file(game.ini);

  ASSERT_TRUE(game.apply(every_option_turned()));
  EXPECT_EQ(read_file(game.launcher_cfg), launcher_cfg);
  EXPECT_EQ(read_file(game.config_cfg), config_cfg);
  EXPECT_EQ(read_file(game.userconfig_cfg), userconfig_cfg);
  EXPECT_EQ(read_file(game.ini), ini);
  // The player's line keeps its CR LF while the launcher's own ends in LF alone, so this file is
  // not converted the way config.cfg is.
  EXPECT_EQ(userconfig_cfg,
            "bind \"a\" \"b\"\r\nexec \"cfgs/mine.cfg\" // orvanix:selected-exec\n");
  // The old language line is gone, not merely overruled by a later one, and a=1 is untouched.
  EXPECT_EQ(ini, "a=1\nlanguage=english");
}

TEST(ApplyClientOptions, KeepsThePlayersLinesOfConfigCfg) {
  // Each case gives config.cfg before and after. New lines go in the order name, password, cvars,
  // just ahead of the first exec line, and old lines for them go wherever they stood. Words match
  // in any case, so "NAME" followed by a tab goes while "nameplate" stays. A quoted "name" stays,
  // but a quoted "rate" goes. Comments are kept, and a last line without a line break gets one.
  const struct {
    const char* name;
    std::string before;
    const char* nickname;
    const char* password;
    std::string after;
  } kCases[] = {
      {"CR LF endings become LF; the player's lines stay in place",
       "// my config\r\nbind \"x\" \"y\"\r\nexec userconfig.cfg\r\nvoice_scale \"1\"\r\n", "", "",
       "// my config\nbind \"x\" \"y\"\n" + kDefaultCvars +
           "exec userconfig.cfg\nvoice_scale \"1\"\n"},
      {"with a nickname, the lines whose first word is name go",
       "name \"old\"\n  NAME\t\"x\"\nName\"y\"\nname\nnameplate \"1\"\n\"name\" \"q\"\n"
       "// name comment\n// имя\nexec userconfig.cfg\n",
       " Bob ", "",
       "nameplate \"1\"\n\"name\" \"q\"\n// name comment\n// имя\nname \"Bob\"\n" + kDefaultCvars +
           "exec userconfig.cfg\n"},
      {"without a nickname, the player's name stays", "name \"old\"\nexec userconfig.cfg\n", "", "",
       "name \"old\"\n" + kDefaultCvars + "exec userconfig.cfg\n"},
      {"every password line goes, also without a password",
       "setinfo \"_pw\" \"old\"\nSETINFO _PW x\nsetinfo \"_pwx\" y\nexec userconfig.cfg\n", "", "",
       kDefaultCvars + "exec userconfig.cfg\n"},
      {"the password is trimmed", "exec userconfig.cfg\n", "", " pw 1 ",
       "setinfo \"_pw\" \"pw 1\"\n" + kDefaultCvars + "exec userconfig.cfg\n"},
      {"a password of blanks alone gives none", "setinfo \"_pw\" \"old\"\nexec userconfig.cfg\n",
       "", "   ", kDefaultCvars + "exec userconfig.cfg\n"},
      {"a cvar's lines go wherever they stood",
       "RATE 1\n\"rate\" \"2\"\n\"\"rate 3\nrate\n// rate comment\nrateX 4\nexec userconfig.cfg\n"
       "cl_minmodels \"1\"\n",
       "", "", "// rate comment\nrateX 4\n" + kDefaultCvars + "exec userconfig.cfg\n"},
      {"bytes that are not UTF-8 stay", "\xFF\xFEjoin\r\nexec userconfig.cfg\n\xC3\n", "", "",
       "\xFF\xFEjoin\n" + kDefaultCvars + "exec userconfig.cfg\n\xC3\n"},
      {"the lines go before the first exec line only", "exec userconfig.cfg\nexec userconfig.cfg",
       "", "", kDefaultCvars + "exec userconfig.cfg\nexec userconfig.cfg\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    GameFolder game(c.before);
    // The other options stay at their defaults, so kDefaultCvars describes the cvar lines in each
    // case.
    ClientOptions options = default_client_options();
    options.nickname = c.nickname;
    options.password = c.password;
    ASSERT_TRUE(game.apply(options));
    EXPECT_EQ(read_file(game.config_cfg), c.after);
  }
}

TEST(ApplyClientOptions, LeavesAConfigCfgThatDoesNotRunUserconfigCfg) {
  // Two near misses: the right line in other capitals, and the right line behind a comment sign.
  // Neither counts as running userconfig.cfg.
  for (const std::string before : {"Exec UserConfig.cfg\nrate 1\n", "// exec userconfig.cfg\n"}) {
    SCOPED_TRACE(before);
    GameFolder game(before);
    expect_error(game.apply(default_client_options()), kNoUserconfig);
    // The line "rate 1" would go in a write that succeeds, so finding it here shows that
    // config.cfg was left alone.
    EXPECT_EQ(read_file(game.config_cfg), before);
    // The files the steps before it had written are taken back.
    EXPECT_FALSE(fs::exists(game.launcher_cfg));
    EXPECT_FALSE(fs::exists(game.userconfig_cfg));
    EXPECT_FALSE(fs::exists(game.ini));
  }
}

// The player's own permissions are the file's: a private config.cfg stays private, and one the
// player made read-only against servers' changes is not written at all.
TEST(ApplyClientOptions, ConfigCfgKeepsItsModeAndAReadOnlyOneIsRefused) {
  // The modes are 0600, 0660 and 0444.
  const struct {
    const char* name;
    fs::perms mode;
    bool refused;
  } kCases[] = {
      {"private", fs::perms::owner_read | fs::perms::owner_write, false},
      {"shared with the group", fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::group_write, false},
      {"read-only", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Holds an old rate line, so that a successful call is bound to change the text.
    const std::string before = "rate 1\nexec userconfig.cfg\n";
    GameFolder game(before);
    fs::permissions(game.config_cfg, c.mode);
    const auto applied = game.apply(default_client_options());
    if (c.refused) {
      // On POSIX a rename can replace a read-only file, as it needs write permission on the folder
      // and not on the file. This case would catch a writer that goes by rename and ignores the
      // file's own mode.
      expect_error(applied, "Не удалось заменить " + game.config_cfg.string());
      EXPECT_EQ(read_file(game.config_cfg), before);
    } else {
      ASSERT_TRUE(applied) << applied.error().message;
      // Without this check, a file that was not written at all would pass the comparison of modes
      // below.
      EXPECT_NE(read_file(game.config_cfg), before);
    }
    EXPECT_EQ(fs::status(game.config_cfg).permissions(), c.mode);
  }
}

// launcher.cfg holds the privilege password: a new one is the owner's alone, while one the player
// gave other bits keeps them.
TEST(ApplyClientOptions, NewLauncherCfgIsPrivateAndAnExistingOneKeepsItsMode) {
  // 0644, which others may read, against 0600 for the owner alone.
  constexpr fs::perms kShared = fs::perms::owner_read | fs::perms::owner_write |
                                fs::perms::group_read | fs::perms::others_read;
  constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;
  const struct {
    const char* name;
    bool exists;
    fs::perms after;
  } kCases[] = {
      {"created", false, kPrivate},
      {"replaced", true, kShared},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    GameFolder game;
    if (c.exists) {
      write_file(game.launcher_cfg, "// old\n");
      // Set explicitly, so the result does not depend on the umask the tests run under.
      fs::permissions(game.launcher_cfg, kShared);
    }
    ClientOptions options = default_client_options();
    options.password = "secret";
    ASSERT_TRUE(game.apply(options));
    // Makes sure the file whose mode is checked really holds the password.
    EXPECT_NE(read_file(game.launcher_cfg).find("secret"), std::string::npos);
    EXPECT_EQ(fs::status(game.launcher_cfg).permissions(), c.after);
  }
}

// A cstrike folder that is a link to another game's folder leads to that game's files, and that
// folder holds a cstrike.exe of its own: none of its files is rewritten.
TEST(ApplyClientOptions, WritesNothingThroughALinkOutOfTheGameFolder) {
  GameFolder game;
  TempFolder other;
  make_game_folder(other.path(), "exec userconfig.cfg\n");
  // Through the link, the other game's root takes the place of the cstrike folder, so config.cfg
  // has to lie directly in it. Without that file the call could fail for want of a config.cfg and
  // say nothing about the link.
  write_file(other.path() / "config.cfg", "exec userconfig.cfg\n");
  // The folder must go first, because a link cannot be created where something already exists.
  fs::remove_all(game.cstrike);
  fs::create_directory_symlink(other.path(), game.cstrike);
  const auto before = snapshot_tree(other.path());
  expect_error(game.apply(default_client_options()), "Запись за пределы папки игры запрещена");
  // Besides unchanged files, this rules out new ones such as launcher.cfg in the other folder.
  EXPECT_EQ(snapshot_tree(other.path()), before);
}

TEST(ApplyClientOptions, KeepsThePlayersLinesOfUserconfigCfg) {
  // Each case gives userconfig.cfg before and after, with no value where the file does not exist.
  // The marked line is taken out wherever it stands and the new one added at the end, with "\\"
  // turned into "/", so "cfgs\\new.cfg" is written as "cfgs/new.cfg". An unmarked exec of the
  // chosen config is dropped as well, so it does not run twice. Other lines keep their bytes and
  // their CR LF.
  const struct {
    const char* name;
    std::optional<std::string> before;
    const char* config_exec;
    std::string after;
  } kCases[] = {
      {"no file and no config: an empty file", std::nullopt, "", ""},
      {"a file that only runs the chosen config gets the marked line alone",
       "\nexec \"my.cfg\"\n\n", "my.cfg", "exec \"my.cfg\" // orvanix:selected-exec\n"},
      {"an earlier selected line, blanks after it, is replaced at the end",
       "bind x y\r\nexec \"old.cfg\" // orvanix:selected-exec  \r\n// orvanix:begin\r\n"
       "exec launcher.cfg\r\n// orvanix:end\r\n",
       "cfgs\\new.cfg",
       "bind x y\r\n// orvanix:begin\r\nexec launcher.cfg\r\n// orvanix:end\r\n"
       "exec \"cfgs/new.cfg\" // orvanix:selected-exec\n"},
      {"no config removes the selected line; other bytes stay",
       "a\r\nexec \"old.cfg\" // orvanix:selected-exec\n\xFF b", "", "a\r\n\xFF b"},
      {"a last line without LF gets one first", "bind a b", "x.cfg",
       "bind a b\nexec \"x.cfg\" // orvanix:selected-exec\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    GameFolder game;
    // An empty string would make an empty file; only a missing value leaves the file out.
    if (c.before) write_file(game.userconfig_cfg, *c.before);
    ClientOptions options = default_client_options();
    options.config_exec = c.config_exec;
    ASSERT_TRUE(game.apply(options));
    EXPECT_EQ(read_file(game.userconfig_cfg), c.after);
  }
}

TEST(ApplyClientOptions, RefusesABadValueBeforeWritingAnything) {
  GameFolder game;
  ClientOptions options = default_client_options();
  // The console takes a semicolon as the end of a command, so this bind would carry a second one.
  options.binds = {{"F1", "say a; quit"}};
  expect_error(game.apply(options),
               "Значение может содержать до 32 символов без кавычек и точки с запятой");
  // The options are checked as a whole before the first write, so there is nothing to take back.
  EXPECT_FALSE(fs::exists(game.launcher_cfg));
  EXPECT_FALSE(fs::exists(game.userconfig_cfg));
  EXPECT_EQ(read_file(game.config_cfg), "exec userconfig.cfg\n");
}

TEST(ApplyClientOptions, TheWritersTakeWhatTheOptionRulesTake) {
  GameFolder game;
  ClientOptions options = default_client_options();
  const std::string name(32, 'n');
  // 2 + 32 + 1 = 35 characters as typed, of which 32 are left after trimming. Both writers have to
  // accept it.
  options.nickname = "  " + name + " ";
  // Three blanks: launcher.cfg writes them as they are, while config.cfg trims them to nothing and
  // leaves the line out.
  options.password = "   ";
  options.steam = true;
  ASSERT_TRUE(game.apply(options));
  // With Steam the client takes its name from Steam; config.cfg still names the player.
  EXPECT_EQ(read_file(game.launcher_cfg).find("name "), std::string::npos);
  EXPECT_NE(read_file(game.launcher_cfg).find("setinfo \"_pw\" \"   \"\n"), std::string::npos);
  // The name is trimmed, and no password line follows it.
  EXPECT_EQ(read_file(game.config_cfg),
            "name \"" + name + "\"\n" + kDefaultCvars + "exec userconfig.cfg\n");

  options.steam = false;
  ASSERT_TRUE(game.apply(options));
  // Without Steam the name line returns, with its outer blanks as they were typed.
  EXPECT_NE(read_file(game.launcher_cfg).find("name \"  " + name + " \"\n"), std::string::npos);
}

// The nickname rule trims every kind of white space, line breaks and tabs among them; inside the
// quoted name line they would end it and run the rest as a console command of its own.
TEST(ApplyClientOptions, ANicknameNeverBreaksOutOfItsNameLine) {
  // Each case gives the nickname and the line expected in launcher.cfg. Control characters at the
  // ends are stripped, while a plain blank and the wide blank U+3000 stay, since they cannot end a
  // line. In the first case "quit" is left as harmless text inside the quotes.
  const struct {
    const char* name;
    std::string nickname;
    std::string line;
  } kCases[] = {
      {"line feeds around a command", "\nquit\n", "name \"quit\""},
      {"carriage return and tab", "\r\tPlayer\t\r", "name \"Player\""},
      {"next-line control", "\u0085Bob", "name \"Bob\""},
      {"plain blanks stay", " Bob\u3000", "name \" Bob\u3000\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    GameFolder game;
    ClientOptions options = default_client_options();
    options.nickname = c.nickname;
    ASSERT_TRUE(game.apply(options));
    const std::string text = read_file(game.launcher_cfg);
    // The lines are views into text, which is why the file's contents are held in a variable that
    // outlives them.
    const std::vector<std::string_view> lines = split_lines(text);
    ASSERT_GE(lines.size(), 3u);
    // The name comes third, after the two fixed lines at the top of launcher.cfg.
    EXPECT_EQ(lines[2], c.line);
    // Looks for a line that is exactly quit, the form in which it would run as a command.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "quit"), 0);
  }
}

TEST(ApplyClientOptions, TheScreenValuesGoToTheRegistry) {
  {
    SCOPED_TRACE("a cleared size keeps the stored one");
    GameFolder game;
    // A width from an earlier run, which the call is expected to leave alone.
    ASSERT_EQ(set_registry_value(game.registry, kHalfLifeSettings, "ScreenWidth", 1024u),
              RegistryStatus::Done);
    ClientOptions options = default_client_options();
    options.windowed = true;
    // A size of 800 by 300 is not stored: the width stays 1024 and no height appears. The two are
    // dropped together, while the windowed choice is still written.
    options.width = 800;
    options.height = 300;
    ASSERT_TRUE(game.apply(options));
    EXPECT_EQ(registry_value(game.registry, kHalfLifeSettings, "ScreenWindowed"), RegistryData(1u));
    EXPECT_EQ(registry_value(game.registry, kHalfLifeSettings, "ScreenWidth"), RegistryData(1024u));
    EXPECT_EQ(registry_value(game.registry, kHalfLifeSettings, "ScreenHeight"), std::nullopt);
  }
  {
    SCOPED_TRACE("a registry that cannot be written takes back the files written before it");
    GameFolder game;
    // A folder at the path of the registry file makes writing it fail.
    fs::create_directories(game.registry);
    // Taken before the call, so it covers config.cfg too, which has to come back with its first
    // contents.
    const auto before = snapshot_tree(game.cstrike);
    expect_error(game.apply(default_client_options()), "Не удалось записать настройки экрана");
    EXPECT_EQ(snapshot_tree(game.cstrike), before);
    EXPECT_FALSE(fs::exists(game.ini));
    EXPECT_FALSE(fs::exists(game.root / "platform/config/VelmoraClient.vdf"));
  }
}

TEST(ApplyClientOptions, ThePlayersRegistryFileIsInTheUsersConfigFolder) {
  GameFolder game;
  const fs::path registry = user_registry_file(game.root / "config");
  EXPECT_EQ(registry, game.root / "config" / "orvanix" / "registry.json");
  // The folder "config" does not exist yet, so the write has to create the folders above the file.
  ASSERT_TRUE(apply_client_options(game.root, default_client_options(), registry));
  EXPECT_EQ(registry_value(registry, kHalfLifeSettings, "ScreenWindowed"), RegistryData(0u));
  // With no config folder known the answer is an empty path, not a relative one that would end up
  // in the current folder.
  EXPECT_EQ(user_registry_file(fs::path()), fs::path());
}

TEST(SetClientLanguage, TheLanguageLineIsTheLastAndOnlyOne) {
  // Each case gives the ini before the call, a code and the ini after it. Every line that begins
  // with the word language goes, in any case and after blanks, and the new one is put last. Codes
  // are matched in their exact case, so "PT" falls back to russian as "client" does. An empty
  // string is an empty file, unlike no value, which is no file.
  const struct {
    const char* name;
    std::optional<std::string> before;
    const char* code;
    std::string after;
  } kCases[] = {
      {"no file", std::nullopt, "ru", "language=russian"},
      {"a language line in capitals between two others", "a=1\r\nLanguage=english\nb=2\n", "en",
       "a=1\nb=2\nlanguage=english"},
      {"every line that begins with the word goes; foreign bytes stay",
       "\xFF=1\n  languageX=2\nlanguage=polish", "pt-br", "\xFF=1\nlanguage=brazilian"},
      {"the launcher's own code", "", "client", "language=russian"},
      {"a code in capitals is no code", "", "PT", "language=russian"},
      {"a client language name", "", "schinese", "language=schinese"},
      {"Steam's choice", "", "steam", "language=steam"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    GameFolder game;
    if (c.before) write_file(game.ini, *c.before);
    ASSERT_TRUE(set_client_language(game.root, c.code, game.registry));
    EXPECT_EQ(read_file(game.ini), c.after);
    // The expected registry value is what follows the last "=" of the ini:
    // "a=1\nb=2\nlanguage=english" gives "english".
    EXPECT_EQ(registry_value(game.registry, "Software\\Valve\\Steam", "Language"),
              RegistryData(c.after.substr(c.after.rfind('=') + 1)));
  }
}

TEST(SetClientLanguage, AnIniThatCannotBeReplacedStaysAsItIs) {
  {
    SCOPED_TRACE("a folder in its place");
    GameFolder game;
    // Writing a file below the ini's path turns that path into a folder, which a file cannot
    // replace.
    write_file(game.ini / "inside", "kept");
    expect_error(set_client_language(game.root, "en", game.registry),
                 "Не удалось записать язык клиента");
    EXPECT_EQ(read_file(game.ini / "inside"), "kept");
  }
  {
    SCOPED_TRACE("a link in its place");
    GameFolder game;
    write_file(game.root / "shared.ini", "language=polish");
    fs::create_symlink(game.root / "shared.ini", game.ini);
    // The refusal's own sentence: the link, not a failed write, is what the player must mend.
    expect_error(set_client_language(game.root, "en", game.registry),
                 "Символическая ссылка игры не изменена");
    EXPECT_TRUE(fs::is_symlink(game.ini));
    // The link is still there and its target unchanged, so the call neither wrote through the link
    // nor replaced it.
    EXPECT_EQ(read_file(game.root / "shared.ini"), "language=polish");
  }
  {
    SCOPED_TRACE("one too large to read keeps its lines");
    GameFolder game;
    // 4 bytes and 1048576 more, just past 1 MiB. Rewriting a file that was not read in full would
    // lose its lines, so the call has to stop.
    const std::string big = "a=1\n" + std::string(1048576, 'x');
    write_file(game.ini, big);
    const auto result = set_client_language(game.root, "en", game.registry);
    // Must end the test if the call succeeded, since only a failed result has an error to look at.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Файл слишком большой: " + game.ini.string());
    EXPECT_EQ(read_file(game.ini), big);
  }
}

TEST(AddModConfigExec, AppendsTheModsExecLineOnce) {
  GameFolder game;
  write_file(game.userconfig_cfg, "bind a b");
  ASSERT_TRUE(add_mod_config_exec(game.root, "mods\\a.cfg"));
  // Other blanks and the other slash, but the same path once normalised, so the line already there
  // is found and nothing is added.
  ASSERT_TRUE(add_mod_config_exec(game.root, " mods/a.cfg "));
  // The player's last line had no line break and gets one first; otherwise the exec would become
  // part of the bind. The marker differs from that of the selected config, so the two kinds of
  // line can be told apart.
  EXPECT_EQ(read_file(game.userconfig_cfg),
            "bind a b\nexec \"mods/a.cfg\" // orvanix:mod-config\n");

  // The line counts as present although it is indented, has a blank after the marker, ends in CR
  // LF and is not the last. The file must then stay exactly as it is, without even a final line
  // break added.
  write_file(game.userconfig_cfg, "  exec \"mods/a.cfg\" // orvanix:mod-config \r\nbind a b");
  ASSERT_TRUE(add_mod_config_exec(game.root, "mods/a.cfg"));
  EXPECT_EQ(read_file(game.userconfig_cfg),
            "  exec \"mods/a.cfg\" // orvanix:mod-config \r\nbind a b");

  // A path that climbs out of its folder is refused.
  expect_error(add_mod_config_exec(game.root, "../a.cfg"), "Некорректный файл конфигурации");
}

TEST(AddModConfigExec, AnAbsentUserconfigCfgIsCreated) {
  GameFolder game;
  // With no file there, the result is the exec line alone, with no empty line before it.
  ASSERT_TRUE(add_mod_config_exec(game.root, "mod.cfg"));
  EXPECT_EQ(read_file(game.userconfig_cfg), "exec \"mod.cfg\" // orvanix:mod-config\n");
}
