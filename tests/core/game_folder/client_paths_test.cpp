/*
 * Checks how a name from a client archive becomes a path in the game folder. The text is first
 * normalized to a relative name with forward slashes or refused; then it is resolved part by part
 * against what is on disk, matching letters of any case and refusing links. Folder listings can be
 * shared between calls, so they have to follow the folders made by the resolver and be told about
 * files removed by others. The last test covers the classifiers for forbidden extensions and for
 * files that count as preserved.
 */
#include "core/game_folder/client_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Parent folders come first because an ofstream does not create them. The stream is a temporary,
// so the file is written and closed when the statement ends.
void make_file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

}  // namespace

// The limit counts bytes, not letters: 238 'a' plus a two-byte Cyrillic letter is 240 and passes,
// 239 plus the same letter is 241 and is refused. Device names are judged by the part before the
// dot, without trailing blanks and in any letter case, so "Con .txt" is refused, while "com0" and
// "console" only look similar and pass.
TEST(NormalizeClientEntryPath, KeepsSafeRelativeNamesOnly) {
  const std::string bad = "Некорректный путь в ZIP клиента";
  const struct {
    const char* name;
    std::string text;
    std::string normalized;  // empty: refused
  } kCases[] = {
      {"backslashes", "cstrike\\maps\\de_dust2.bsp", "cstrike/maps/de_dust2.bsp"},
      {"case kept", "CStrike/Config.CFG", "CStrike/Config.CFG"},
      {"cyrillic", "cstrike/\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0.bsp",
       "cstrike/\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0.bsp"},
      {"240 bytes", std::string(240, 'a'), std::string(240, 'a')},
      {"240 bytes with a cyrillic letter", std::string(238, 'a') + "\xD0\x96",
       std::string(238, 'a') + "\xD0\x96"},
      {"hidden file", ".hidden", ".hidden"},
      {"com0 and lpt0", "com0/lpt0.txt", "com0/lpt0.txt"},
      {"device-like stems", "console/auxiliary/nul_/con_x.txt", "console/auxiliary/nul_/con_x.txt"},
      {"241 bytes", std::string(241, 'a'), ""},
      {"241 bytes with a cyrillic letter", std::string(239, 'a') + "\xD0\x96", ""},
      {"empty", "", ""},
      {"absolute", "/cstrike.exe", ""},
      {"trailing slash", "cstrike/", ""},
      {"doubled slash", "a//b", ""},
      {"dot", "./a", ""},
      {"climbs", "../x", ""},
      {"climbs inside", "a/../../b", ""},
      {"climbs by backslash", "a\\..\\..\\b", ""},
      {"drive letter", "C:/x", ""},
      {"drive-relative", "C:x", ""},
      {"blank at the end", "a /b", ""},
      {"dot at the end", "a./b", ""},
      {"tab", "a\tb", ""},
      {"C1 control", "a\xC2\x85" "b", ""},
      {"not UTF-8", "a\xFF", ""},
      {"question mark", "a?b", ""},
      {"pipe", "a|b", ""},
      {"CON", "CON", ""},
      {"con.txt", "x/con.txt", ""},
      {"blank before the dot", "Con .txt", ""},
      {"com1.dll", "com1.dll", ""},
      {"superscript three", "lpt\xC2\xB3", ""},
      {"conin$", "conin$.log", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto path = normalize_client_entry_path(c.text);
    // An empty string can mark refusal because the empty name is itself among the refused ones.
    if (c.normalized.empty()) {
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error().message, bad);
    } else {
      ASSERT_TRUE(path) << path.error().message;
      EXPECT_EQ(*path, c.normalized);
    }
  }
}

TEST(ResolveClientPath, WalksTheGameFolderWithoutFollowingLinks) {
  TempFolder folder;
  const fs::path root = folder.path() / "game";
  const fs::path outside = folder.path() / "outside";
  // The folder on disk has a capital C while the cases ask for "cstrike", so the expected paths
  // show that the spelling on disk wins over the requested one.
  make_file(root / "Cstrike" / "maps" / "de_dust2.bsp");
  make_file(root / "cstrike.exe");
  make_file(outside / "x.cfg");
  // These two names differ only by case, so the test needs a case-sensitive file system. Asking
  // for "CFG" then fits both entries equally and is refused instead of one being picked.
  make_file(root / "twins" / "Cfg");
  make_file(root / "twins" / "cfg");
  // Links are refused wherever they stand in the path, even when the file asked for below them
  // does not exist.
  fs::create_directory_symlink(outside, root / "linked");
  fs::create_symlink(outside / "x.cfg", root / "file_link.cfg");

  const std::string link = "Ссылка или неподдерживаемый путь в папке клиента";
  const struct {
    const char* name;
    std::string text;
    fs::path resolved;  // empty: refused with `error`
    std::string error;
  } kCases[] = {
      {"existing file in another case", "cstrike/MAPS/de_dust2.bsp",
       root / "Cstrike" / "maps" / "de_dust2.bsp", ""},
      {"missing file", "cstrike/maps/new.bsp", root / "Cstrike" / "maps" / "new.bsp", ""},
      {"missing folders", "newdir/sub/file", root / "newdir" / "sub" / "file", ""},
      {"linked folder, missing file", "linked/none.cfg", {}, link},
      {"linked folder in another case", "LINKED/x.cfg", {}, link},
      {"linked file", "file_link.cfg", {}, link},
      {"folder at the end", "cstrike/maps", {}, link},
      {"file on the way", "cstrike.exe/x", {}, link},
      {"two entries differing by case", "twins/CFG", {}, link},
      {"climbs", "a/../../b", {}, "Некорректный путь в ZIP клиента"},
      {"absolute", "/etc/passwd", {}, "Некорректный путь в ZIP клиента"},
  };
  // Each path alone, then all of them through one set of listings, in which every folder above
  // was listed by an earlier case.
  FolderListings shared;
  // The null pointer selects the overload without listings. In the second pass the cases share one
  // object, so an answer that depended on a fresh listing would show up here.
  for (FolderListings* listings : {static_cast<FolderListings*>(nullptr), &shared}) {
    SCOPED_TRACE(listings ? "shared listings" : "alone");
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      const auto path = listings ? resolve_client_path(*listings, root, c.text, CreateFolders::No)
                                 : resolve_client_path(root, c.text, CreateFolders::No);
      if (c.resolved.empty()) {
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error().message, c.error);
      } else {
        ASSERT_TRUE(path) << path.error().message;
        EXPECT_EQ(*path, c.resolved);
      }
    }
  }
  // Both passes resolved "newdir/sub/file" successfully, so a path can be returned for folders
  // that do not exist.
  EXPECT_FALSE(fs::exists(root / "newdir")) << "nothing is created without CreateFolders::Yes";
}

TEST(ResolveClientPath, SharedListingsSeeTheFoldersTheyMade) {
  TempFolder folder;
  const fs::path root = folder.path();
  make_file(root / "cstrike.exe");
  FolderListings listings;
  // Lists the root while NewDir is still missing. The listings now hold that state, and the next
  // call has to bring them up to date when it makes the folders.
  ASSERT_TRUE(resolve_client_path(listings, root, "NewDir/a", CreateFolders::No));
  ASSERT_TRUE(resolve_client_path(listings, root, "NewDir/sub/b", CreateFolders::Yes));
  // Spelled in other letters, the new folder is found as it was made.
  const auto again = resolve_client_path(listings, root, "newdir/SUB/c", CreateFolders::No);
  // A stale listing would miss NewDir and give back "newdir/SUB/c" as requested.
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, root / "NewDir" / "sub" / "c");
}

TEST(ResolveClientPath, AForgottenEntryIsNoLongerFound) {
  TempFolder folder;
  const fs::path root = folder.path();
  make_file(root / "cstrike" / "Hit.wav");
  make_file(root / "cstrike" / "miss.wav");
  FolderListings listings;
  const auto hit = resolve_client_path(listings, root, "cstrike/hit.wav", CreateFolders::No);
  ASSERT_TRUE(hit) << hit.error().message;
  ASSERT_EQ(*hit, root / "cstrike" / "Hit.wav");
  fs::remove(*hit);
  // The file was removed behind the listings' back. Without this call they would still hold
  // "Hit.wav" and the next resolve would return that old spelling.
  forget_listed_entry(listings, *hit);
  const auto again = resolve_client_path(listings, root, "cstrike/hit.wav", CreateFolders::No);
  ASSERT_TRUE(again) << again.error().message;
  // With no entry left to match, the requested spelling is used: "hit.wav", not "Hit.wav".
  EXPECT_EQ(*again, root / "cstrike" / "hit.wav");
  // Only the one entry is forgotten; its neighbour in the same folder is still matched to the name
  // on disk.
  const auto other = resolve_client_path(listings, root, "cstrike/MISS.wav", CreateFolders::No);
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_EQ(*other, root / "cstrike" / "miss.wav");
}

TEST(ResolveClientPath, CreatesTheMissingFoldersButNotTheFile) {
  TempFolder folder;
  const fs::path root = folder.path();
  // Backslashes are accepted here too, since the text is normalized before it is resolved.
  const auto path = resolve_client_path(root, "newdir\\sub\\file", CreateFolders::Yes);
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, root / "newdir" / "sub" / "file");
  EXPECT_TRUE(fs::is_directory(root / "newdir" / "sub"));
  EXPECT_FALSE(fs::exists(root / "newdir" / "sub" / "file"));

  // A plain file stands where a folder is needed. It is neither replaced nor passed over, even
  // though creating folders is allowed.
  make_file(root / "blocker");
  const auto blocked = resolve_client_path(root, "blocker/sub/file", CreateFolders::Yes);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "Ссылка или неподдерживаемый путь в папке клиента");
}

TEST(ClientPathClassifiers, ForbiddenTypesAndPreservedFiles) {
  for (const char* extension : {"js", "bat", "phar", "bash", "lnk"}) {
    EXPECT_TRUE(is_forbidden_archive_extension(extension)) << extension;
  }
  // "JS" is not matched although "js" is, so a caller has to pass the extension in lower case and
  // without its dot.
  for (const char* extension : {"JS", "exe", "dll", "", "jsx"}) {
    EXPECT_FALSE(is_forbidden_archive_extension(extension)) << extension;
  }
  for (const char* key : {"cstrike/config.cfg", "cstrike/userconfig.cfg",
                          "platform/config/velmoraclient.vdf", "cstrike_addon/maps/x.bsp",
                          "cstrike/settings.ini", "a.vdf", "cstrike_downloads/sound/a.wav"}) {
    EXPECT_TRUE(is_preserved_client_path(key)) << key;
  }
  // Near misses: ".bak" is the real extension of the first name, "platform/configs/" only begins
  // like the preserved "platform/config/", and a key in capitals is not folded, so keys must
  // arrive in lower case.
  for (const char* key : {"cstrike/config.cfg.bak", "platform/configs/x.txt", ".cf",
                          "CSTRIKE_ADDON/x", "cstrike/maps/de_dust2.bsp"}) {
    EXPECT_FALSE(is_preserved_client_path(key)) << key;
  }
}
