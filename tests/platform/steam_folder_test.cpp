/*
 * Checks the order in which find_steam_folder looks for Steam: the SteamPath registry value first,
 * then .steam/steam and .local/share/Steam under the home folder. Each case builds its own folders
 * and registry file, so the candidates that exist are known exactly. A candidate that is not an
 * existing folder at an absolute path is passed over, and std::nullopt is the answer when none is
 * left.
 */
#include "platform/steam_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/registry.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

TEST(SteamFolder, RegistryValueFirstThenTheHomeFolders) {
  enum class Home { None, DotSteam, LocalShare, Both, DotSteamAFile };
  // "custom" exists in the test's folder in each case, yet the relative value "custom" finds
  // nothing.
  const struct {
    const char* name;
    std::optional<std::string> steam_path;  // "@" stands for the test's folder
    Home home;
    std::string expected;  // relative to the test's folder; empty: none
  } kCases[] = {
      {"registry value naming a folder", "  @/custom  ", Home::Both, "custom"},
      {"registry value naming nothing", "@/missing", Home::LocalShare, "home/.local/share/Steam"},
      {"a Windows path", "c:/program files (x86)/steam", Home::DotSteam, "home/.steam/steam"},
      {"a relative path", "custom", Home::None, ""},
      {"no value, both home folders", std::nullopt, Home::Both, "home/.steam/steam"},
      {"a file where ~/.steam/steam would be", std::nullopt, Home::DotSteamAFile,
       "home/.local/share/Steam"},
      {"nothing at all", std::nullopt, Home::None, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path registry = folder.path() / "registry.json";
    const fs::path home = folder.path() / "home";
    fs::create_directories(folder.path() / "custom");
    if (c.steam_path) {
      std::string value = *c.steam_path;
      // The temporary folder's path is known only at run time. "  @/custom  " becomes that path
      // with "/custom" and keeps its outer blanks, which the search has to drop.
      if (const auto at = value.find('@'); at != std::string::npos) {
        value.replace(at, 1, folder.path().string());
      }
      ASSERT_EQ(set_registry_value(registry, "Software\\Valve\\Steam", "SteamPath", value),
                RegistryStatus::Done);
    }
    if (c.home == Home::DotSteam || c.home == Home::Both) {
      fs::create_directories(home / ".steam/steam");
    }
    if (c.home == Home::LocalShare || c.home == Home::Both || c.home == Home::DotSteamAFile) {
      fs::create_directories(home / ".local/share/Steam");
    }
    // An existing path is not enough: a plain file here must send the search on to
    // .local/share/Steam.
    if (c.home == Home::DotSteamAFile) write_file(home / ".steam/steam", "");
    const auto found = find_steam_folder(registry, home);
    if (c.expected.empty()) {
      EXPECT_EQ(found, std::nullopt);
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(*found, folder.path() / c.expected);
    }
  }
}

TEST(SteamFolder, TheUsualLinkOfALinuxSteamIsFollowedAndAHomeMustBeAbsolute) {
  TempFolder folder;
  const fs::path home = folder.path() / "home";
  fs::create_directories(home / ".local/share/Steam");
  fs::create_directories(home / ".steam");
  fs::create_directory_symlink(home / ".local/share/Steam", home / ".steam/steam");
  // The answer is the path of the link, not of the folder it leads to.
  EXPECT_EQ(find_steam_folder(folder.path() / "registry.json", home), home / ".steam/steam");
  EXPECT_EQ(find_steam_folder(folder.path() / "registry.json", "home"), std::nullopt);
  // Empty paths are an ordinary "not found" and raise no error.
  EXPECT_EQ(find_steam_folder(fs::path(), fs::path()), std::nullopt);
}
