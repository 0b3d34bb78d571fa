/*
 * Checks the list of mod files that list_mod_files builds from the layer rows: one entry per pair
 * of owner and path, sorted by path and cut off after 400. The layers are seeded out of order,
 * with a duplicate and a preset-settings owner, so sorting, merging and leaving out all show in
 * the result.
 */
#include "core/mods/mod_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "tests/core/mods/mod_fixture.h"

namespace {

constexpr std::string_view kFirst = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
constexpr std::string_view kSecond = "01BX5ZZKBKACTAV9WEVGEMMVRZ";

}  // namespace

TEST(ModFiles, ListsOwnersAndPathsInPathOrderWithoutThePresetSettings) {
  ModFixture f;
  f.seed_layer(kSecond, "applied", {{"cstrike/sound/b.wav", "absent"}});
  f.seed_layer(kFirst, "applied", {{"cstrike/sound/b.wav", "absent"}, {"cstrike/a.txt", "absent"}});
  // A second layer set of the same owner over the same path is listed once.
  f.seed_layer(kFirst, "applied", {{"cstrike/a.txt", "absent"}});
  f.seed_layer("@preset-settings", "applied", {{"cstrike/config.cfg", "absent"}});
  f.seed_layer("summer-pack", "applied", {{"cstrike/z.txt", "absent"}});
  const auto files = list_mod_files(f.db);
  ASSERT_TRUE(files) << files.error().message;
  // Six layer rows were seeded; the repeated pair and the preset-settings row drop out, which
  // leaves four.
  ASSERT_EQ(files->size(), 4u);
  // Two owners on one path are two entries; their order between themselves is the query's.
  std::set<std::string> shared_path_owners = {(*files)[1].owner, (*files)[2].owner};
  EXPECT_EQ(shared_path_owners, (std::set<std::string>{std::string(kFirst), std::string(kSecond)}));
  std::vector<std::string> paths;
  for (const ModFile& file : *files) paths.push_back(file.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"cstrike/a.txt", "cstrike/sound/b.wav",
                                             "cstrike/sound/b.wav", "cstrike/z.txt"}));
  // ordered_json keeps insertion order, so the text also fixes owner before path.
  EXPECT_EQ(nlohmann::ordered_json((*files)[0]).dump(),
            R"({"owner":"01ARZ3NDEKTSV4RRFFQ69G5FAV","path":"cstrike/a.txt"})");
}

TEST(ModFiles, AtMostTheFirst400PairsInPathOrder) {
  ModFixture f;
  std::vector<std::pair<std::string, std::string>> files;
  // Counts down, so rows go in against path order. There are 401 of them, m400 to m000, and the
  // limit must drop the last by path, m400, not the last inserted, m000.
  for (int i = 400; i >= 0; --i) {
    char name[32];
    std::snprintf(name, sizeof name, "cstrike/maps/m%03d.bsp", i);
    files.push_back({name, "absent"});
  }
  f.seed_layer(kFirst, "applied", files);
  const auto listed = list_mod_files(f.db);
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 400u);
  EXPECT_EQ(listed->front().path, "cstrike/maps/m000.bsp");
  EXPECT_EQ(listed->back().path, "cstrike/maps/m399.bsp");
}
