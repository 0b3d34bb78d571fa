#include "app/commands/profiles.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/dispatcher.h"
#include "core/profiles/avatars.h"
#include "core/profiles/pictures.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

struct Launcher {
  TempFolder folder;
  fs::path game = fs::canonical(folder.path()) / "game";
  std::unique_ptr<AppState> state;
  AppContext app;

  Launcher() {
    make_game_folder(game, "");
    state = make_state(folder.path());
    app.state = state.get();
  }

  Answer call(std::string command, const Json& arguments) {
    Answer answer;
    auto channel = std::make_shared<AnswerChannel>([&](Answer given) { answer = std::move(given); });
    auto parsed = parse_arguments(arguments.dump());
    EXPECT_TRUE(parsed);
    EXPECT_TRUE(dispatch_command(app, Request{std::move(command), std::move(*parsed), "main", channel}));
    return answer;
  }
};

TEST(ProfileCommands, StoreAnAvatarAndShowIt) {
  Launcher launcher;
  const Picture picture{2, 1, 3, 8, {255, 0, 0, 0, 0, 255}};
  const std::string png = *encode_png(picture);
  const Answer stored = launcher.call(
      "store_avatar", {{"path", launcher.game.string()}, {"bytes", std::vector<std::uint8_t>(png.begin(), png.end())}});
  ASSERT_EQ(stored.kind, Answer::Kind::Value) << stored.text;
  const std::string name = Json::parse(stored.text).get<std::string>();
  EXPECT_TRUE(fs::is_regular_file(launcher.game / kAvatarFolder / name));

  const Answer shown = launcher.call("avatar_png", {{"path", launcher.game.string()}, {"file", name}});
  ASSERT_EQ(shown.kind, Answer::Kind::Value) << shown.text;
  EXPECT_EQ(Json::parse(shown.text), encode_base64(*load_avatar_png(launcher.game, name)));

  const Answer placeholder =
      launcher.call("avatar_png", {{"path", launcher.game.string()}, {"file", "default"}});
  ASSERT_EQ(placeholder.kind, Answer::Kind::Value);
  EXPECT_EQ(Json::parse(placeholder.text), encode_base64(*placeholder_avatar_png()));
}

TEST(ProfileCommands, ClientFaceReadsTheClientSettings) {
  Launcher launcher;
  write_file(launcher.game / "platform/config/VelmoraClient.vdf",
             "\"VelmoraClient\"\n{\n\t\"General\"\n\t{\n\t\t\"language\"\t\"english\"\n\t}\n}\n");
  const Answer face = launcher.call("client_face", {{"path", launcher.game.string()}});
  ASSERT_EQ(face.kind, Answer::Kind::Value) << face.text;
  const Json members = Json::parse(face.text);
  ASSERT_TRUE(members.is_object());
  EXPECT_EQ(members.begin().key(), "language");
  EXPECT_EQ(members["language"], "en");
  EXPECT_EQ(members["avatar"], "default");  // no Avatar section: the default
}

TEST(ProfileCommands, AFolderThatIsNoGameIsRefusedFirst) {
  Launcher launcher;
  const fs::path empty = launcher.folder.path() / "empty";
  fs::create_directories(empty);
  const struct {
    const char* command;
    Json arguments;
  } kCases[] = {
      {"avatar_png", {{"path", empty.string()}, {"file", "../x.tga"}}},
      {"store_avatar", {{"path", empty.string()}, {"bytes", Json::array()}}},
      {"client_face", {{"path", empty.string()}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    const Answer answer = launcher.call(c.command, c.arguments);
    EXPECT_EQ(answer.kind, Answer::Kind::Error);
    EXPECT_EQ(answer.text, "В папке нет cstrike.exe и cstrike/config.cfg");
  }
}

}  // namespace
