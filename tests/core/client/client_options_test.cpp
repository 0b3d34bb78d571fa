/*
 * Pins down the client options record: its JSON text, its storage in a settings row and the
 * cleaning of its fields. One filled record, held both as a struct and as JSON text, feeds the
 * reader and store tests, and small helpers drop, replace or append members to make broken
 * variants. The store tests pass records through save, which normalises them and protects the
 * password, and load, which reads by the JSON rules without normalising. The remaining tables call
 * the normaliser and the single-value rules directly, down to the exact error sentences.
 */
#include "core/client/client_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/data_protection.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// The sentences are compared whole, so rewording one in the code under test fails here. The limit
// of 32 counts characters and not bytes: 32 four-byte emoji, 128 bytes in all, are accepted.
const std::string kBadNickname =
    "Ник может содержать до 32 символов без кавычек, слэша и точки с запятой";
// Bind commands that are empty, longer than 32 characters or hold a semicolon are refused with
// this same sentence.
const std::string kBadCfgValue =
    "Значение может содержать до 32 символов без кавычек и точки с запятой";
const std::string kBadConfigName = "Некорректный файл конфигурации";
const std::string kBadKey = "Некорректная клавиша";
// Needed beside kBadCfgValue because a command can pass the 32-character rule and still take too
// many bytes: 17 four-byte characters make 68 bytes.
const std::string kLongBindCommand = "Команда клавиши слишком длинная";
// Loading answers with this one sentence in place of the reader's detailed message, such as a
// missing field or a number out of range.
const std::string kCorrupted = "Настройки клиента повреждены";

using Json = nlohmann::ordered_json;

// Repeats whole pieces, so a multi-byte character stays intact and the count is in characters: 32
// times "ж" is 32 characters but 64 bytes. A count of zero gives an empty string.
std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Refused with `error`, or accepted when there is none.
template <class T>
void expect_refusal(const Result<T>& answer, const char* error) {
  if (error) {
    // A failed ASSERT returns from this helper but not from the calling test, so callers that go
    // on to use the value have to check the result again.
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, error);
  } else {
    EXPECT_TRUE(answer) << answer.error().message;
  }
}

// Accepted with `accepted` as the answer, or refused with `error`.
template <class T>
void expect_answer(const Result<T>& answer, const std::optional<std::type_identity_t<T>>& accepted,
                   const std::string& error) {
  // type_identity_t keeps accepted out of template deduction, so T comes from answer alone and the
  // optional argument may be converted to fit. An empty optional becomes an expected refusal with
  // error.
  expect_refusal(answer, accepted ? nullptr : error.c_str());
  // An unexpected refusal is reported above without ending this helper, so answer is tested again
  // before its value is read.
  if (accepted && answer) { EXPECT_EQ(*answer, *accepted); }
}

}  // namespace

// Each text goes through both rules; they share the character rule and differ in trimming.
TEST(CfgTextRules, NicknameAndCfgValueTable) {
  // The length cases differ by one character on either side of 32, in one-, two- and four-byte
  // characters, so a rule that counted bytes would fail. The hex escapes are split from the next
  // letter because "\x1bb" would be read as one longer escape.
  const struct {
    const char* name;
    std::string text;
    const char* nickname;  // nullptr: refused
    // A flag is enough here, because an accepted cfg value is expected back exactly as given,
    // blanks included.
    bool cfg_value_accepted;
  } kCases[] = {
      {"plain", "Player", "Player", true},
      {"forward slash allowed", "a/b", "a/b", true},
      {"32 ASCII characters", repeated("a", 32), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true},
      {"33 ASCII characters", repeated("a", 33), nullptr, false},
      {"32 two-byte characters", repeated("ж", 32), "жжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжж", true},
      {"33 two-byte characters", repeated("ж", 33), nullptr, false},
      {"32 four-byte characters", repeated("😀", 32),
       "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀", true},
      {"blanks around: trimmed nickname, value kept", "  Player\u3000", "Player", true},
      {"33 characters, 32 after trimming", " " + repeated("a", 32),
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"empty", "", nullptr, false},
      {"blanks only: no nickname, but a value", "   ", nullptr, true},
      {"white space with a tab", " \t\u2003", nullptr, false},
      {"double quote", "a\"b", nullptr, false},
      {"semicolon", "a;b", nullptr, false},
      {"back-slash", "a\\b", nullptr, false},
      {"NUL", std::string("a\0b", 3), nullptr, false},
      {"tab inside", "a\tb", nullptr, false},
      {"escape", "a\x1b" "b", nullptr, false},
      {"DEL", "a\x7f" "b", nullptr, false},
      {"C1 control U+0080", "a\u0080b", nullptr, false},
      {"C1 control U+009F", "a\u009fb", nullptr, false},
      {"U+00A0 inside is no control", "a\u00a0b", "a\u00a0b", true},
      {"invalid UTF-8", "a\xff" "b", nullptr, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The nickname is trimmed before it is judged: a blank plus 32 letters is 33 characters but
    // passes as 32, and three blanks shrink to nothing and are refused. U+3000 counts as a blank
    // too.
    expect_answer(validate_nickname(c.text),
                  c.nickname ? std::optional<std::string>(c.nickname) : std::nullopt, kBadNickname);
    // The same texts go in untrimmed, so a blank plus 32 letters is refused as 33 characters while
    // three plain blanks are a valid value. A tab is refused wherever it stands, being a control
    // character.
    expect_answer(validate_cfg_value(c.text),
                  c.cfg_value_accepted ? std::optional<std::string>(c.text) : std::nullopt,
                  kBadCfgValue);
  }
}

namespace {

// The text is compared byte for byte, so it fixes member order and the absence of spaces as well
// as the values. A new or changed default has to be entered here too. It also serves as the
// expected stored row after the defaults are saved.
constexpr const char* kDefaultJson =
    R"({"steam":false,"reopenLauncher":false,"launchGameDirectly":false,"language":"ru",)"
    R"("rawMouse":false,"aimStable":false,"maxFps":false,"extraFps":false,"heapMb":0,"width":0,)"
    R"("height":0,"freq":0,"softwareRenderer":false,"menuVolume":0,"crosshairSize":4,)"
    R"("crosshairGap":3,"crosshairThick":1,"crosshairDot":false,"crosshairT":false,)"
    R"("crosshairCircle":false,"crosshairDynamic":true,"crosshairColor":"#32fa32",)"
    R"("hudColor":"#ffb000","deathNotice":"classic","nickname":"","password":"","configExec":"",)"
    R"("binds":[],"windowScheme":"stock","menuText":"stock","fontFace":"stock","avatar":"default",)"
    R"("browserTab":"internet","browserAuto":true,"optimalRate":false,"weather":false,)"
    R"("shadows":false,"hudHidden":false,"netGraph":false,"rightHand":true,)"
    R"("crosshairAlpha":false,"stretchAspect":false,"windowed":false,"displayWide":true,)"
    R"("gameScheme":"","smokeColor":"#d2d2d2","hudRoster":true,"spectatorCs2":true,)"
    R"("radarAdvanced":true,"backgroundChoice":"","musicChoice":""})";

// Every field away from its default, texts with characters that JSON escapes.
ClientOptions full_options() {
  ClientOptions o;
  o.steam = true;
  o.reopen_launcher = true;
  o.launch_game_directly = true;
  o.language = "en";
  o.raw_mouse = true;
  o.aim_stable = true;
  o.max_fps = true;
  o.extra_fps = true;
  // The largest unsigned 32-bit value, to show that it survives writing and reading without
  // wrapping or turning into a fraction.
  o.heap_mb = 4294967295u;
  o.width = 1920;
  o.height = 1080;
  o.freq = 144;
  o.software_renderer = true;
  // The largest 8-bit value lies above the 100 that normalising allows, so a round trip that keeps
  // 255 proves that plain reading and writing do not clean the record.
  o.menu_volume = 255;
  o.crosshair_size = 6;
  o.crosshair_gap = 0;
  o.crosshair_thick = 2;
  // Dot, T and circle are set together although normalising keeps just one of them. Tests that
  // save this record therefore compare with the record that save returns, not with the one given.
  o.crosshair_dot = true;
  o.crosshair_t = true;
  o.crosshair_circle = true;
  o.crosshair_dynamic = false;
  o.crosshair_color = "#00ff00";
  o.hud_color = "#112233";
  o.death_notice = "cs2";
  o.nickname = "Игрок \"1\"";
  // A back-slash and a control character would both be refused by validate_cfg_value. They are
  // fine here because the JSON reader and writer escape text without judging it.
  o.password = "p\\w\u0001";
  o.config_exec = "cfg/my.cfg";
  o.binds = {{"F1", "say hi"}, {"mouse4", "+jump"}};
  o.window_scheme = "night";
  o.menu_text = "sky";
  o.font_face = "Segoe UI";
  o.avatar = "me.tga";
  o.browser_tab = "favorites";
  o.browser_auto = false;
  o.optimal_rate = true;
  o.weather = true;
  o.shadows = true;
  o.hud_hidden = true;
  o.net_graph = true;
  o.right_hand = false;
  o.crosshair_alpha = true;
  o.stretch_aspect = true;
  o.windowed = true;
  o.display_wide = false;
  o.game_scheme = "Night.res";
  o.smoke_color = "#0a0b0c";
  o.hud_roster = false;
  o.spectator_cs2 = false;
  o.radar_advanced = false;
  o.background_choice = "bg/x.png";
  o.music_choice = "m.mp3";
  return o;
}

// The JSON twin of full_options(): a change to one needs the same change in the other, in the same
// member order. The helpers below parse or extend this text, and the array tests count positions
// in it, with binds at index 27 and 51 members in total.
constexpr const char* kFullJson =
    R"({"steam":true,"reopenLauncher":true,"launchGameDirectly":true,"language":"en",)"
    R"("rawMouse":true,"aimStable":true,"maxFps":true,"extraFps":true,"heapMb":4294967295,)"
    R"("width":1920,"height":1080,"freq":144,"softwareRenderer":true,"menuVolume":255,)"
    R"("crosshairSize":6,"crosshairGap":0,"crosshairThick":2,"crosshairDot":true,)"
    R"("crosshairT":true,"crosshairCircle":true,"crosshairDynamic":false,)"
    R"("crosshairColor":"#00ff00","hudColor":"#112233","deathNotice":"cs2",)"
    R"("nickname":"Игрок \"1\"","password":"p\\w\u0001","configExec":"cfg/my.cfg",)"
    R"("binds":[{"key":"F1","command":"say hi"},{"key":"mouse4","command":"+jump"}],)"
    R"("windowScheme":"night","menuText":"sky","fontFace":"Segoe UI","avatar":"me.tga",)"
    R"("browserTab":"favorites","browserAuto":false,"optimalRate":true,"weather":true,)"
    R"("shadows":true,"hudHidden":true,"netGraph":true,"rightHand":false,)"
    R"("crosshairAlpha":true,"stretchAspect":true,"windowed":true,"displayWide":false,)"
    R"("gameScheme":"Night.res","smokeColor":"#0a0b0c","hudRoster":false,"spectatorCs2":false,)"
    R"("radarAdvanced":false,"backgroundChoice":"bg/x.png","musicChoice":"m.mp3"})";

// These 27 names are the first 28 members of the record without crosshairCircle, which may be
// absent although required members follow it. The names drive the test that removes them one by
// one, and the test that builds a record from them alone.
constexpr const char* kRequiredMembers[] = {
    "steam",          "reopenLauncher",   "launchGameDirectly", "language",      "rawMouse",
    "aimStable",      "maxFps",           "extraFps",           "heapMb",        "width",
    "height",         "freq",             "softwareRenderer",   "menuVolume",    "crosshairSize",
    "crosshairGap",   "crosshairThick",   "crosshairDot",       "crosshairT",    "crosshairDynamic",
    "crosshairColor", "hudColor",         "deathNotice",        "nickname",      "password",
    "configExec",     "binds"};

// Reads a text whose root is the record itself, hence the empty path. Duplicate names travel
// beside the parsed value because a parsed object keeps one value per name, so the reader could
// not find them there.
Result<ClientOptions> read_options(std::string_view text) {
  const auto parsed = parse_json_text(text);
  // An error text of the helper's own, so a typing slip in a test's JSON cannot pass for one of
  // the reader's messages.
  if (!parsed) return CoreError{"not JSON"};
  return read_client_options_json(parsed->value, parsed->duplicate_members, "");
}

std::string with_member(std::string_view name, const Json& value) {
  Json object = Json::parse(kFullJson);
  // Assigning to a known name replaces the value and keeps the member's place, since ordered_json
  // holds insertion order. An unknown name would be added at the end.
  object[std::string(name)] = value;
  return object.dump();
}

std::string without_member(std::string_view name) {
  Json object = Json::parse(kFullJson);
  // Goes through a parsed object, so the remaining members keep their order. Pairing this with
  // with_text_appended gives a member a new raw text, which is how "width" comes to be written as
  // -0.
  object.erase(std::string(name));
  return object.dump();
}

// An object's text with more members put in before its closing brace.
std::string with_text_appended(std::string_view members, std::string text = kFullJson) {
  // Inserts just before the last character, so text must end in its closing brace, and members
  // must begin with a comma because the object already holds others. Working on raw text is what
  // allows a name to appear twice, which a Json object cannot hold.
  text.insert(text.size() - 1, members);
  return text;
}

// Gives the positional form of the record: the values alone, in member order. It depends on
// ordered_json, because a plain json object would sort the names and shuffle the positions.
Json as_array(const Json& object) {
  Json array = Json::array();
  for (const auto& member : object.items()) array.push_back(member.value());
  return array;
}

}  // namespace

TEST(ClientOptionsJson, DefaultAndFullRecordsWriteEveryMemberInDeclaredOrder) {
  EXPECT_EQ(*serialize_client_options(default_client_options()), kDefaultJson);
  EXPECT_EQ(*serialize_client_options(full_options()), kFullJson);
  // The generic Json conversion must give the same text as the serializer, since later tests
  // compare records through either of the two.
  EXPECT_EQ(Json(full_options()).dump(), kFullJson);
  EXPECT_EQ(Json(full_options().binds).dump(),
            R"([{"key":"F1","command":"say hi"},{"key":"mouse4","command":"+jump"}])");
}

// JSON text holds only UTF-8: a text that is not is the writer's sentence, never an exception.
TEST(ClientOptionsJson, ATextThatIsNotUtf8CannotBeWritten) {
  ClientOptions options = default_client_options();
  // The byte 0xFF occurs in no valid UTF-8 text, and nlohmann's dump throws on such a string by
  // default, so getting an error result here means that the failure was turned into one.
  options.background_choice = "a\xFF.png";
  expect_refusal(serialize_client_options(options), "Не удалось сохранить настройки клиента");
}

TEST(ClientOptionsJson, WrittenTextReadsBackInBothForms) {
  const auto object = read_options(kFullJson);
  ASSERT_TRUE(object) << object.error().message;
  // Writing the record again and comparing text covers every member at once, order included.
  EXPECT_EQ(*serialize_client_options(*object), kFullJson);

  Json array = as_array(Json::parse(kFullJson));
  // Index 27 is binds. One bind is given as an array and the other as an object with its members
  // swapped, so both forms must work side by side within a single list, and member order must not
  // matter in the object form.
  array[27] = Json::parse(R"([["F1","say hi"],{"command":"+jump","key":"mouse4"}])");
  const auto by_position = read_options(array.dump());
  ASSERT_TRUE(by_position) << by_position.error().message;
  EXPECT_EQ(*serialize_client_options(*by_position), kFullJson);
}

TEST(ClientOptionsJson, ReaderRefusesWithItsTexts) {
  // Duplicates count for members the record knows, optional ones included, and for those of a
  // bind. Unknown names may repeat, and since names are case-sensitive, "Steam" is just another
  // unknown member.
  const struct {
    const char* name;
    // A whole JSON document, not only the member under test. In the numeric cases the message
    // shows the stage that failed: text, 1.5 and even 800.0 have the wrong type, while -1, 300 for
    // an 8-bit member and 4294967296, which is 2^32, have the right type but a value out of range.
    // The text -0 is read as zero.
    std::string text;
    const char* error;  // nullptr: read
  } kCases[] = {
      {"not a record", R"("options")",
       "invalid type: expected struct ClientOptions, found a string"},
      {"null", "null", "invalid type: expected struct ClientOptions, found null"},
      {"member twice", with_text_appended(R"(,"menuVolume":1)"), "duplicate field `menuVolume`"},
      {"optional member twice", with_text_appended(R"(,"musicChoice":"")"),
       "duplicate field `musicChoice`"},
      {"other member twice is skipped", with_text_appended(R"(,"x":1,"x":[])"), nullptr},
      {"bind member twice",
       with_text_appended(R"(,"binds":[{"key":"a","command":"b"},{"key":"a","key":"b"}])",
                          without_member("binds")),
       "duplicate field `key`"},
      {"name in other letter case is another member",
       with_text_appended(R"(,"Steam":"yes","STEAM":1)"), nullptr},
      {"flag given as text", with_member("steam", "true"),
       "invalid type: expected a flag, found a string"},
      {"text given as null", with_member("language", nullptr),
       "invalid type: expected a string, found null"},
      {"optional text given as a number", with_member("avatar", 1),
       "invalid type: expected a string, found the integer 1"},
      {"fraction", with_member("heapMb", 1.5),
       "invalid type: expected an integer from 0 to 4294967295, found the number 1.5"},
      {"integer written as a fraction", with_member("width", 800.0),
       "invalid type: expected an integer from 0 to 4294967295, found the number 800.0"},
      {"above 32 bits", with_member("freq", 4294967296u),
       "invalid value: 4294967296, expected an integer from 0 to 4294967295"},
      {"negative", with_member("width", -1),
       "invalid value: -1, expected an integer from 0 to 4294967295"},
      {"above 8 bits", with_member("menuVolume", 300),
       "invalid value: 300, expected an integer from 0 to 255"},
      {"8-bit maximum", with_member("crosshairSize", 255), nullptr},
      {"minus zero is zero", with_text_appended(R"(,"width":-0)", without_member("width")), nullptr},
      {"binds not a list", with_member("binds", Json::object()),
       "invalid type: expected a list of struct KeyBind, found an object"},
      {"bind not a record", with_member("binds", Json::array({5})),
       "invalid type: expected struct KeyBind, found the integer 5"},
      {"bind command not text", with_member("binds", Json::parse(R"([{"key":"a","command":1}])")),
       "invalid type: expected a string, found the integer 1"},
      {"bind without command", with_member("binds", Json::parse(R"([{"key":"a","x":1}])")),
       "missing field `command`"},
      {"bind as a short array", with_member("binds", Json::parse(R"([["a"]])")),
       "invalid length 1, expected struct KeyBind with 2 elements"},
      {"bind as a long array", with_member("binds", Json::parse(R"([["a","b","c"]])")),
       "invalid length 3, expected struct KeyBind with 2 elements"},
      {"wrong type named before a missing member",
       [] {
         // The record lacks steam and also has a bad freq. The expected message names freq, so the
         // values present are checked before missing members are reported.
         Json object = Json::parse(without_member("steam"));
         object["freq"] = "x";
         return object.dump();
       }(),
       "invalid type: expected an integer from 0 to 4294967295, found a string"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Comparing the whole message also fixes which problem is named and how the offending value is
    // printed, such as 800.0 keeping its fraction.
    expect_refusal(read_options(c.text), c.error);
  }
}

// Inside a command's arguments the record stands at "/options": members given twice elsewhere
// are no concern of it.
TEST(ClientOptionsJson, MembersGivenTwiceCountOnlyWhereTheRecordStands) {
  // The last brace closes the arguments object, not "other", so the text is appended without a
  // further brace. It repeats steam and key on purpose, names that would be refused inside the
  // record.
  const std::string twice_elsewhere = R"(,"other":{"steam":1,"steam":2,"binds":[{"key":1,"key":2}]}})";
  const struct {
    const char* name;
    std::string arguments;
    const char* error;
  } kCases[] = {
      {"in the record", R"({"options":)" + with_text_appended(R"(,"steam":true)") + "}",
       "duplicate field `steam`"},
      {"in one of its binds",
       R"({"options":)" +
           with_text_appended(R"(,"binds":[{"key":"a","command":"b"},{"key":"a","key":"b"}])",
                              without_member("binds")) +
           "}",
       "duplicate field `key`"},
      {"elsewhere only", R"({"options":)" + std::string(kFullJson) + twice_elsewhere, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_json_text(c.arguments);
    ASSERT_TRUE(parsed);
    // The path tells the reader where its record stands, so that it can pick its own entries out
    // of duplicates gathered over the whole document. With the empty path used elsewhere, these
    // entries would not be placed under "/options".
    expect_refusal(read_client_options_json(parsed->value["options"], parsed->duplicate_members,
                                            "/options"),
                   c.error);
  }
}

TEST(ClientOptionsJson, EachRequiredMemberIsMissedAndTheOthersTakeTheirAbsentValues) {
  // One member is removed at a time, so the error can name just that one, and a member that became
  // optional by accident would fail here under its own name.
  for (const char* name : kRequiredMembers) {
    SCOPED_TRACE(name);
    const auto read = read_options(without_member(name));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "missing field `" + std::string(name) + "`");
  }

  // Absent values are not the defaults throughout: windowScheme, menuText, fontFace and avatar
  // become empty here, while a default record has "stock" or "default". Normalising later turns
  // those empty texts into the defaults.
  const std::string absent_values =
      R"({"crosshairCircle":false,"windowScheme":"","menuText":"","fontFace":"","avatar":"",)"
      R"("browserTab":"internet","browserAuto":true,"optimalRate":false,"weather":false,)"
      R"("shadows":false,"hudHidden":false,"netGraph":false,"rightHand":true,)"
      R"("crosshairAlpha":false,"stretchAspect":false,"windowed":false,"displayWide":true,)"
      R"("gameScheme":"","smokeColor":"#d2d2d2","hudRoster":true,"spectatorCs2":true,)"
      R"("radarAdvanced":true,"backgroundChoice":"","musicChoice":""})";
  // Holds the 27 required members with the values of the full record, so a value that comes out
  // different can be traced to a member that was left out.
  Json only_required = Json::object();
  const Json full = Json::parse(kFullJson);
  for (const char* name : kRequiredMembers) only_required[name] = full[name];
  const auto read = read_options(only_required.dump());
  ASSERT_TRUE(read) << read.error().message;
  Json absent = Json::parse(absent_values);
  Json expected = Json::object();
  // Walks the names of the full record rather than joining the two objects, because the comparison
  // is on dumped text and needs the members in declared order.
  for (const auto& member : full.items()) {
    const std::string& name = member.key();
    // A required member keeps the value it was given, and the other 24 come from absent_values. A
    // name missing from both lists would become null and fail the comparison.
    expected[name] = only_required.contains(name) ? only_required[name] : absent[name];
  }
  EXPECT_EQ(Json(*read).dump(), expected.dump());
}

TEST(ClientOptionsJson, ArrayFormNeedsEveryRequiredValue) {
  const Json values = as_array(Json::parse(kFullJson));
  const struct {
    const char* name;
    // The number of leading values kept. An array cannot skip a place, so a required value that
    // comes later is lost with it: 19 values stop just before the optional crosshairCircle, yet
    // the required crosshairDynamic at index 20 is then missing too. Length 28 is the shortest
    // accepted, as it ends with binds at index 27.
    std::size_t length;
    const char* error;
  } kCases[] = {
      {"all 51", 51, nullptr},
      {"ends after binds", 28, nullptr},
      {"ends before binds", 27, "invalid length 27, expected struct ClientOptions with 51 elements"},
      {"ends at the optional circle", 19,
       "invalid length 19, expected struct ClientOptions with 51 elements"},
      {"empty", 0, "invalid length 0, expected struct ClientOptions with 51 elements"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Copies a range of the array, so c.length must not exceed the 51 values there are. A length
    // of zero gives an empty array and not null.
    Json array(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(c.length));
    const auto read = read_options(array.dump());
    expect_refusal(read, c.error);
    // binds is the last required value, so finding it intact shows that the positions before it
    // did not slip. The check on read avoids using a failed result after expect_refusal has
    // reported it.
    if (!c.error && read) { EXPECT_EQ(read->binds, full_options().binds); }
  }
  const auto short_read = read_options(Json(values.begin(), values.begin() + 28).dump());
  ASSERT_TRUE(short_read);
  // An array that stops after binds fills the rest with the same absent values as the object form:
  // an empty scheme and "#d2d2d2" for smoke, although the full record holds "night" and "#0a0b0c".
  EXPECT_EQ(short_read->window_scheme, "");
  EXPECT_EQ(short_read->smoke_color, "#d2d2d2");

  Json longer = values;
  // Extra values are refused, unlike unknown members in the object form, because a 52nd position
  // has no name by which it could be recognised and skipped.
  longer.push_back(0);
  const auto read = read_options(longer.dump());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "invalid length 52, expected struct ClientOptions with 51 elements");
}

TEST(ClientOptionsStore, StoredTextIsReadByTheSameRulesAndCorruptionIsOneSentence) {
  // White space around the value and unknown members are tolerated, but anything else after the
  // closing brace is not. The NUL case is built with an explicit length of 2, since a plain
  // literal would end at the NUL and lose the "x" behind it.
  const struct {
    const char* name;
    std::string stored;  // empty: no row
    const char* error;
  } kCases[] = {
      {"white space around", " \r\n\t" + std::string(kFullJson) + "\n ", nullptr},
      {"extra member", with_text_appended(R"(,"legacy":{"a":1})"), nullptr},
      {"text after the value", std::string(kFullJson) + " x", kCorrupted.c_str()},
      {"text after a NUL byte", std::string(kFullJson) + std::string("\0x", 2), kCorrupted.c_str()},
      {"not JSON", "{", kCorrupted.c_str()},
      {"member twice", with_text_appended(R"(,"steam":true)"), kCorrupted.c_str()},
      {"bind member twice",
       with_text_appended(R"(,"binds":[{"key":"a","command":"b","command":"c"}])",
                          without_member("binds")),
       kCorrupted.c_str()},
      {"required member missing", without_member("steam"), kCorrupted.c_str()},
      {"out of range", with_member("crosshairGap", 256), kCorrupted.c_str()},
      {"another shape", "[]", kCorrupted.c_str()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new folder and store per case, so a row from the case before cannot be what gets loaded.
    TempFolder folder;
    Connection db = open_store(folder);
    // Writes the row directly, because saving would normalise the record and could not produce a
    // damaged text.
    ASSERT_TRUE(write_setting(db, "client_options", c.stored));
    const auto loaded = load_client_options(db, folder.path() / "protection.key");
    expect_refusal(loaded, c.error);
    // The stored password is plain text here and is expected back unchanged, so loading must also
    // accept a password that was not stored in protected form.
    if (!c.error && loaded) { EXPECT_EQ(*loaded, full_options()); }
  }
}

TEST(ClientOptionsStore, LoadsTheDefaultOrWhatWasSavedWithoutNormalisingAgain) {
  TempFolder folder;
  Connection db = open_store(folder);
  const fs::path key_file = folder.path() / "protection.key";
  // With no row yet, loading succeeds with the defaults and does not report an error.
  const auto fresh = load_client_options(db, key_file);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*serialize_client_options(*fresh), kDefaultJson);

  // Stored by an earlier version: absent members take their absent values, nothing is cleaned.
  ASSERT_TRUE(write_setting(db, "client_options",
                            with_text_appended(R"(,"x":0)", without_member("windowScheme"))));
  const auto old = load_client_options(db, key_file);
  ASSERT_TRUE(old) << old.error().message;
  // Normalising would have made this "stock", so an empty text shows that loading leaves the
  // record alone.
  EXPECT_EQ(old->window_scheme, "");
  // A back-slash and a control character would fail the password rule on saving, yet a stored
  // password that holds them still loads.
  EXPECT_EQ(old->password, "p\\w\u0001");

  ClientOptions wanted = full_options();
  // The nickname and password of full_options() contain characters that the rules refuse, so both
  // have to be replaced or the save would fail. The blanks around the nickname are kept, although
  // validate_nickname trims its own answer.
  wanted.nickname = " Игрок ";
  wanted.password = "secret";
  wanted.menu_volume = 150;
  const auto saved = save_client_options(db, wanted, key_file);
  ASSERT_TRUE(saved) << saved.error().message;
  // Save returns the record as it was stored, after normalising, so 150 comes back as 100. Callers
  // need this answer to know the values in force.
  EXPECT_EQ(saved->menu_volume, 100);
  EXPECT_EQ(saved->nickname, " Игрок ");
  // The row is the saved record's JSON form but for the password, which is kept protected.
  Json row = Json::parse(read_setting(db, "client_options")->value_or("null"));
  Json expected_row = Json::parse(*serialize_client_options(*saved));
  // The password is the one member expected to differ. It is then erased on both sides so that the
  // other 50 can be compared as text, order included.
  EXPECT_NE(row["password"], expected_row["password"]);
  row.erase("password");
  expected_row.erase("password");
  EXPECT_EQ(row.dump(), expected_row.dump());
  const auto loaded = load_client_options(db, key_file);
  ASSERT_TRUE(loaded);
  // Compared with saved and not with wanted, because normalising changed several fields, for
  // instance a heap size of 4294967295 that is not on the list. The password has to come back in
  // plain form under the same key file.
  EXPECT_EQ(*loaded, *saved);
}

TEST(ClientOptionsStore, FailedSaveLeavesTheRowAsItWas) {
  TempFolder folder;
  Connection db = open_store(folder);
  const fs::path key_file = folder.path() / "protection.key";
  // Puts a known row in place first, otherwise there would be nothing for a failed save to spoil.
  ASSERT_TRUE(save_client_options(db, default_client_options(), key_file));
  ClientOptions bad_nickname = default_client_options();
  bad_nickname.nickname = "a;b";
  ClientOptions with_password = default_client_options();
  with_password.password = "secret";
  const struct {
    const char* name;
    ClientOptions options;
    // An empty path leaves no place for a key. The default record needs none of this care, but one
    // with a password must then fail rather than be stored in the open.
    fs::path key_file;
    std::string error;
  } kCases[] = {
      {"a value the rules refuse", bad_nickname, key_file, kBadNickname},
      {"a password and no key to keep it under", with_password, "",
       "Не удалось сохранить настройки клиента"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto saved = save_client_options(db, c.options, c.key_file);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, c.error);
    // The same store serves both cases, so a row changed by the first would show in the second as
    // well. The exact match with kDefaultJson also shows that an empty password is stored as an
    // empty string and not in protected form.
    EXPECT_EQ(*read_setting(db, "client_options"), std::optional<std::string>(kDefaultJson));
  }
}

// The privilege password never lies in the store as the player typed it; a store copied to
// another user opens to no password at all.
TEST(ClientOptionsStore, ThePasswordIsStoredUnderTheUsersKey) {
  TempFolder folder;
  Connection db = open_store(folder);
  const fs::path key_file = folder.path() / "config" / "protection.key";
  ClientOptions wanted = default_client_options();
  wanted.password = "secret";
  ASSERT_TRUE(save_client_options(db, wanted, key_file));
  // A missing row would pass this search as well, because it is replaced by an empty text. The
  // load on the next line is what proves that the password was stored at all.
  EXPECT_EQ(read_setting(db, "client_options")->value_or("").find("secret"), std::string::npos);
  EXPECT_EQ(load_client_options(db, key_file)->password, "secret");

  const fs::path other_users_key = folder.path() / "other" / "protection.key";
  // Protecting another text under the second path first means that the copied row is opened with a
  // key file already used for something else, which is the situation of a second user.
  ASSERT_TRUE(protect_text(other_users_key, "theirs"));
  const auto copied = load_client_options(db, other_users_key);
  ASSERT_TRUE(copied) << copied.error().message;
  // A password that cannot be opened becomes empty and the load still succeeds, so the other
  // settings survive the copy.
  EXPECT_EQ(copied->password, "");
  EXPECT_EQ(copied->nickname, wanted.nickname);
}

// Numbers follow two patterns. Heap, refresh rate, width and height fall back to 0 when not
// allowed, each on its own: 800 by 300 becomes 800 by 0. Volume and crosshair sizes are clamped
// instead: 150 becomes 100, size 11 becomes 10 and thickness 9 becomes 5. Of the crosshair shapes,
// circle beats dot and dot beats T.
TEST(ClientOptionsNormalisation, CleansEveryFieldByItsRule) {
  using Change = std::function<void(ClientOptions&)>;
  // Parentheses matter here: they ask for 80 copies of one bind, whereas braces would ask for a
  // list of elements.
  std::vector<KeyBind> eighty_one(80, KeyBind{"F1", "+jump"});
  // The 81st bind has a forbidden key and an empty command, so normalising could not succeed if it
  // were checked before the list is cut to 80.
  eighty_one.push_back({"[", ""});
  // A colour that cannot be read becomes "#d8ded3" for the crosshair, so "green" does not lead to
  // its default "#32fa32". For the HUD that same colour counts as invalid, and both "#D8DED3" and
  // "amber" end at the default "#ffb000". Valid colours are trimmed and put in lower case.
  const struct {
    const char* name;
    // Applied to a default record, so a case sets just the fields it is about. Words from a fixed
    // list must match exactly: "RU" and " en" both fall back to "ru". File names are trimmed but
    // keep their letter case, and "Me.TGA" passes since the extension is matched without regard to
    // case.
    Change given;
    // Also applied to a fresh default record, not to the given one. An empty function therefore
    // says that the field falls back to its default, as an avatar with a folder or a background
    // holding ".." does.
    Change expected;
  } kCases[] = {
      {"default stays", [](ClientOptions&) {}, [](ClientOptions&) {}},
      {"width alone valid", [](auto& o) { o.width = 800; o.height = 300; },
       [](auto& o) { o.width = 800; }},
      {"width and height bounds", [](auto& o) { o.width = 7681; o.height = 4320; },
       [](auto& o) { o.height = 4320; }},
      {"smallest width and height", [](auto& o) { o.width = 640; o.height = 480; },
       [](auto& o) { o.width = 640; o.height = 480; }},
      {"heap not listed", [](auto& o) { o.heap_mb = 768; }, [](auto&) {}},
      {"heap listed", [](auto& o) { o.heap_mb = 2048; }, [](auto& o) { o.heap_mb = 2048; }},
      {"refresh not listed", [](auto& o) { o.freq = 75; }, [](auto&) {}},
      {"refresh listed", [](auto& o) { o.freq = 360; }, [](auto& o) { o.freq = 360; }},
      {"menu volume lowered", [](auto& o) { o.menu_volume = 150; },
       [](auto& o) { o.menu_volume = 100; }},
      {"crosshair lows", [](auto& o) { o.crosshair_size = 0; o.crosshair_gap = 0; o.crosshair_thick = 0; },
       [](auto& o) { o.crosshair_size = 1; o.crosshair_gap = 0; o.crosshair_thick = 1; }},
      {"crosshair highs", [](auto& o) { o.crosshair_size = 11; o.crosshair_gap = 11; o.crosshair_thick = 9; },
       [](auto& o) { o.crosshair_size = 10; o.crosshair_gap = 10; o.crosshair_thick = 5; }},
      {"circle wins", [](auto& o) { o.crosshair_circle = o.crosshair_dot = o.crosshair_t = true; },
       [](auto& o) { o.crosshair_circle = true; }},
      {"dot wins over T", [](auto& o) { o.crosshair_dot = o.crosshair_t = true; },
       [](auto& o) { o.crosshair_dot = true; }},
      {"T alone", [](auto& o) { o.crosshair_t = true; }, [](auto& o) { o.crosshair_t = true; }},
      {"HUD colour of the invalid form", [](auto& o) { o.hud_color = "#D8DED3"; }, [](auto&) {}},
      {"HUD colour not a colour", [](auto& o) { o.hud_color = "amber"; }, [](auto&) {}},
      {"crosshair colour word", [](auto& o) { o.crosshair_color = "green"; },
       [](auto& o) { o.crosshair_color = "#d8ded3"; }},
      {"crosshair colour of three digits", [](auto& o) { o.crosshair_color = "#abc"; },
       [](auto& o) { o.crosshair_color = "#d8ded3"; }},
      {"colour trimmed and lowered", [](auto& o) { o.smoke_color = " #AbCdEf\t"; },
       [](auto& o) { o.smoke_color = "#abcdef"; }},
      {"language in capitals", [](auto& o) { o.language = "RU"; }, [](auto&) {}},
      {"language client", [](auto& o) { o.language = "client"; },
       [](auto& o) { o.language = "client"; }},
      {"language untrimmed", [](auto& o) { o.language = " en"; }, [](auto&) {}},
      {"kill feed in capitals", [](auto& o) { o.death_notice = "CS2"; }, [](auto&) {}},
      {"kill feed minimal", [](auto& o) { o.death_notice = "minimal"; },
       [](auto& o) { o.death_notice = "minimal"; }},
      {"browser tab capitalised", [](auto& o) { o.browser_tab = "Favorites"; }, [](auto&) {}},
      {"browser tab history", [](auto& o) { o.browser_tab = "history"; },
       [](auto& o) { o.browser_tab = "history"; }},
      {"font in lower case", [](auto& o) { o.font_face = "segoe ui"; }, [](auto&) {}},
      {"font as listed", [](auto& o) { o.font_face = "Segoe UI"; },
       [](auto& o) { o.font_face = "Segoe UI"; }},
      {"names absent from the stored text",
       [](auto& o) { o.window_scheme = o.menu_text = o.font_face = o.avatar = ""; }, [](auto&) {}},
      {"menu text listed", [](auto& o) { o.menu_text = "sky"; }, [](auto& o) { o.menu_text = "sky"; }},
      {"avatar extension in capitals", [](auto& o) { o.avatar = " Me.TGA "; },
       [](auto& o) { o.avatar = "Me.TGA"; }},
      {"avatar stock", [](auto& o) { o.avatar = "stock"; }, [](auto&) {}},
      {"avatar with a folder", [](auto& o) { o.avatar = "dir/me.tga"; }, [](auto&) {}},
      {"avatar of another kind", [](auto& o) { o.avatar = "me.png"; }, [](auto&) {}},
      {"scheme file trimmed", [](auto& o) { o.game_scheme = " Night.RES "; },
       [](auto& o) { o.game_scheme = "Night.RES"; }},
      {"scheme file of another kind", [](auto& o) { o.game_scheme = "night.txt"; }, [](auto&) {}},
      {"scheme file with a folder", [](auto& o) { o.game_scheme = "../night.res"; }, [](auto&) {}},
      {"background with a back-slash", [](auto& o) { o.background_choice = " menu\\Back.PNG "; },
       [](auto& o) { o.background_choice = "menu/Back.PNG"; }},
      {"background from the root", [](auto& o) { o.background_choice = "/back.png"; },
       [](auto&) {}},
      {"background climbing out", [](auto& o) { o.background_choice = "a/../b.png"; },
       [](auto&) {}},
      {"background of another kind", [](auto& o) { o.background_choice = "b.gif"; }, [](auto&) {}},
      {"video background", [](auto& o) { o.background_choice = "intro.bik"; },
       [](auto& o) { o.background_choice = "intro.bik"; }},
      {"music that is a picture", [](auto& o) { o.music_choice = "b.png"; }, [](auto&) {}},
      {"music", [](auto& o) { o.music_choice = "songs/Theme.MP3"; },
       [](auto& o) { o.music_choice = "songs/Theme.MP3"; }},
      {"nickname keeps its blanks", [](auto& o) { o.nickname = " Player "; },
       [](auto& o) { o.nickname = " Player "; }},
      {"nickname with a forward slash", [](auto& o) { o.nickname = "a/b"; },
       [](auto& o) { o.nickname = "a/b"; }},
      {"cfg name cleaned", [](auto& o) { o.config_exec = " cfg\\my.CFG "; },
       [](auto& o) { o.config_exec = "cfg/my.CFG"; }},
      {"binds trimmed", [](auto& o) { o.binds = {{" F1 ", " +jump "}}; },
       [](auto& o) { o.binds = {{"F1", "+jump"}}; }},
      {"the 81st bind dropped unchecked", [&](auto& o) { o.binds = eighty_one; },
       [&](auto& o) { o.binds.assign(eighty_one.begin(), eighty_one.begin() + 80); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ClientOptions given = default_client_options();
    c.given(given);
    ClientOptions expected = default_client_options();
    c.expected(expected);
    const auto normalized = normalize_client_options(given);
    ASSERT_TRUE(normalized) << normalized.error().message;
    // Compared as JSON text so that a failure prints the members by name and shows which one went
    // wrong.
    EXPECT_EQ(Json(*normalized).dump(), Json(expected).dump());
    // A second pass must change nothing, since a loaded record is normalised again on its next
    // save. A fallback value that was not itself valid would drift at that point.
    EXPECT_EQ(*normalize_client_options(*normalized), *normalized) << "normalised twice";
  }
}

// Nickname, password, cfg name and binds are refused where other fields are quietly repaired. An
// empty nickname, password or cfg name passes, as the default record shows, but a nickname or cfg
// name made of blanks is judged as a value and fails.
TEST(ClientOptionsNormalisation, FirstRefusedValueFailsTheWhole) {
  using Change = std::function<void(ClientOptions&)>;
  std::vector<KeyBind> bad_eightieth(80, KeyBind{"F1", "+jump"});
  // The last of exactly 80 binds, at index 79, is still inside the limit and must be checked.
  // Together with the dropped 81st bind above, this fixes the boundary from both sides.
  bad_eightieth.back() = {"F2", "a;b"};
  const struct {
    const char* name;
    Change given;
    std::string error;
  } kCases[] = {
      {"nickname of 33 characters", [](auto& o) { o.nickname = std::string(33, 'a'); }, kBadNickname},
      {"nickname of blanks only", [](auto& o) { o.nickname = "   "; }, kBadNickname},
      {"nickname with a back-slash", [](auto& o) { o.nickname = "a\\b"; }, kBadNickname},
      {"password with a semicolon", [](auto& o) { o.password = "a;b"; }, kBadCfgValue},
      {"cfg name of blanks only", [](auto& o) { o.config_exec = "  "; }, kBadConfigName},
      {"bind key a bracket", [](auto& o) { o.binds = {{"[", "+jump"}}; }, kBadKey},
      {"bind command empty", [](auto& o) { o.binds = {{"F1", ""}}; }, kBadCfgValue},
      {"the 80th bind is checked", [&](auto& o) { o.binds = bad_eightieth; }, kBadCfgValue},
      {"nickname checked before the password",
       [](auto& o) { o.nickname = "a\"b"; o.password = "a;b"; }, kBadNickname},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ClientOptions given = default_client_options();
    c.given(given);
    // Where two fields are bad, the expected sentence tells which is judged first: with a quote in
    // the nickname and a semicolon in the password, the nickname's error is the answer.
    expect_refusal(normalize_client_options(given), c.error.c_str());
  }
}

TEST(ClientOptionRules, KeyBindTable) {
  // Both texts are trimmed before they are judged, so a command of two blanks is empty and
  // refused, although validate_cfg_value alone accepts blanks. Keys are limited to 24 bytes, and
  // the samples refuse a bracket, a hyphen and a letter outside ASCII while an underscore passes.
  const struct {
    const char* name;
    std::string key;
    // Commands face a limit in characters and another in bytes. 32 times "ж" is 32 characters and
    // 64 bytes and just fits, while 17 emoji are few enough characters but 68 bytes, which gives
    // kLongBindCommand.
    std::string command;
    // Holds the trimmed pair expected back. When it is empty, error applies instead, and a bad key
    // is named even if the command is bad too.
    std::optional<KeyBind> accepted;
    std::string error;
  } kCases[] = {
      {"plain", "F1", "+jump", KeyBind{"F1", "+jump"}, ""},
      {"both trimmed, case kept", " Mouse_4\t", " say hi ", KeyBind{"Mouse_4", "say hi"}, ""},
      {"24-byte key", std::string(24, 'k'), "x", KeyBind{std::string(24, 'k'), "x"}, ""},
      {"25-byte key", std::string(25, 'k'), "x", std::nullopt, kBadKey},
      {"empty key", " ", "x", std::nullopt, kBadKey},
      {"bracket", "[", "x", std::nullopt, kBadKey},
      {"hyphen", "a-b", "x", std::nullopt, kBadKey},
      {"letter outside ASCII", "ж", "x", std::nullopt, kBadKey},
      {"key judged before command", "[", "", std::nullopt, kBadKey},
      {"empty command", "F1", "  ", std::nullopt, kBadCfgValue},
      {"command with a semicolon", "F1", "a;b", std::nullopt, kBadCfgValue},
      {"command of 33 characters", "F1", std::string(33, 'c'), std::nullopt, kBadCfgValue},
      {"64-byte command", "F1", repeated("ж", 32), KeyBind{"F1", repeated("ж", 32)}, ""},
      {"command of 17 four-byte characters", "F1", repeated("😀", 17), std::nullopt,
       kLongBindCommand},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_answer(validate_key_bind(c.key, c.command), c.accepted, c.error);
  }
}

TEST(ClientOptionRules, ConfigNameTable) {
  // Length is counted with the extension: 76 letters plus ".cfg" make 80 bytes and pass, 77 make
  // 81 and fail. Two dots are refused anywhere, so even the harmless "a..b.cfg" is turned down.
  const struct {
    const char* name;
    std::string text;
    // The cleaned name, with outer blanks removed and back-slashes turned into forward ones. A
    // leading back-slash is refused just like a leading slash, while the letter case of "My.CFG"
    // is kept.
    std::optional<std::string> cleaned;
  } kCases[] = {
      {"plain", "autoexec.cfg", "autoexec.cfg"},
      {"trimmed, back-slashes turned, case kept", " cfg\\sub\\My.CFG\u3000", "cfg/sub/My.CFG"},
      {"80 bytes", std::string(76, 'a') + ".cfg", std::string(76, 'a') + ".cfg"},
      {"81 bytes", std::string(77, 'a') + ".cfg", std::nullopt},
      {"empty", "", std::nullopt},
      {"blanks", "   ", std::nullopt},
      {"climbing out", "../x.cfg", std::nullopt},
      {"two dots anywhere", "a..b.cfg", std::nullopt},
      {"from the root", "/x.cfg", std::nullopt},
      {"from the root by a back-slash", "\\x.cfg", std::nullopt},
      {"not a cfg file", "x.txt", std::nullopt},
      {"blank inside", "my cfg.cfg", std::nullopt},
      {"letter outside ASCII", "ж.cfg", std::nullopt},
      {"quote", "a\".cfg", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_answer(validate_config_name(c.text), c.cleaned, kBadConfigName);
  }
}

TEST(ClientOptionRules, FileNamesAndAllowedValues) {
  // The limit is 64 bytes, and no extension is required, as 64 plain letters pass. Any folder part
  // is refused with either kind of slash, unlike in config names, where subfolders are allowed.
  const struct {
    std::string name;
    bool safe;
  } kFileNames[] = {
      {"me.tga", true},     {"a-b_c.1.TGA", true},       {std::string(64, 'a'), true},
      {std::string(65, 'a'), false}, {"", false},       {"dir/me.tga", false},
      {"dir\\me.tga", false}, {"a..tga", false},         {"a b.tga", false},
      {"жж.tga", false},
  };
  for (const auto& c : kFileNames) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_safe_file_name(c.name), c.safe);
  }


  EXPECT_EQ(pick_allowed_value("b", {"a", "b"}), "b");
  // A value that is not on the list gives the first entry, so the order of the list decides the
  // fallback. Neither letter case nor a leading blank is forgiven.
  EXPECT_EQ(pick_allowed_value("B", {"a", "b"}), "a");
  EXPECT_EQ(pick_allowed_value(" b", {"a", "b"}), "a");
  EXPECT_EQ(normalize_browser_tab("lan"), "lan");
  EXPECT_EQ(normalize_browser_tab("LAN"), "internet");
  EXPECT_EQ(trim_option_text(""), "");
  // The limit covers the whole name: 116 letters plus ".mp3" are 120 bytes and stay, 117 make 121
  // and give an empty choice. A refused media name is thus dropped without an error.
  EXPECT_EQ(normalize_media_choice(std::string(116, 'a') + ".mp3", {"mp3"}),
            std::string(116, 'a') + ".mp3");
  EXPECT_EQ(normalize_media_choice(std::string(117, 'a') + ".mp3", {"mp3"}), "");
  // Extensions match the given list literally, so "jpeg" is not taken for "jpg" and a caller that
  // wants both has to list both.
  EXPECT_EQ(normalize_media_choice("a.jpeg", {"jpg"}), "");
  EXPECT_EQ(normalize_media_choice("a b.mp3", {"mp3"}), "");
}
