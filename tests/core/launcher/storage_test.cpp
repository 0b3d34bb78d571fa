/*
 * Tests how the launcher counts, measures and frees disk space, using real files in temporary
 * folders. The first tests call the walks count_folder and clear_folder directly; the later ones
 * call the commands on a data folder from make_state and, where it is needed, a game folder. They
 * write files of chosen sizes, run a call, then compare the totals and look at the disk for what
 * stayed. Two rules run through them: emptied folders remain, and a link must not lead a walk to
 * files outside. Refusals are checked by their exact message.
 */
#include "core/launcher/storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/store/app_state.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// The content is exactly size bytes long, so the totals expected below are plain sums of these
// arguments. Parent folders are made first because ofstream does not create them.
void write_file_of_size(const fs::path& path, std::size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// The folder is declared before the state, so the state, which holds the database, is destroyed
// before the folder it lives in is removed.
struct Launcher {
  TempFolder folder;
  std::unique_ptr<AppState> state;

  Launcher() {
    state = make_state(folder.path() / "data");
  }

  // ASSERT_TRUE returns from this helper alone, so after a failed statement the calling test runs
  // on, already marked as failed.
  void run_sql(const char* sql) { ASSERT_TRUE(execute_sql(state->db, sql)) << sql; }
};

// A folder tree with files of known sizes and two links that lead out of it.
struct LinkedTree {
  fs::path root;
  fs::path outside;

  // Inside root lie 3 + 5 + 7 = 15 bytes in three files. Following one link would add the 100
  // bytes of kept.txt and following both would give 215, so the total shows whether a link was
  // followed.
  explicit LinkedTree(const fs::path& base) : root(base / "root"), outside(base / "outside") {
    write_file_of_size(root / "a.txt", 3);
    write_file_of_size(root / "x" / "b.txt", 5);
    write_file_of_size(root / "x" / "y" / "z" / "c.txt", 7);
    write_file_of_size(outside / "kept.txt", 100);
    // The links come after the files because creating a link does not create its parent folder,
    // and root / x exists only once b.txt is written.
    fs::create_directory_symlink(outside, root / "x" / "linked-folder");
    fs::create_symlink(outside / "kept.txt", root / "linked-file");
  }
};

}  // namespace

TEST(FolderWalks, CountAndClearEverythingBelowButNothingBehindALink) {
  TempFolder folder;
  const LinkedTree tree(folder.path());

  auto count = count_folder(tree.root);
  ASSERT_TRUE(count) << count.error().message;
  EXPECT_EQ(count->bytes, 15u);
  EXPECT_EQ(count->files, 3u);

  // The empty list puts no limit on extensions. The result counts removed files, so 3 leaves out
  // both links and the folders, which stay in place.
  auto cleared = clear_folder(folder.path(), tree.root, {});
  ASSERT_TRUE(cleared) << cleared.error().message;
  EXPECT_EQ(*cleared, 3u);
  EXPECT_FALSE(fs::exists(tree.root / "a.txt"));
  EXPECT_FALSE(fs::exists(tree.root / "x" / "y" / "z" / "c.txt"));
  EXPECT_TRUE(fs::is_directory(tree.root / "x" / "y" / "z"));
  EXPECT_TRUE(fs::is_symlink(tree.root / "x" / "linked-folder"));
  EXPECT_TRUE(fs::is_symlink(tree.root / "linked-file"));
  EXPECT_TRUE(fs::exists(tree.outside / "kept.txt"));
}

TEST(FolderWalks, AMissingFolderIsEmptyAndALinkedRootIsNotCleared) {
  TempFolder folder;
  const LinkedTree tree(folder.path());
  const fs::path linked_root = folder.path() / "linked-root";
  fs::create_directory_symlink(tree.outside, linked_root);

  // For both walks a folder that does not exist is a success with 0 files, not an error.
  auto missing = count_folder(folder.path() / "missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->files, 0u);
  auto cleared_missing = clear_folder(folder.path(), folder.path() / "missing", {});
  ASSERT_TRUE(cleared_missing);
  EXPECT_EQ(*cleared_missing, 0u);

  // The link's target also lies inside folder.path(), so the 0 comes from the root itself being a
  // link, not from where it leads.
  auto cleared = clear_folder(folder.path(), linked_root, {});
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, 0u);
  EXPECT_TRUE(fs::exists(tree.outside / "kept.txt"));
}

TEST(FolderWalks, ClearingMatchesTheExtensionAfterTheLastDot) {
  TempFolder folder;
  // Case does not matter and the last dot decides, so shot.bmp.txt counts as txt. As in
  // std::filesystem, .bmp is a name without an extension, while ..bmp has the stem "." and the
  // extension bmp. The last name starts with two bytes that are not valid UTF-8 and is kept
  // although it ends in .bmp.
  const struct {
    const char* name;
    bool removed;
  } kFiles[] = {
      {"shot.BMP", true},      {"shot.png", true},   {"shot.bmp.txt", false},
      {".bmp", false},         {"..bmp", true},      {"bmp", false},
      {"shot.", false},        {"shot.bmpx", false}, {"\xff\xfe.bmp", false},
  };
  for (const auto& file : kFiles) write_file_of_size(folder.path() / "sub" / file.name, 1);

  // Extensions are given in lower case and without the dot. The 3 removed files are shot.BMP,
  // shot.png and ..bmp, found one level down in sub.
  auto cleared = clear_folder(folder.path(), folder.path(), {"bmp", "png"});
  ASSERT_TRUE(cleared) << cleared.error().message;
  EXPECT_EQ(*cleared, 3u);
  for (const auto& file : kFiles) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(fs::exists(folder.path() / "sub" / file.name), !file.removed);
  }
}

// A file whose path is longer than the system takes cannot be reached by its name, by any user,
// root included, while its folder can still be listed.
TEST(FolderWalks, StopAtAFileThatCannotBeReached) {
  TempFolder folder;
  const fs::path root = folder.path() / "root";
  write_file_of_size(root / "first.txt", 1);
  // Each name alone is one the file system accepts, with 255 bytes being the usual limit; only the
  // joined path becomes too long.
  const std::string component(200, 'd');
  const std::string unreachable_name(255, 'f');
  fs::path deep = root;
  int descriptor = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(descriptor, 0);
  // PATH_MAX counts the terminating null, so the loop ends once the file's full path has at least
  // PATH_MAX bytes. A turn adds 201 bytes. With the Linux value 4096, the last turn starts at 3839
  // bytes or fewer and ends at 4040 or fewer, so deep itself can still be opened by path while the
  // file in it, 256 bytes further, cannot.
  while (deep.native().size() + 1 + unreachable_name.size() < PATH_MAX) {
    ASSERT_EQ(::mkdirat(descriptor, component.c_str(), 0755), 0);
    // Working relative to the parent's descriptor keeps each call's path short. The child is
    // opened before the parent is closed, and one descriptor is carried from turn to turn.
    const int child = ::openat(descriptor, component.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(descriptor);
    ASSERT_GE(child, 0);
    descriptor = child;
    deep /= component;
  }
  const int file = ::openat(descriptor, unreachable_name.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ::close(file);

  auto count = count_folder(root);
  auto cleared = clear_folder(folder.path(), root, {});
  // The check goes through the descriptor, since fs::exists would need the path that is too long.
  // It has to come before the unlink below.
  const bool still_there = ::faccessat(descriptor, unreachable_name.c_str(), F_OK, 0) == 0;
  // TempFolder removes by path, which cannot reach the file either.
  ::unlinkat(descriptor, unreachable_name.c_str(), 0);
  ::close(descriptor);

  // The assertions wait until the file is unlinked and the descriptor closed, because a failing
  // ASSERT leaves the test at once and would skip that cleanup.
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message, "Не удалось прочитать папку");
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().message, "Не удалось очистить папку");
  EXPECT_FALSE(fs::exists(root / "first.txt"));  // removed before the walk stopped
  EXPECT_TRUE(still_there);
  EXPECT_TRUE(fs::is_directory(deep));
}

TEST(MeasureStorage, ABlankPathMeasuresOnlyTheLaunchersFolders) {
  Launcher launcher;
  // The downloads total is 10 + 2 = 12, so a file lying directly in the folder counts as well as
  // one in a subfolder.
  write_file_of_size(launcher.state->downloads_dir / "mods" / "a.zip", 10);
  write_file_of_size(launcher.state->downloads_dir / "b.json", 2);
  write_file_of_size(launcher.state->backup_dir / "objects" / "ab" / "c", 7);
  // Four layer rows are stored, with path x appearing under two owners and z under a pending
  // transaction. The report gives 3 installed files, so it is not a plain count of rows.
  launcher.run_sql(
      "INSERT INTO mod_transactions (id, owner, state, created_at) VALUES"
      " (1, 'a', 'applied', '0'), (2, 'b', 'pending', '0'),"
      " (3, '@preset-settings', 'applied', '0');"
      "INSERT INTO mod_layers (transaction_id, path, owner, blob_sha256) VALUES"
      " (1, 'x', 'a', 's'), (1, 'y', 'a', 's'), (2, 'z', 'b', 's'),"
      " (3, 'x', '@preset-settings', 's');");

  auto usage = measure_storage_command(*launcher.state, " \t ");
  ASSERT_TRUE(usage) << usage.error().message;
  // ordered_json keeps the order of insertion, so comparing the dumped text fixes the names and
  // the order of the fields as well as their values. Without a game, its figures are 0 and the
  // list is empty rather than absent.
  EXPECT_EQ(nlohmann::ordered_json(*usage).dump(),
            R"({"downloads":12,"screenshots":0,"backup":7,"installedFiles":3,"cacheBytes":0,)"
            R"("cacheFolders":[],"demoBytes":0,"demoFiles":0,"shotFiles":0})");
}

TEST(MeasureStorage, CacheFoldersAreTheOtherFoldersOfTheGamesDownloads) {
  Launcher launcher;
  const fs::path game = make_game_folder(launcher.folder.path() / "game", "x");
  const fs::path downloads = game / "cstrike_downloads";
  write_file_of_size(downloads / "maps" / "de_a.bsp", 30);
  write_file_of_size(downloads / "sound" / "a.wav", 10);
  write_file_of_size(downloads / "models" / "sub" / "a.mdl", 10);
  // DEMOS and Screenshots are recognised whatever their case. They go to demoBytes (4 + 5 = 9) and
  // screenshots (6) and are left out of the cache list.
  write_file_of_size(downloads / "DEMOS" / "one.dem", 4);
  write_file_of_size(downloads / "DEMOS" / "two.dem", 5);
  write_file_of_size(downloads / "Screenshots" / "a.bmp", 6);
  // A hidden folder, a plain file and a linked folder are not cache folders. Each holds 50 bytes,
  // as much as the whole expected cache, so counting one by mistake would at least double
  // cacheBytes.
  write_file_of_size(downloads / ".hidden" / "a", 50);
  write_file_of_size(downloads / "plain-file", 50);
  write_file_of_size(launcher.folder.path() / "elsewhere" / "a", 50);
  fs::create_directory_symlink(launcher.folder.path() / "elsewhere", downloads / "linked");
  // Equal sizes keep the order in which the folder lists them.
  std::vector<std::string> equal_sized;
  // The order of a directory listing is unspecified, so the expected order of the two 10-byte
  // folders is read from the disk instead of being written into the test.
  for (const auto& entry : fs::directory_iterator(downloads)) {
    const std::string name = entry.path().filename().string();
    if (name == "sound" || name == "models") equal_sized.push_back(name);
  }

  auto usage = measure_storage_command(*launcher.state, game.string());
  ASSERT_TRUE(usage) << usage.error().message;
  // cacheBytes is 30 + 10 + 10 = 50. The largest folder, maps, comes first, and models counts its
  // file although it lies in a subfolder.
  EXPECT_EQ(nlohmann::ordered_json(*usage).dump(),
            R"({"downloads":0,"screenshots":6,"backup":0,"installedFiles":0,"cacheBytes":50,)"
            R"("cacheFolders":[{"name":"maps","bytes":30,"files":1},)"
            R"({"name":")" + equal_sized[0] + R"(","bytes":10,"files":1},)"
            R"({"name":")" + equal_sized[1] + R"(","bytes":10,"files":1}],)"
            R"("demoBytes":9,"demoFiles":2,"shotFiles":1})");
}

TEST(MeasureStorage, CountsUpTo20000FilesInAFolder) {
  Launcher launcher;
  const fs::path game = make_game_folder(launcher.folder.path() / "game", "x");
  const fs::path maps = game / "cstrike_downloads" / "maps";
  fs::create_directories(maps / "sub");
  for (int i = 0; i < 20000; ++i) {
    // Even numbers go to maps itself and odd ones to sub, 10000 each, so the limit is shown to
    // apply to the whole tree below a cache folder and not to one directory.
    std::ofstream(maps / (i % 2 ? "sub" : ".") / std::to_string(i)) << "";
  }

  auto usage = measure_storage_command(*launcher.state, game.string());
  ASSERT_TRUE(usage) << usage.error().message;
  ASSERT_EQ(usage->cache_folders.size(), 1u);
  EXPECT_EQ(usage->cache_folders[0].files, 20000u);

  // File 20001 makes the whole measurement fail; no partial count is returned.
  std::ofstream(maps / "one-more") << "";
  auto too_many = measure_storage_command(*launcher.state, game.string());
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message, "Слишком много файлов для подсчёта");
}

TEST(ClearCacheFolder, ClearsOneNamedFolderOfTheGamesDownloads) {
  TempFolder folder;
  const auto state = make_state(folder.path() / "data");
  const fs::path game = make_game_folder(folder.path() / "game", "x");
  const fs::path downloads = game / "cstrike_downloads";
  write_file_of_size(folder.path() / "elsewhere" / "kept", 1);
  fs::create_directories(downloads);
  fs::create_directory_symlink(folder.path() / "elsewhere", downloads / "linked");
  // Blanks around the name are trimmed, and inside it letters, digits, blanks, - and _ are
  // accepted. Dots and both slashes are refused, which keeps a request from naming a parent or a
  // nested folder. A removed value of 0 is a success that found nothing to delete, unlike nullopt,
  // where the command returns an error.
  const struct {
    const char* name;
    std::string requested;
    std::optional<std::uint64_t> removed;  // nothing: refused
  } kCases[] = {
      {"between blanks", " maps ", 2},
      {"letters, digits, blank, - and _", "My maps-2_x", 1},
      {"demos passes the rule", "demos", 1},
      {"a linked folder is not cleared", "linked", 0},
      {"dot", "ma.ps", std::nullopt},
      {"slash", "maps/sub", std::nullopt},
      {"backslash", "maps\\sub", std::nullopt},
      {"parent", "..", std::nullopt},
      {"49 letters", std::string(49, 'm'), std::nullopt},
      {"blank", "   ", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The files are written again for each case because earlier cases delete some of them. The "
    // maps " case then always finds two, a.bsp and sub/b.wad.
    write_file_of_size(downloads / "maps" / "a.bsp", 1);
    write_file_of_size(downloads / "maps" / "sub" / "b.wad", 1);
    write_file_of_size(downloads / "My maps-2_x" / "c", 1);
    write_file_of_size(downloads / "demos" / "d.dem", 1);

    auto removed = clear_cache_folder_command(*state, game.string(), c.requested);
    if (!c.removed) {
      ASSERT_FALSE(removed);
      EXPECT_EQ(removed.error().message, "Некорректная папка кэша");
      // This is the file that maps/sub or maps\sub would have reached had the name been accepted.
      EXPECT_TRUE(fs::exists(downloads / "maps" / "sub" / "b.wad"));
      continue;
    }
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(*removed, *c.removed);
  }
  EXPECT_TRUE(fs::exists(folder.path() / "elsewhere" / "kept"));
  EXPECT_TRUE(fs::is_directory(downloads / "maps" / "sub"));
}

TEST(WipeScreenshots, RemovesTheGamesPicturesAndNothingElse) {
  TempFolder folder;
  const fs::path game = make_game_folder(folder.path() / "game", "x");
  const fs::path cstrike = game / "cstrike";
  // Three places have three rules. Directly in cstrike only .bmp files go, and its other
  // subfolders are left alone; in cstrike/screenshots pictures go at any depth but other files
  // stay; in cstrike_downloads/screenshots everything goes, whatever its extension.
  const struct {
    fs::path file;
    bool removed;
  } kFiles[] = {
      {cstrike / "de_dust0000.BMP", true},
      {cstrike / "de_dust0001.png", false},
      {cstrike / "maps" / "deep.bmp", false},
      {cstrike / "screenshots" / "a.png", true},
      {cstrike / "screenshots" / "sub" / "b.JPEG", true},
      {cstrike / "screenshots" / "c.tga", true},
      {cstrike / "screenshots" / "d.jpg", true},
      {cstrike / "screenshots" / "notes.txt", false},
      {cstrike / "screenshots" / ".bmp", false},
      {game / "cstrike_downloads" / "screenshots" / "any.txt", true},
      {game / "cstrike_downloads" / "screenshots" / "sub" / "x", true},
      {game / "cstrike_downloads" / "maps" / "a.bmp", false},
  };
  for (const auto& file : kFiles) write_file_of_size(file.file, 1);
  // A folder whose name ends in .bmp matches the pattern for cstrike but is not a file, so it has
  // to stay.
  fs::create_directory(cstrike / "folder.bmp");

  const auto state = make_state(folder.path() / "data");
  auto removed = wipe_screenshots_command(*state, game.string());
  ASSERT_TRUE(removed) << removed.error().message;
  // One from cstrike, four from cstrike/screenshots and two from cstrike_downloads/screenshots.
  EXPECT_EQ(*removed, 7u);
  for (const auto& file : kFiles) {
    SCOPED_TRACE(file.file.string());
    EXPECT_EQ(fs::exists(file.file), !file.removed);
  }
  EXPECT_TRUE(fs::is_directory(cstrike / "folder.bmp"));
  EXPECT_TRUE(fs::is_directory(cstrike / "screenshots" / "sub"));
  EXPECT_TRUE(fs::is_directory(game / "cstrike_downloads" / "screenshots" / "sub"));
}

TEST(WipeDownloads, ClearsModsPresetsAndUpdatesOnly) {
  Launcher launcher;
  const fs::path downloads = launcher.state->downloads_dir;
  write_file_of_size(downloads / "mods" / "a.zip", 1);
  write_file_of_size(downloads / "presets" / "p" / "b.json", 1);
  write_file_of_size(downloads / "updates" / "c.zip", 1);
  // These two stay although measuring counts everything under downloads, so the measured size need
  // not drop to 0 after a wipe.
  write_file_of_size(downloads / "other" / "d", 1);
  write_file_of_size(downloads / "e", 1);

  auto removed = wipe_downloads_command(*launcher.state);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(*removed, 3u);
  EXPECT_TRUE(fs::exists(downloads / "other" / "d"));
  EXPECT_TRUE(fs::exists(downloads / "e"));
  EXPECT_TRUE(fs::is_directory(downloads / "presets" / "p"));
}

// Each folder the commands clear, reached through a link on the way: one that leads out of the
// game or data folder leads to another's files, which stay; one that stays inside is cleared.
TEST(FreeingStorage, DeletesNothingThroughALinkOutOfTheGameOrDataFolder) {
  using Clear = std::function<Result<std::uint64_t>(const fs::path& game, const AppState& state)>;
  const Clear wipe_screenshots = [](const fs::path& game, const AppState& state) {
    return wipe_screenshots_command(state, game.string());
  };
  const Clear clear_maps = [](const fs::path& game, const AppState& state) {
    return clear_cache_folder_command(state, game.string(), "maps");
  };
  const Clear wipe_downloads = [](const fs::path&, const AppState& state) {
    return wipe_downloads_command(state);
  };
  const struct {
    const char* name;
    const char* link;     // below the test's folder
    const char* leads_to;  // below the test's folder
    Clear clear;
    std::uint64_t removed;
  } kCases[] = {
      {"cstrike, screenshots", "game/cstrike", "outside", wipe_screenshots, 0},
      {"cstrike_downloads, screenshots", "game/cstrike_downloads", "outside", wipe_screenshots, 0},
      {"cstrike_downloads, a cache folder", "game/cstrike_downloads", "outside", clear_maps, 0},
      {"the data folder's downloads", "data/downloads", "outside", wipe_downloads, 0},
      {"cstrike_downloads, to a folder in the game", "game/cstrike_downloads", "game/kept",
       clear_maps, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh launcher and game folder, because the case replaces one of their
    // folders with a link.
    Launcher launcher;
    const fs::path base = launcher.folder.path();
    const fs::path game = make_game_folder(base / "game", "x");
    // What each command would remove, were the folder its own.
    for (const char* file : {"config.cfg", "shot.bmp", "screenshots/a.png", "maps/a.bsp",
                             "mods/a.zip", "presets/b.json", "updates/c.zip"}) {
      write_file_of_size(base / c.leads_to / file, 1);
    }
    // A link cannot be created where something already exists, so the real folder goes first. In
    // the last case the target game/kept lies beside the replaced folder and survives this.
    fs::remove_all(base / c.link);
    fs::create_directory_symlink(base / c.leads_to, base / c.link);
    const auto before = snapshot_tree(base / c.leads_to);

    // The game path is resolved first, so links above the temporary folder play no part and the
    // case's own link is the one under test.
    const auto removed = c.clear(fs::canonical(game), *launcher.state);
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(*removed, c.removed);
    // The case that stays inside the game deletes maps/a.bsp, so its tree is expected to change
    // and only the count is compared.
    if (c.removed == 0) { EXPECT_EQ(snapshot_tree(base / c.leads_to), before); }
  }
}
