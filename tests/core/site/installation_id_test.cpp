/*
 * The installation id kept in the database settings is mirrored to installation.uid in the
 * database's own folder, and these tests compare that file before and after one sync. A
 * well-formed id is written with a newline after it; a malformed, empty, missing or unreadable one
 * takes the file away. The sync call reports nothing, so the tests judge it by the folder's
 * contents alone.
 */
#include "core/site/installation_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives nullopt and an empty file gives an empty string, so a removed
// file is not confused with a truncated one.
std::optional<std::string> file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// The malformed ids mostly keep the right length of 36, so a length check alone would let them
// through. With the hyphen at index 23 dropped, a 0 is added at the end; in the misplaced case the
// first hyphen sits at index 9 instead of 8.
TEST(SyncInstallationUidFile, MirrorsAWellFormedIdAndRemovesAnythingElse) {
  const std::string uid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const struct {
    const char* name;
    std::optional<std::string> setting;
    std::optional<std::string> file_before;
    std::optional<std::string> file_after;
  } kCases[] = {
      {"new file", uid, std::nullopt, uid + "\n"},
      {"old id replaced", uid, "11111111-2222-3333-4444-555555555555\n", uid + "\n"},
      {"upper-case digits", "0F8FAD5B-D9CB-469F-A165-70867728950E", std::nullopt,
       "0F8FAD5B-D9CB-469F-A165-70867728950E\n"},
      {"hyphen missing at 23", "0f8fad5b-d9cb-469f-a16570867728950e0", "old\n", std::nullopt},
      {"hyphen out of place", "0f8fad5bd-9cb-469f-a165-70867728950e", "old\n", std::nullopt},
      {"not hexadecimal", "0f8fad5b-d9cb-469f-a165-70867728950g", "old\n", std::nullopt},
      {"one byte too long", uid + "0", "old\n", std::nullopt},
      {"blank around", " " + uid, "old\n", std::nullopt},
      {"emptied", "", "old\n", std::nullopt},
      {"no setting", std::nullopt, "old\n", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path file = folder.path() / "data" / "installation.uid";
    auto db = open_database(folder.path() / "data" / "launcher.db");
    ASSERT_TRUE(db) << db.error().message;
    if (c.setting) {
      ASSERT_TRUE(write_setting(*db, "installation_uid", *c.setting));
    }
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // the sync runs. It comes after open_database because std::ofstream does not create the data
    // folder.
    if (c.file_before) std::ofstream(file, std::ios::binary) << *c.file_before;

    sync_installation_uid_file(*db);
    EXPECT_EQ(file_text(file), c.file_after);
    // Only the id file itself changes beside the database.
    for (const auto& entry : fs::directory_iterator(folder.path() / "data")) {
      // The prefix also admits files the database keeps next to itself under a longer name. A
      // temporary file left behind by the sync would fail here.
      EXPECT_TRUE(entry.path().filename().string().starts_with("launcher.db") ||
                  entry.path() == file)
          << entry.path();
    }
  }
}

TEST(SyncInstallationUidFile, UnreadableSettingRemovesTheFileAndNothingFails) {
  TempFolder folder;
  const fs::path file = folder.path() / "installation.uid";
  auto db = open_database(folder.path() / "launcher.db");
  ASSERT_TRUE(db) << db.error().message;
  std::ofstream(file) << "old\n";
  // Without the table the read itself fails, which is a different path from a setting that was
  // never written.
  ASSERT_TRUE(execute_sql(*db, "DROP TABLE settings"));
  sync_installation_uid_file(*db);
  EXPECT_FALSE(fs::exists(file));
}
