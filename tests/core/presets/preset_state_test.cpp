/*
 * Checks how saved settings and files in the data folder become the preset state shown to the
 * launcher, and how the baseline, the applied preset and the client background are read. Tests
 * fill a temporary store or data folder, call one reader, and compare the value or the exact error
 * text. The state is compared as JSON, so the reading test leans on the serializer whose exact
 * output the first test pins down.
 */
#include "core/presets/preset_state.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/formats/manifest_revision.h"
#include "core/presets/preset_common.h"
#include "core/client/menu_tiles.h"
#include "tests/core/presets/preset_fixtures.h"
#include "tests/core/profiles/picture_tools.h"

namespace fs = std::filesystem;

namespace {

// Covers several causes: an applied preset without its manifest or baseline, a setup request that
// does not read, and a baseline that fails to parse.
constexpr const char kBadSettings[] = "Манифест содержит некорректные настройки пресета";
constexpr const char kSaveError[] = "Не удалось сохранить данные пресета";

// Works byte by byte, which suits the hex digest it is used on. The cast to unsigned char is
// needed because toupper is undefined for negative values.
std::string in_capitals(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Returned unsigned, so callers sign it before storing it. The item gets an id and a title because
// an applied preset's view shows both; its role is left as preset_item sets it.
Json styled_manifest(const std::string& code, const std::string& theme) {
  Json manifest = plain_manifest(code);
  manifest["launcher_theme"] = theme;
  manifest["accent"] = "#ff8800";
  Json item = preset_item();
  item["id"] = 42;
  item["title"] = "Звуки";
  manifest["items"] = Json::array({item});
  return manifest;
}

// The text is compared whole, so member order counts and an absent value has to appear as null
// instead of being left out.
TEST(SerializePresetState, WritesEveryMemberInOrder) {
  PresetState state;
  state.code = "neon";
  state.pending = true;
  state.accent = "#fff";
  // The fields here run id, public id, role, title, while the JSON order is publicId, id, title,
  // role.
  state.items = {PresetItemSummary{7, kArchiveId, "mod", std::nullopt}};
  state.wallpapers = {false, true};
  EXPECT_EQ(serialize_preset_state(state),
            R"({"code":"neon","pending":true,"clientPending":false,"theme":null,"accent":"#fff",)"
            R"("items":[{"publicId":"01ARZ3NDEKTSV4RRFFQ69G5FAV","id":7,"title":null,"role":"mod"}],)"
            R"("wallpapers":[false,true]})");
  // The placeholder is pending with no code, a pair that none of the reading cases below produces.
  EXPECT_EQ(serialize_preset_state(placeholder_preset_state()),
            R"({"code":null,"pending":true,"clientPending":true,"theme":null,"accent":null,)"
            R"("items":[],"wallpapers":[false,false]})");
}

// The rows fix an order of precedence: a setup request beats an applied preset, and an applied
// preset beats a requested one. With none of these, code is null and clientPending depends on
// whether the game folder has a client; a managed target that has one counts even though game_path
// leads nowhere.
TEST(ReadPresetState, DecidesFromTheRequestTheAppliedPresetOrTheRequestedOne) {
  const std::vector<std::string> manifests =
      sign_manifests({styled_manifest("neon", "dark"), styled_manifest("mint", "light")});
  // neon and mint refer into the vector, and lambdas in the table capture them by reference, so
  // the vector must stay unchanged until the loop ends.
  const std::string& neon = manifests[0];
  const std::string& mint = manifests[1];
  struct Case {
    const char* name;
    // The value "GAME" stands for the game folder's path, which is known only once the loop has
    // made it.
    std::map<std::string, std::string> settings;
    std::function<void(const fs::path& data)> files;
    std::string json;  // the expected view, or
    // Empty by default, so rows that expect a view can leave it out.
    std::string error{};
  };
  const auto none = [](const fs::path&) {};
  const auto neon_wallpaper = [](const fs::path& data) {
    // Index 1 is the second wallpaper, hence [false,true] in the expected views. These four bytes
    // are enough for it to be reported.
    write_file(preset_wallpaper_path(data, "neon", 1), "RIFF");
  };
  const std::vector<Case> kCases = {
      {"a setup request naming no preset wins",
       {{"preset_setup_request", "[null,\"ru\"]"}, {"runtime_preset", "neon"},
        {"preset_manifest", neon}},
       none,
       R"({"code":null,"pending":false,"clientPending":true,"theme":null,"accent":null,"items":[],"wallpapers":[false,false]})"},
      {"a setup request naming a preset",
       {{"preset_setup_request", "[\"mint\",null]"}},
       none,
       R"({"code":"mint","pending":true,"clientPending":false,"theme":null,"accent":null,"items":[],"wallpapers":[false,false]})"},
      {"an applied preset",
       {{"runtime_preset", "neon"}, {"preset_manifest", neon}, {"preset_request", "mint"}},
       neon_wallpaper,
       R"({"code":"neon","pending":false,"clientPending":false,"theme":"dark","accent":"#ff8800","items":[{"publicId":"01ARZ3NDEKTSV4RRFFQ69G5FAV","id":42,"title":"Звуки","role":"mod"}],"wallpapers":[false,true]})"},
      {"an applied preset without its manifest", {{"runtime_preset", "neon"}}, none, "",
       kBadSettings},
      {"an applied preset whose manifest is another's",
       {{"runtime_preset", "neon"}, {"preset_manifest", mint}}, none, "",
       "Манифест относится к другому пресету"},
      {"a requested preset with its pending copy",
       {{"preset_request", "neon"}},
       [&](const fs::path& data) {
         // The pending copy supplies theme and accent, but its item is not listed: items stay
         // empty until the preset is applied.
         write_file(data / "preset_defaults.json", neon);
         neon_wallpaper(data);
       },
       R"({"code":"neon","pending":true,"clientPending":true,"theme":"dark","accent":"#ff8800","items":[],"wallpapers":[false,true]})"},
      {"a requested preset whose copy is another's",
       {{"preset_request", "neon"}},
       [&](const fs::path& data) {
         // A copy that belongs to another preset is ignored without an error, whereas an applied
         // preset with a foreign manifest fails. The wallpaper goes unreported too, although
         // neon's file exists.
         write_file(data / "preset_defaults.json", mint);
         neon_wallpaper(data);
       },
       R"({"code":"neon","pending":true,"clientPending":true,"theme":null,"accent":null,"items":[],"wallpapers":[false,false]})"},
      {"no request and a game folder without a client",
       {{"game_path", "/nowhere"}, {"managed_game_target", ""}},
       none,
       R"({"code":null,"pending":false,"clientPending":true,"theme":null,"accent":null,"items":[],"wallpapers":[false,false]})"},
      {"no request and a managed target with a client",
       {{"game_path", "/nowhere"}, {"managed_game_target", "GAME"}},
       none,
       R"({"code":null,"pending":false,"clientPending":false,"theme":null,"accent":null,"items":[],"wallpapers":[false,false]})"},
      {"a setup request that does not read", {{"preset_setup_request", "[1]"}}, none, "",
       kBadSettings},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder data;
    TempFolder store;
    // Made for every row but used only by the one with "GAME". canonical() resolves links in the
    // temporary path, so the setting holds the real location.
    const fs::path game = make_game_folder(fs::canonical(store.path()) / "game", "");
    Connection db = open_store(store);
    for (const auto& [key, value] : c.settings) {
      ASSERT_TRUE(write_setting(db, key, value == "GAME" ? game.string() : value));
    }
    c.files(data.path());
    auto state = read_preset_state(db, data.path(), {});
    if (!c.error.empty()) {
      expect_error(state, c.error);
      continue;
    }
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(serialize_preset_state(*state), c.json);
  }
}

// accent, locale and branch must be there. The others may be missing, but null is not the same for
// each: client_locale accepts it, nickname does not. Spaces around the object are fine, while
// other text after it or a repeated member is refused.
TEST(ParseBaseline, RequiresTheThreeSettingsAndTheirTypes) {
  const struct {
    const char* name;
    const char* text;
    bool valid;
  } kCases[] = {
      {"whole", R"({"accent":"#fff","locale":"ru","branch":"stable","nickname":"Neo",)"
                R"("launcher_locale":"en","client_locale":null,"scheme":"TrackerScheme_Night.res"})",
       true},
      {"without nickname, with an extra member",
       R"( {"accent":"#fff","locale":"ru","branch":"stable","more":1} )", true},
      {"without branch", R"({"accent":"#fff","locale":"ru"})", false},
      {"nickname null", R"({"accent":"#fff","locale":"ru","branch":"b","nickname":null})", false},
      {"scheme a number", R"({"accent":"#fff","locale":"ru","branch":"b","scheme":1})", false},
      {"a member twice", R"({"accent":"#fff","accent":"#000","locale":"ru","branch":"b"})",
       false},
      {"text after it", R"({"accent":"#fff","locale":"ru","branch":"b"} x)", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto baseline = parse_baseline(c.text);
    if (!c.valid) {
      expect_error(baseline, kBadSettings);
      continue;
    }
    ASSERT_TRUE(baseline);
    EXPECT_EQ(baseline->accent, "#fff");
  }
  // Rows are picked by index, so the first two must keep their places. A null client_locale reads
  // as no value, a missing nickname as an empty string.
  auto whole = parse_baseline(kCases[0].text);
  EXPECT_EQ(whole->launcher_locale, "en");
  EXPECT_FALSE(whole->client_locale);
  EXPECT_EQ(parse_baseline(kCases[1].text)->nickname, "");
}

// The settings build up in one store, so the order of the steps matters: first no preset, then a
// preset with its manifest but no baseline, then all three.
TEST(ReadActivePreset, NeedsTheManifestAndTheBaseline) {
  TempFolder store;
  Connection db = open_store(store);
  auto none = read_active_preset(db);
  ASSERT_TRUE(none);
  // Having no preset is a success holding an empty optional, not an error, so both levels are
  // checked.
  EXPECT_FALSE(*none);

  const std::string manifest = sign_manifest(styled_manifest("neon", "dark"));
  ASSERT_TRUE(write_setting(db, "runtime_preset", "neon"));
  ASSERT_TRUE(write_setting(db, "preset_manifest", manifest));
  expect_error(read_active_preset(db), kBadSettings);
  ASSERT_TRUE(write_setting(db, "preset_baseline", R"({"accent":"a","locale":"ru","branch":"b"})"));
  auto active = read_active_preset(db);
  ASSERT_TRUE(active && *active);
  EXPECT_EQ((*active)->code, "neon");
  // The stored text comes back unchanged alongside the parsed manifest.
  EXPECT_EQ((*active)->manifest_json, manifest);
  EXPECT_EQ((*active)->manifest.launcher_theme, "dark");
  EXPECT_EQ((*active)->baseline.branch, "b");
}

TEST(PrepareClientBackground, CutsTheCheckedPictureIntoTiles) {
  const std::string png = *encode_png(solid_picture(8, 6, {10, 20, 30}));
  // 12 * 1024 * 1024 bytes. The limit is inclusive: a file of this size passes and one byte more
  // is refused.
  const std::size_t cap = 12582912;
  const struct {
    const char* name;
    std::string bytes;  // empty: no file
    // Puts the same good picture behind a symbolic link, with no digest to fail, so only the link
    // can be the reason for the refusal.
    bool link = false;
    // Without a value the digest is not checked; with one, the case of the hex letters does not
    // matter.
    std::optional<std::string> digest{};
    std::string error{};
  } kCases[] = {
      {"a picture of exactly 12 MiB", png + std::string(cap - png.size(), '\0')},
      {"one byte more", png + std::string(cap - png.size() + 1, '\0'), false, {}, kSaveError},
      {"its digest in capitals", png, false, in_capitals(sha256_hex(png))},
      {"another digest", png, false, std::string(64, 'a'), kSaveError},
      {"missing", "", false, {}, kSaveError},
      {"a link", png, true, {}, kSaveError},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder data;
    const fs::path file = preset_assets_path(data.path(), "neon") / "client-background";
    if (!c.bytes.empty()) {
      const fs::path target = c.link ? data.path() / "elsewhere" : file;
      write_file(target, c.bytes);
      if (c.link) {
        // The picture was written elsewhere, so the preset's own folder may not exist yet, and
        // creating the link needs it.
        fs::create_directories(file.parent_path());
        fs::create_symlink(target, file);
      }
    }
    PresetManifest manifest;
    manifest.client_background = Asset{"/bg.png", c.digest, std::nullopt};
    auto tiles = prepare_client_background(data.path(), "neon", manifest);
    if (!c.error.empty()) {
      expect_error(tiles, c.error);
      continue;
    }
    ASSERT_TRUE(tiles) << tiles.error().message;
    // Cut from the unpadded picture, so the 12 MiB row also shows that the zero bytes after the
    // image do not alter the tiles.
    auto expected = menu_background_tiles(png);
    ASSERT_TRUE(expected);
    ASSERT_EQ(tiles->size(), expected->size());
    // Equal sizes plus a match for each expected path rule out extra tiles as well as missing
    // ones.
    for (const MenuTile& tile : *expected) EXPECT_TRUE(tiles->at(tile.path) == tile.bytes);
  }
  TempFolder data;
  // A manifest without a background succeeds with no tiles and needs no file in the data folder.
  auto nothing = prepare_client_background(data.path(), "neon", PresetManifest{});
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
}

}  // namespace
