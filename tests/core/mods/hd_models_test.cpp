/*
 * Exercises how the "hdmodels" registry value is saved, set to 0 and put back around mods that
 * install player models. Each case builds its own fixture, with a store for layer rows and
 * settings and a registry file in the same temporary folder. The order matters:
 * remember_hdmodels_setting runs before disable_hd_models, because afterwards the registry holds
 * only 0. The setting "hdmodels_before_player_mods" carries the old value until
 * restore_hdmodels_after_mods consumes it.
 */
#include "core/mods/hd_models.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <variant>

#include "base/text.h"
#include "platform/registry.h"
#include "tests/core/mods/mod_fixture.h"

namespace {

constexpr std::string_view kKey = "Software\\Valve\\Half-Life\\Settings";
constexpr std::string_view kOwner = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
constexpr std::string_view kOther = "01BX5ZZKBKACTAV9WEVGEMMVRZ";

struct HdModelsFixture : ModFixture {
  // The base ModFixture is built first, so folder already exists when this initializer runs.
  std::filesystem::path registry = folder.path() / "registry.json";

  std::optional<RegistryData> hdmodels() {
    return query_registry_value(registry, kKey, "hdmodels").data;
  }
  // nullopt means that there is no row, while "" is a row with empty text. The tests below rely on
  // that difference.
  std::optional<std::string> kept() { return *read_setting(db, "hdmodels_before_player_mods"); }
  // `count` files of `owner` that sort before "cstrike/models": more than the page's list shows.
  void seed_many_files(std::string_view owner, int count) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < count; ++i) {
      char name[32];
      // Three padded digits make text order follow number order, and "maps" sorts before "models"
      // because 'a' comes before 'o'.
      std::snprintf(name, sizeof name, "cstrike/maps/m%03d.bsp", i);
      files.push_back({name, "absent"});
    }
    seed_layer(owner, "applied", files);
  }
};

}  // namespace

TEST(HdModels, PlayerModelsAreLookedForInAllOfTheOwnersFiles) {
  HdModelsFixture f;
  f.seed_many_files(kOwner, 400);
  f.seed_layer(kOwner, "applied", {{"Cstrike/Models/Player/x/x.mdl", "absent"}});
  f.seed_layer(kOther, "applied", {{"cstrike/sound/a.wav", "absent"}});
  // This owner does have a player model path, yet the answer for it below is false.
  f.seed_layer("@preset-settings", "applied", {{"cstrike/models/player/p.mdl", "absent"}});
  EXPECT_TRUE(*installs_player_models(f.db, kOwner));
  EXPECT_FALSE(*installs_player_models(f.db, kOther));
  EXPECT_FALSE(*installs_player_models(f.db, "@preset-settings"));
  // Path case is ignored in the match, but the owner must match exactly: the lower-cased id finds
  // nothing.
  EXPECT_FALSE(*installs_player_models(f.db, ascii_lower(kOwner)));
}

TEST(HdModels, TheValueBeforeTheFirstPlayerModelModIsKeptOnce) {
  // Only a dword is kept as decimal text. A text value "1" is recorded as "absent", the same as no
  // value.
  const struct {
    const char* name;
    std::optional<RegistryData> before;
    std::string kept;
  } kCases[] = {
      {"missing", std::nullopt, "absent"},
      {"text", RegistryData(std::string("1")), "absent"},
      {"dword", RegistryData(std::uint32_t{1}), "1"},
      {"largest dword", RegistryData(std::uint32_t{4294967295u}), "4294967295"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HdModelsFixture f;
    if (c.before) {
      ASSERT_EQ(set_registry_value(f.registry, kKey, "hdmodels", *c.before), RegistryStatus::Done);
    }
    remember_hdmodels_setting(f.db, f.registry);
    disable_hd_models(f.registry);
    EXPECT_EQ(f.kept(), c.kept);
    EXPECT_EQ(f.hdmodels(), RegistryData(std::uint32_t{0}));
    // A second player-model mod finds the row and keeps the first value.
    remember_hdmodels_setting(f.db, f.registry);
    EXPECT_EQ(f.kept(), c.kept);
  }
  // The check is for the row's existence, not its content, so an empty kept value is not
  // overwritten either.
  HdModelsFixture empty_row;
  ASSERT_TRUE(write_setting(empty_row.db, "hdmodels_before_player_mods", ""));
  remember_hdmodels_setting(empty_row.db, empty_row.registry);
  EXPECT_EQ(empty_row.kept(), "");
}

TEST(HdModels, TheKeptValueComesBackOnceNoPlayerModelIsLeft) {
  // "absent" removes the value; text that is no number from 0 to 4294967295 gives 0, so
  // "4294967296", one too large, does as well.
  const struct {
    const char* name;
    std::string kept;
    std::optional<RegistryData> after;
  } kCases[] = {
      {"a number", "1", RegistryData(std::uint32_t{1})},
      {"a plus sign", "+7", RegistryData(std::uint32_t{7})},
      {"absent", "absent", std::nullopt},
      {"empty", "", RegistryData(std::uint32_t{0})},
      {"a word", "on", RegistryData(std::uint32_t{0})},
      {"negative", "-1", RegistryData(std::uint32_t{0})},
      {"above 32 bits", "4294967296", RegistryData(std::uint32_t{0})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HdModelsFixture f;
    disable_hd_models(f.registry);
    ASSERT_TRUE(write_setting(f.db, "hdmodels_before_player_mods", c.kept));
    // A layer remains, but a sound file does not hold the restore back.
    f.seed_layer(kOwner, "applied", {{"cstrike/sound/a.wav", "absent"}});
    restore_hdmodels_after_mods(f.db, f.registry);
    EXPECT_EQ(f.hdmodels(), c.after);
    // The row is used up, so a later player model mod can record a fresh value.
    EXPECT_EQ(f.kept(), std::nullopt);
  }

  // A player model still installed, however spelled and however late in path order, keeps
  // HD models off and the row in place.
  HdModelsFixture f;
  disable_hd_models(f.registry);
  ASSERT_TRUE(write_setting(f.db, "hdmodels_before_player_mods", "1"));
  f.seed_many_files(kOther, 400);
  // A backslash sorts after '/', so this path comes behind all 400 seeded ones.
  f.seed_layer(kOwner, "applied", {{"cstrike\\MODELS\\Player\\x\\x.mdl", "absent"}});
  restore_hdmodels_after_mods(f.db, f.registry);
  EXPECT_EQ(f.hdmodels(), RegistryData(std::uint32_t{0}));
  EXPECT_EQ(f.kept(), "1");

  // Without a kept value nothing is written.
  HdModelsFixture none;
  restore_hdmodels_after_mods(none.db, none.registry);
  EXPECT_EQ(none.hdmodels(), std::nullopt);
}
