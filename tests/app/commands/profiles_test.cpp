/*
 * Runs the profile, avatar, rank and background commands through a Launcher fixture and checks the
 * answer's kind and its exact JSON or error text. The tests write real files under the fixture's
 * game folder, backup folder, home and process list, so a command's answer depends on what the
 * test put there. Answers carry JSON text, which is why some tests parse it before comparing. The
 * tables of steps share one launcher, so their order matters: a later step expects the state left
 * by the earlier ones.
 */
#include "app/commands/profiles.h"

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "base/base64.h"
#include "core/profiles/avatars.h"
#include "core/pictures/pictures.h"
#include "core/store/app_state.h"
#include "tests/app/commands/launcher_fixture.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

TEST(ProfileCommands, StoreAnAvatarAndShowIt) {
  Launcher launcher;
  // The six samples match the numbers before them: 2 × 1 pixels × 3 channels = 6 values, one red
  // pixel and one blue.
  const Picture picture{2, 1, 3, 8, {255, 0, 0, 0, 0, 255}};
  const std::string png = *encode_png(picture);
  const Answer stored = launcher.answer(
      "store_avatar", {{"path", launcher.game.string()}, {"bytes", std::vector<std::uint8_t>(png.begin(), png.end())}});
  ASSERT_EQ(stored.kind, Answer::Kind::Value) << stored.text;
  // The answer is JSON text, so the name arrives in quotes. Parsing removes them, otherwise the
  // path built on the next line would contain them.
  const std::string name = Json::parse(stored.text).get<std::string>();
  EXPECT_TRUE(fs::is_regular_file(launcher.game / kAvatarFolder / name));

  const Answer shown = launcher.answer("avatar_png", {{"path", launcher.game.string()}, {"file", name}});
  ASSERT_EQ(shown.kind, Answer::Kind::Value) << shown.text;
  // Compared with what load_avatar_png gives for the stored name, not with the uploaded bytes, so
  // the test does not require the two to be identical.
  EXPECT_EQ(Json::parse(shown.text), encode_base64(*load_avatar_png(launcher.game, name)));

  // The name "default" is answered with the placeholder picture although nothing was stored under
  // that name.
  const Answer placeholder =
      launcher.answer("avatar_png", {{"path", launcher.game.string()}, {"file", "default"}});
  ASSERT_EQ(placeholder.kind, Answer::Kind::Value);
  EXPECT_EQ(Json::parse(placeholder.text), encode_base64(*placeholder_avatar_png()));
}

TEST(ProfileCommands, ClientFaceReadsTheClientSettings) {
  Launcher launcher;
  // The file has a language but no avatar entry, so one answer shows both a value that was read
  // and one that was filled in. The file's "english" comes out as the short code "en".
  write_file(launcher.game / "platform/config/VelmoraClient.vdf",
             "\"VelmoraClient\"\n{\n\t\"General\"\n\t{\n\t\t\"language\"\t\"english\"\n\t}\n}\n");
  const Answer face = launcher.answer("client_face", {{"path", launcher.game.string()}});
  ASSERT_EQ(face.kind, Answer::Kind::Value) << face.text;
  const Json members = Json::parse(face.text);
  ASSERT_TRUE(members.is_object());
  // Checks the order of the members too: "avatar" sorts before "language", so a Json type that
  // sorted its keys would put avatar first and fail here.
  EXPECT_EQ(members.begin().key(), "language");
  EXPECT_EQ(members["language"], "en");
  EXPECT_EQ(members["avatar"], "default");  // no Avatar section: the default
}

// The first two cases carry a second doubtful argument, a file name that climbs out of its folder
// and an empty byte list. The answer must still be the folder's error, which shows that the folder
// is checked before the other arguments.
TEST(ProfileCommands, AFolderThatIsNoGameIsRefusedFirst) {
  Launcher launcher;
  // The folder is created, so the refusal comes from the two game files it lacks and not from a
  // path that does not exist.
  const fs::path empty = launcher.folder.path() / "empty";
  fs::create_directories(empty);
  const struct {
    const char* command;
    Json arguments;
  } kCases[] = {
      {"avatar_png", {{"path", empty.string()}, {"file", "../x.tga"}}},
      {"store_avatar", {{"path", empty.string()}, {"bytes", Json::array()}}},
      {"client_face", {{"path", empty.string()}}},
      {"client_identity", {{"path", empty.string()}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    const Answer answer = launcher.answer(c.command, c.arguments);
    EXPECT_EQ(answer.kind, Answer::Kind::Error);
    EXPECT_EQ(answer.text, "В папке нет cstrike.exe и cstrike/config.cfg");
  }
}

// The steps build on one another. The nick is stored without its surrounding blanks, an empty
// password is accepted, and removing p1 leaves the second profile as p2: ids are not renumbered.
// The last two steps are refusals, one for the profile id "steam" and one for the user id "guest".
TEST(ProfileCommands, ProfilesOfAnAccountThroughTheBridge) {
  Launcher launcher;
  const std::string user = "01HZX3K4M5N6P7Q8R9S0T1V2W3";
  const struct {
    const char* command;
    Json arguments;
    Answer::Kind kind;
    std::string text;
  } kSteps[] = {
      {"player_profiles", {{"userId", user}}, Answer::Kind::Value, "[]"},
      {"store_profile", {{"userId", user}, {"nick", " Игрок "}, {"password", "pw"}},
       Answer::Kind::Value, R"([{"id":"p1","nick":"Игрок","password":"pw"}])"},
      {"store_profile", {{"userId", user}, {"nick", "Second"}, {"password", ""}},
       Answer::Kind::Value,
       R"([{"id":"p1","nick":"Игрок","password":"pw"},{"id":"p2","nick":"Second","password":""}])"},
      {"remove_profile", {{"userId", user}, {"profileId", "p1"}}, Answer::Kind::Value,
       R"([{"id":"p2","nick":"Second","password":""}])"},
      {"player_profiles", {{"userId", user}}, Answer::Kind::Value,
       R"([{"id":"p2","nick":"Second","password":""}])"},
      {"remove_profile", {{"userId", user}, {"profileId", "steam"}}, Answer::Kind::Error,
       "Этот профиль нельзя удалить"},
      {"player_profiles", {{"userId", "guest"}}, Answer::Kind::Error,
       "Профили сохраняются только для аккаунта сайта"},
  };
  for (const auto& step : kSteps) {
    // The inner parentheses make a std::string first. Without them the expression would add two
    // char pointers, which does not compile.
    SCOPED_TRACE(step.command + (" " + step.arguments.dump()));
    const Answer answer = launcher.answer(step.command, step.arguments);
    EXPECT_EQ(answer.kind, step.kind);
    EXPECT_EQ(answer.text, step.text);
  }
}

TEST(ProfileCommands, ClientIdentityReadsTheGamesCfgFiles) {
  Launcher launcher;
  // The nick comes from the name line and the password from the _pw value of setinfo, both read
  // from this one file.
  write_file(launcher.game / "cstrike/launcher.cfg",
             "name \"Launcher\"\nsetinfo \"_pw\" \"secret\"\n");
  const Answer identity = launcher.answer("client_identity", {{"path", launcher.game.string()}});
  ASSERT_EQ(identity.kind, Answer::Kind::Value) << identity.text;
  EXPECT_EQ(identity.text, R"({"nick":"Launcher","password":"secret"})");
}

TEST(ProfileCommands, SteamLookupsUseTheStatesHomeAndProcessList) {
  Launcher launcher;
  // Asked before any file is written: a missing process list and a missing login file give plain
  // "not there" answers, not errors.
  EXPECT_EQ(launcher.answer("steam_running", Json::object()).text, "false");
  EXPECT_EQ(launcher.answer("steam_profile", Json::object()).text, R"({"nick":"","avatar":false})");

  // The process list is a folder taken from the state's environment, so the programs that really
  // run on the test machine cannot change the answer.
  const fs::path proc = launcher.state->environment.proc_root;
  write_file(proc / "300/comm", "steam\n");
  write_file(proc / "300/stat", "300 (steam) S 1 300 0");
  const fs::path steam = launcher.state->environment.home_dir / ".steam/steam";
  write_file(steam / "config/loginusers.vdf",
             "\"users\"\n{\n\"7\"\n{\n\"PersonaName\"\t\"Gordon\"\n\"MostRecent\"\t\"1\"\n}\n}\n");
  // The file name matches the "7" key of the account marked MostRecent above. Its content is no
  // real picture, yet the answer says avatar true, so the flag does not depend on decoding it.
  write_file(steam / "config/avatarcache/7.png", "png");
  EXPECT_EQ(launcher.answer("steam_running", Json::object()).text, "true");
  EXPECT_EQ(launcher.answer("steam_profile", Json::object()).text,
            R"({"nick":"Gordon","avatar":true})");
}

TEST(ProfileCommands, RankStateReadsThePlayTimeAtTheStatesClock) {
  Launcher launcher;
  constexpr std::int64_t kDay = 86400;
  const std::int64_t today = 20000;
  // Ten seconds into day 20000, so the clock is just past midnight and the day number is still
  // exactly today.
  launcher.state->environment.clock = fixed_clock(today * kDay + 10);
  ASSERT_TRUE(write_setting(launcher.state->db, "playtime_seconds", "36000"));
  // The week counts today and the six days before it, here days 19994 to 20000. Day 19993 with
  // 3600 seconds falls out and day 19994 with 5400 stays, giving 5400 / 3600 = 1.5 hours; counting
  // both would give 2.5. The total is a setting of its own: 36000 / 3600 = 10.0 hours, and
  // intoHours 0.0 shows that a rank begins exactly at its limit.
  ASSERT_TRUE(write_setting(launcher.state->db, "playtime_days",
                            std::to_string(today - 7) + ":3600," + std::to_string(today - 6) +
                                ":5400"));
  const Answer rank = launcher.answer("rank_state", Json::object());
  ASSERT_EQ(rank.kind, Answer::Kind::Value) << rank.text;
  EXPECT_EQ(rank.text,
            R"({"rank":3,"name":"Опытный игрок","totalHours":10.0,"intoHours":0.0,)"
            R"("needHours":20.0,"weekHours":1.5,"color":"#3d9b6e"})");
}

}  // namespace

TEST(AppearanceCommands, ImportABackgroundAndShowTheWallpaper) {
  Launcher launcher;
  fs::create_directories(launcher.game / "cstrike/resource/background");
  const fs::path picture = launcher.folder.path() / "picture.png";
  write_file(picture, *encode_png(Picture{2, 1, 3, 8, {255, 0, 0, 0, 0, 255}}));
  const Json game = {{"path", launcher.game.string()}};

  // The order matters: the wallpaper is null only until the last step imports a picture. In the
  // refused import with the wrong folder the picture does exist, so the folder alone causes the
  // error.
  const struct {
    const char* command;
    Json arguments;
    Answer::Kind kind;
    std::string text;  // the JSON answer, or the error
  } kSteps[] = {
      {"launcher_wallpaper", Json::object(), Answer::Kind::Value, "null"},
      {"client_library", game, Answer::Kind::Value,
       R"({"schemes":[],"avatars":[],"backgrounds":[],"music":[]})"},
      {"import_background", {{"path", launcher.game.string()}, {"imagePath", "/none.png"}},
       Answer::Kind::Error, "Картинка не найдена"},
      {"import_background",
       {{"path", launcher.folder.path().string()}, {"imagePath", picture.string()}},
       Answer::Kind::Error, "В папке нет cstrike.exe и cstrike/config.cfg"},
      {"import_background", {{"path", launcher.game.string()}, {"imagePath", picture.string()}},
       Answer::Kind::Value, "12"},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.command + (" " + step.arguments.dump()));
    const Answer answer = launcher.answer(step.command, step.arguments);
    EXPECT_EQ(answer.kind, step.kind);
    EXPECT_EQ(answer.text, step.text);
  }

  // After the import the wallpaper is a data URL. It is compared with the preview file in the
  // backup folder, so the test does not depend on how the import changed the picture.
  const Answer wallpaper = launcher.answer("launcher_wallpaper", Json::object());
  ASSERT_EQ(wallpaper.kind, Answer::Kind::Value) << wallpaper.text;
  EXPECT_EQ(Json::parse(wallpaper.text),
            "data:image/png;base64," +
                encode_base64(read_file(launcher.state->backup_dir / "launcher-preview.png")));
}
