/*
 * Pins which preset manifests are accepted and which error wins when several rules are broken. The
 * main table varies a minimal manifest, has all the variants signed in one run of the external
 * script, then parses each and checks the error text or the parsed fields. The other tests cover
 * the digest, the check that answers just the items, the bound on their number, the naming of
 * scheme files and the flags for stored wallpapers.
 */
#include "core/presets/preset_manifest.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/core/presets/preset_fixtures.h"

namespace fs = std::filesystem;

namespace {

// For a wrong shape: text that is not JSON, a member left out of an item, or a type that does not
// fit. A size of -1 belongs here.
constexpr const char kCorrupt[] = "Манифест повреждён";
// For an item of the right shape with a value outside its rules. A size of 0 belongs here.
constexpr const char kBadFile[] = "Манифест содержит некорректный файл";
constexpr const char kBadSettings[] = "Манифест содержит некорректные настройки пресета";
constexpr const char kBadVersion[] = "Неподдерживаемая версия манифеста";
constexpr const char kNickname[] =
    "Ник может содержать до 32 символов без кавычек, слэша и точки с запятой";

// A null `size` leaves size_bytes out, which an image may do. Taking Json instead of a number
// keeps "no size" apart from 0, which is a case of its own.
Json image(Json sha256 = std::string(64, 'b'), Json size = nullptr) {
  Json asset{{"url", "/img/a.webp"}, {"sha256", sha256}};
  if (!size.is_null()) asset["size_bytes"] = size;
  return asset;
}

// Null removes the member instead of storing a JSON null, so item_with("sha256", nullptr) is an
// item without a digest.
Json item_with(const char* member, Json value) {
  Json item = preset_item();
  if (value.is_null()) {
    item.erase(member);
  } else {
    item[member] = value;
  }
  return item;
}

struct ManifestCase {
  const char* name;
  Json members;                       // set over the plain manifest
  std::vector<const char*> removed{};  // taken out of it
  std::string error{};                 // empty: accepted
  std::function<void(const PresetManifest&)> check{};
  // Goes both into the plain manifest and to the parser as the code asked for. A mismatch is made
  // through `members`, as "another preset" does.
  std::string code = "neon";
};

// Rules of the document and of each setting, and which fault reports first when there are several.
TEST(ParsePresetManifest, KeepsEveryRuleInItsOrder) {
  // The prefix is 24 bytes long, so 2025 letters bring the URL to 2049. Its form is otherwise
  // acceptable, which leaves the length as the one reason to refuse it.
  const std::string long_url = "https://cdn.example.com/" + std::string(2049 - 24, 'a');
  // The cases with two faults fix the order of checks: version before preset code, an item's own
  // fields before the search for repeats, items before visibility, visibility before settings,
  // nickname before HUD colour. Cases with one fault would not notice a reordering. Size limits
  // are tested on both sides: 100 * 1024 * 1024 = 104857600 bytes pass for an item and one more
  // fails. A volume of 300 cut to 8 bits would be 44, a valid volume, so the range has to be
  // checked before any narrowing.
  const std::vector<ManifestCase> kCases = {
      {"plain", Json::object(), {}, "",
       [](const PresetManifest& m) {
         // A manifest without client_branch reads as "stable"; a branch that is present but null
         // is refused further down.
         EXPECT_EQ(m.client_branch, "stable");
         EXPECT_TRUE(m.items.empty());
       }},
      {"schema 2 reads as 1", {{"schema_version", 2}}},
      {"schema 3", {{"schema_version", 3}}, {}, kBadVersion},
      {"schema as a string", {{"schema_version", "1"}}, {}, kBadVersion},
      {"schema negative", {{"schema_version", -1}}, {}, kBadVersion},
      {"schema missing", Json::object(), {"schema_version"}, kBadVersion},
      {"invalid code", {{"preset", "Bad"}}, {}, "Некорректный код пресета", {}, "Bad"},
      {"another preset", {{"preset", "other"}}, {}, "Манифест относится к другому пресету"},
      {"preset missing", Json::object(), {"preset"}, "Манифест относится к другому пресету"},
      {"no items", Json::object(), {"items"}, kCorrupt},
      {"items not a list", {{"items", Json::object()}}, {}, kCorrupt},
      {"item without sha256", {{"items", {item_with("sha256", nullptr)}}}, {}, kCorrupt},
      {"item size negative", {{"items", {item_with("size_bytes", -1)}}}, {}, kCorrupt},
      {"item as an array",
       {{"items", {Json::array({"mod", kArchiveId, 7, nullptr, std::string(64, 'A'), 10, nullptr,
                                "/files/a.zip"})}}},
       {}, "",
       [](const PresetManifest& m) {
         ASSERT_EQ(m.items.size(), 1u);
         // In the array form position decides the meaning: the id is third and the url eighth.
         // Empty places still need a null, and the next case, which stops before the url, is
         // corrupt.
         EXPECT_EQ(m.items[0].id, 7u);
         EXPECT_EQ(m.items[0].url, "/files/a.zip");
       }},
      {"item array one short",
       {{"items", {Json::array({"mod", kArchiveId, nullptr, nullptr, std::string(64, 'a'), 10,
                                nullptr})}}},
       {}, kCorrupt},
      {"item sha256 of 63 digits", {{"items", {item_with("sha256", std::string(63, 'a'))}}}, {},
       kBadFile},
      {"item size 0", {{"items", {item_with("size_bytes", 0)}}}, {}, kBadFile},
      {"item size 100 MiB", {{"items", {item_with("size_bytes", 104857600)}}}},
      {"item size over 100 MiB", {{"items", {item_with("size_bytes", 104857601)}}}, {}, kBadFile},
      {"item url with ..", {{"items", {item_with("url", "/files/a..b.zip")}}}, {}, kBadFile},
      {"item url in capitals", {{"items", {item_with("url", "/files/a.ZIP")}}}, {}, kBadFile},
      {"item url elsewhere", {{"items", {item_with("url", "/other/a.zip")}}}, {}, kBadFile},
      {"item id in lower case",
       {{"items", {item_with("public_id", "01arz3ndektsv4rrffq69g5fav")}}}, {}, kBadFile},
      {"item role in capitals", {{"items", {item_with("role", "Mod")}}}, {}, kBadFile},
      {"item id twice", {{"items", {preset_item(), preset_item()}}}, {},
       "Файл повторяется в пресете"},
      {"second of a pair fails its own check first",
       {{"items", {preset_item(), item_with("url", "/files/../a.zip")}}}, {}, kBadFile},
      {"visibility draft", {{"visibility", "draft"}}},
      {"visibility not a text", {{"visibility", false}}},
      {"visibility Public", {{"visibility", "Public"}}, {}, "Пресет не опубликован"},
      {"bad item reports before visibility",
       {{"visibility", "hidden"}, {"items", {item_with("size_bytes", 0)}}}, {}, kBadFile},
      {"version reports before preset", {{"schema_version", 3}, {"preset", "other"}}, {},
       kBadVersion},
      {"visibility reports before settings",
       {{"visibility", "hidden"}, {"accent", "red"}}, {}, "Пресет не опубликован"},
      {"branch null", {{"client_branch", nullptr}}, {}, kBadSettings},
      {"branch empty", {{"client_branch", ""}}, {}, kBadSettings},
      {"branch in capitals", {{"client_branch", "Stable"}}, {}, kBadSettings},
      {"theme in capitals", {{"launcher_theme", "Dark"}}, {}, kBadSettings},
      {"accent short hex", {{"accent", "#AbC"}}, {}, "",
       [](const PresetManifest& m) { EXPECT_EQ(m.accent, "#AbC"); }},
      {"accent oklch", {{"accent", "oklch(62% 0.2 250 / .5)"}}},
      {"accent of five digits", {{"accent", "#abcde"}}, {}, kBadSettings},
      {"accent in capitals", {{"accent", "RGB(1,2,3)"}}, {}, kBadSettings},
      {"accent with a blank after", {{"accent", "rgb(1,2,3) "}}, {}, kBadSettings},
      {"hud colour with blanks",
       {{"hud_color", " \t+01   2\t0255 "}}, {}, "",
       [](const PresetManifest& m) { EXPECT_EQ(m.hud_color, "1 2 255"); }},
      {"hud colour 256", {{"hud_color", "256 0 0"}}, {}, kBadSettings},
      {"hud colour negative", {{"hud_color", "-1 0 0"}}, {}, kBadSettings},
      {"hud colour of two", {{"hud_color", "1 2"}}, {}, kBadSettings},
      {"hud colour of four", {{"hud_color", "1 2 3 4"}}, {}, kBadSettings},
      {"hud colour empty", {{"hud_color", ""}}, {}, kBadSettings},
      {"fov 1 and volume 100", {{"default_fov", 1}, {"menu_volume", 100}}},
      {"fov 179", {{"default_fov", 179}}},
      {"fov 0", {{"default_fov", 0}}, {}, kBadSettings},
      {"fov 180", {{"default_fov", 180}}, {}, kBadSettings},
      {"fov beyond 16 bits", {{"default_fov", 70000}}, {}, kBadSettings},
      {"volume 101", {{"menu_volume", 101}}, {}, kBadSettings},
      {"volume beyond 8 bits", {{"menu_volume", 300}}, {}, kBadSettings},
      {"roster as a number", {{"roster_enabled", 1}}, {}, kBadSettings},
      {"spectator in capitals", {{"spectator_mode", "CS2"}}, {}, kBadSettings},
      {"scheme kept as written", {{"client_scheme", "  Night "}}, {}, "",
       [](const PresetManifest& m) { EXPECT_EQ(m.client_scheme, "  Night "); }},
      {"scheme with a space", {{"client_scheme", "my scheme"}}, {}, kBadSettings},
      {"nickname trimmed", {{"default_nickname", "  Neo  "}}, {}, "",
       [](const PresetManifest& m) { EXPECT_EQ(m.default_nickname, "Neo"); }},
      {"nickname of blanks", {{"default_nickname", "   "}}, {}, kNickname},
      {"nickname reports before hud colour",
       {{"default_nickname", "   "}, {"hud_color", "1"}}, {}, kNickname},
      {"languages as an array", {{"lang_policy", Json::array({"ru", nullptr, "en", nullptr})}}, {},
       "",
       [](const PresetManifest& m) {
         ASSERT_TRUE(m.lang_policy);
         // The third place is the client's. "en" is not one of the policy words, yet the manifest
         // parses: the words are judged when the policy is applied, not here.
         EXPECT_EQ(m.lang_policy->client, "en");
       }},
      {"languages of a wrong type", {{"lang_policy", "ru"}}, {}, kBadSettings},
      {"three wallpaper slots", {{"wallpapers", {nullptr, nullptr, nullptr}}}, {}, kBadSettings},
      {"a null slot then an image", {{"wallpapers", {nullptr, image()}}}, {}, "",
       [](const PresetManifest& m) {
         ASSERT_TRUE(m.wallpapers);
         // The null keeps its slot, so the image stays second instead of moving up.
         EXPECT_FALSE((*m.wallpapers)[0]);
         EXPECT_EQ((*m.wallpapers)[1]->url, "/img/a.webp");
       }},
      {"image without a digest", {{"client_background", {{"url", "/img/a.png"}}}}, {},
       kBadSettings},
      {"image of 12 MiB", {{"launcher_icon", image(std::string(64, 'b'), 12582912)}}},
      {"image of 0 bytes", {{"launcher_icon", image(std::string(64, 'b'), 0)}}, {},
       kBadSettings},
      {"image over 12 MiB", {{"launcher_icon", image(std::string(64, 'b'), 12582913)}}, {},
       kBadSettings},
      {"image as an array", {{"client_background", Json::array({"/a.png", std::string(64, 'c'), 5})}}},
      {"wallpaper URL absolute", {{"wallpaper_urls", {"https://cdn.example.com/a.webp", nullptr}}}},
      {"wallpaper URL on the site", {{"wallpaper_urls", {"/img/a.webp", "/"}}}},
      {"wallpaper URL empty", {{"wallpaper_urls", {""}}}, {}, kBadSettings},
      {"wallpaper URL of another host's path", {{"wallpaper_urls", {"//cdn.example.com/a"}}}, {},
       kBadSettings},
      {"wallpaper URL with a space", {{"wallpaper_urls", {"/img/a b.webp"}}}, {}, kBadSettings},
      {"wallpaper URL with a C1 control", {{"wallpaper_urls", {"/img/a\u0085.webp"}}}, {},
       kBadSettings},
      {"wallpaper URL of plain http", {{"wallpaper_urls", {"http://cdn.example.com/a"}}}, {},
       kBadSettings},
      {"wallpaper URL of 2049 bytes", {{"wallpaper_urls", {long_url}}}, {}, kBadSettings},
  };
  std::vector<Json> manifests;
  for (const ManifestCase& c : kCases) {
    Json manifest = plain_manifest(c.code);
    // Set first, removed afterwards. Unlike in item_with, a null here is stored as a JSON null,
    // which "branch null" needs.
    for (const auto& [name, value] : c.members.items()) manifest[name] = value;
    for (const char* name : c.removed) manifest.erase(name);
    manifests.push_back(std::move(manifest));
  }
  // Signed after the edits, because a stale digest would end each case at the checksum error. The
  // answers come back in the order of the table, and the loop below pairs them by index.
  const std::vector<std::string> signed_manifests = sign_manifests(manifests);
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    const ManifestCase& c = kCases[i];
    SCOPED_TRACE(c.name);
    auto manifest = parse_preset_manifest(signed_manifests[i], c.code);
    if (!c.error.empty()) {
      expect_error(manifest, c.error);
      continue;
    }
    ASSERT_TRUE(manifest) << manifest.error().message;
    // Values are checked as the parser leaves them. The HUD colour " \t+01   2\t0255 " loses its
    // extra blanks, plus sign and leading zeros and becomes "1 2 255"; the nickname is trimmed,
    // while the scheme keeps its blanks.
    if (c.check) c.check(*manifest);
  }
}

TEST(ParsePresetManifest, TheDigestIsCheckedFirst) {
  // "Bad" is also an invalid preset code, so this manifest has a second fault that the checksum
  // error must come ahead of.
  std::string manifest = sign_manifest(plain_manifest("Bad"));
  // The last digit of the revision changed: a fault before any other.
  const std::size_t last = manifest.rfind('"') - 1;
  // A 0 becomes 1 and anything else becomes 0, so the digit is certain to change while the
  // revision keeps its length and stays hexadecimal.
  manifest[last] = manifest[last] == '0' ? '1' : '0';
  expect_error(parse_preset_manifest(manifest, "Bad"), "Контрольная сумма манифеста не совпала");
  expect_error(parse_preset_manifest("{", "neon"), kCorrupt);
}

TEST(CheckPresetManifest, AnswersTheItemsAndIgnoresTheSettings) {
  Json manifest = plain_manifest();
  // parse_preset_manifest would refuse this accent. The manifest is still signed, and the two
  // items need different ids, since a repeated one is an error.
  manifest["accent"] = "not a colour";
  manifest["items"] = {preset_item(), preset_item("01BX5ZZKBKACTAV9WEVGEMMVRZ")};
  auto items = check_preset_manifest(sign_manifest(manifest), "neon");
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[1].public_id, "01BX5ZZKBKACTAV9WEVGEMMVRZ");
}

TEST(ValidatePresetManifest, BoundsTheNumberOfItems) {
  for (const std::size_t count : {std::size_t(200), std::size_t(201)}) {
    SCOPED_TRACE(count);
    Json items = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
      // The index overwrites the end of the id without changing its length: 37 gives an id ending
      // in "0037". Unique ids matter, because a repeat would be refused for a reason other than
      // the count.
      std::string id = "0000000000000000000000" + std::string(4, '0');
      const std::string digits = std::to_string(i);
      id.replace(id.size() - digits.size(), digits.size(), digits);
      items.push_back(preset_item(id));
    }
    Json manifest = plain_manifest();
    manifest["items"] = items;
    // Takes the document itself, not signed text, so no signing is needed here.
    auto checked = validate_preset_manifest(manifest, "neon");
    if (count == 200) {
      EXPECT_TRUE(checked);
    } else {
      expect_error(checked, "В пресете слишком много файлов");
    }
  }
}

// "resource/schemes\Blue.res" loses its folders, at either kind of slash, then its ".res", and
// "Blue" becomes "TrackerScheme_Blue.res". Outer blanks are dropped, and the name and the prefix
// match in any case of letters, but the suffix must be lower case, so "Blue.RES" fails. Some names
// lead to another file: "Sapphire" gives Graphite. A path or prefix with no name behind it is an
// error.
TEST(TrackerSchemeFile, NamesTheClientsSchemeFile) {
  const struct {
    const char* text;
    // Empty in a valid case means that the text is accepted but names no scheme file, as for
    // "Stock".
    std::optional<std::string> file;
    bool valid = true;
  } kCases[] = {
      {"", std::nullopt},
      {" Stock ", std::nullopt},
      {"DEFAULT", std::nullopt},
      {" ClassicPlus ", "TrackerScheme_Classic.res"},
      {"night", "TrackerScheme_Night.res"},
      {"Sapphire", "TrackerScheme_Graphite.res"},
      {"Blue", "TrackerScheme_Blue.res"},
      {"resource/schemes\\Blue.res", "TrackerScheme_Blue.res"},
      {"TrackerScheme_Blue.res", "TrackerScheme_Blue.res"},
      {"trackerscheme_Blue", "TrackerScheme_Blue.res"},
      {"Blue.RES", std::nullopt, false},
      {"TrackerScheme_.res", std::nullopt, false},
      {"my scheme", std::nullopt, false},
      {"folder/", std::nullopt, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto file = tracker_scheme_file(c.text);
    if (!c.valid) {
      expect_error(file, kBadSettings);
      continue;
    }
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, c.file);
  }
}

TEST(PresetWallpaperFlags, CountOnlyPlainFiles) {
  TempFolder data;
  const fs::path folder = data.path() / "preset_wallpapers" / "neon";
  write_file(folder / "wallpaper-0.webp", "RIFF");
  // A directory with a wallpaper's name: a check for mere existence would count it.
  fs::create_directories(folder / "wallpaper-1.webp");
  EXPECT_EQ(preset_wallpaper_flags(data.path(), "neon"), (std::array<bool, 2>{true, false}));
  fs::remove(folder / "wallpaper-1.webp");
  // The link leads to a real file, so a check that follows links would answer true. The directory
  // had to go first to free the name.
  fs::create_symlink(folder / "wallpaper-0.webp", folder / "wallpaper-1.webp");
  EXPECT_EQ(preset_wallpaper_flags(data.path(), "neon"), (std::array<bool, 2>{true, false}));
  // A preset with no folder gives two false flags, not an error.
  EXPECT_EQ(preset_wallpaper_flags(data.path(), "other"), (std::array<bool, 2>{false, false}));
}

}  // namespace
