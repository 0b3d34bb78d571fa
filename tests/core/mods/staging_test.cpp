/*
 * Follows a mod archive from ZIP file to object store: validation yields a list of entries, and
 * extraction unpacks them into a scratch folder and files each one in the backup store under its
 * SHA-256. Hand-made entries with false sizes, checksums or methods show which message each fault
 * gives, and archives from real tools show that ordinary ones pass. StagingFolder owns the scratch
 * folder and removes it at the end of its scope, so the tests use inner blocks to look at the
 * store afterwards. Two short tests at the end cover the lists of layer owners.
 */
#include "core/mods/staging.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/backup/object_store.h"
#include "platform/digest.h"
#include "platform/random.h"
#include "tests/support/zip_builder.h"
#include "tests/temp_folder.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kDamaged = "Повреждённая запись ZIP.";
const std::string kTooLarge = "Распакованный размер архива слишком велик.";

// Writes the bytes to a temporary file because sha256_file takes a path. This gives the expected
// id without going through the extraction being tested.
std::string sha256_of(std::string_view bytes) {
  TempFolder folder;
  write_file(folder.path() / "f", bytes);
  return *sha256_file(folder.path() / "f");
}

struct Staging {
  // Must stay the first member: members are initialised in order of declaration, and the two paths
  // below are built from this folder.
  TempFolder folder;
  fs::path archive = folder.path() / "mod.zip";
  fs::path backup = folder.path() / "backup";

  // Validates the archive and stages what validation kept.
  Result<std::vector<StagedFile>> stage(const std::vector<CraftedZipEntry>& entries,
                                        const fs::path& staging) {
    // Overwrites the archive on each call, so one Staging can try several archives in turn.
    write_zip(archive, entries);
    return stage_written(staging);
  }
  Result<std::vector<StagedFile>> stage_written(const fs::path& staging) {
    auto validated = validate_mod_archive(archive);
    // A refusal by validation comes back in the same Result as one by extraction, so callers of
    // stage() see one error whichever step gave it.
    if (!validated) return validated.error();
    return extract_archive_to_staging(archive, validated->entries, staging, backup);
  }
  std::string object(const std::string& id) { return read_file(backup_object_path(backup, id)); }
};

// The content is new on every run, so a test has to keep the returned string for comparison and
// cannot rely on a fixed hash.
std::string pseudo_random_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  fill_random_bytes(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
  return bytes;
}

}  // namespace

TEST(ExtractArchiveToStaging, PutsEveryEntryIntoTheObjectStoreByteForByte) {
  Staging s;
  const std::string map_bytes = pseudo_random_bytes(300000);
  const std::string text(200000, 'a');
  std::map<std::string, std::string> staged_bytes;
  {
    // Lives in an inner block so that its destructor runs before the last check of the test.
    StagingFolder staging(s.backup);
    CraftedZipEntry deflated = zip_file("maps/de_x.txt", text);
    deflated.deflate = true;
    // Covers stored and deflated data, an empty file, and the same text under two names, once
    // deflated and once stored.
    const auto staged = s.stage({zip_file("maps/de_x.bsp", map_bytes), deflated,
                                 zip_file("maps/empty.res", ""), zip_file("maps/copy.txt", text)},
                                staging.path());
    ASSERT_TRUE(staged) << staged.error().message;
    ASSERT_EQ(staged->size(), 4u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"cstrike/maps/de_x.bsp", map_bytes}, {"cstrike/maps/de_x.txt", text},
        {"cstrike/maps/empty.res", ""}, {"cstrike/maps/copy.txt", text}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // The archive starts at maps/, so "maps/de_x.bsp" is expected as "cstrike/maps/de_x.bsp", in
      // the order of the archive.
      EXPECT_EQ((*staged)[i].path, expected[i].first);
      EXPECT_EQ((*staged)[i].blob_sha256, sha256_of(expected[i].second));
      EXPECT_EQ(s.object((*staged)[i].blob_sha256), expected[i].second);
    }
    // Equal content is one object.
    EXPECT_EQ((*staged)[1].blob_sha256, (*staged)[3].blob_sha256);
    EXPECT_TRUE(fs::is_directory(staging.path()));
    EXPECT_EQ(staging.path().parent_path(), s.backup / "staging");
  }
  // Dropped, the guard took the scratch files with it; the blobs stay.
  EXPECT_TRUE(fs::is_empty(s.backup / "staging"));
}

// A ZIP directory declares a size and a CRC-32 for each entry. Data that goes past the size gives
// the "too large" error; data that ends early, fails the checksum or cannot be inflated gives the
// "damaged" one.
TEST(ExtractArchiveToStaging, RefusesAnEntryThatIsNotWhatTheDirectorySays) {
  const std::string data(100000, 'q');
  CraftedZipEntry grows = zip_file("maps/a.txt", data);  // stored: its data runs past the size
  grows.declared_size = 1000;
  CraftedZipEntry inflates = zip_file("maps/a.txt", data);
  inflates.deflate = true;
  inflates.declared_size = 1000;
  // Declares 4 bytes but holds 3, so reading hits the end of the data one byte early.
  CraftedZipEntry short_data = zip_file("maps/a.txt", "abc");
  short_data.declared_size = 4;
  short_data.crc = 0;  // what the reader sees first is the end of the data
  // Size and data agree here, which leaves the checksum as the one thing that can give the entry
  // away.
  CraftedZipEntry bad_crc = zip_file("maps/a.txt", "abc");
  bad_crc.crc = 0x12345678;
  CraftedZipEntry bad_deflate = zip_file("maps/a.txt", "\xff\xff\xff\xff");
  // Method 8 is deflate in the ZIP format, so these raw bytes are taken for compressed data. The
  // low three bits of 0xff mark a last block of the reserved type 3, which is not valid deflate.
  bad_deflate.method = 8;
  bad_deflate.declared_size = 10;

  const struct {
    const char* name;
    CraftedZipEntry entry;
    std::string error;
  } kCases[] = {
      {"stored data longer than declared", grows, kTooLarge},
      {"inflating past the declared size", inflates, kTooLarge},
      {"data ending early", short_data, kDamaged},
      {"wrong CRC-32", bad_crc, kDamaged},
      {"damaged deflate data", bad_deflate, kDamaged},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Staging s;
    StagingFolder staging(s.backup);
    // A good entry comes first, to show that one faulty entry fails the whole call.
    expect_error(s.stage({zip_file("maps/first.txt", "ok"), c.entry}, staging.path()), c.error);
  }
}

TEST(ExtractArchiveToStaging, StopsAZipBombAtTheDeclaredSize) {
  // 64 MiB of zeros inflate from about 64 KiB: declared as such, validation refuses the ratio;
  // declared as 1 KiB, the extraction stops once a read passes it.
  const std::string zeros(64u << 20, '\0');
  CraftedZipEntry honest = zip_file("maps/bomb.bsp", zeros);
  honest.deflate = true;
  // The same compressed data with a false size: 1024 declared bytes are no suspicious ratio, so
  // validation lets it pass and the extraction has to stop it.
  CraftedZipEntry lying = honest;
  lying.declared_size = 1024;
  Staging s;
  StagingFolder staging(s.backup);
  expect_error(s.stage({honest}, staging.path()), kTooLarge);
  expect_error(s.stage({lying}, staging.path()), kTooLarge);
  // Looks at each file left under the test folder, the archive included. A limit of 1 MiB is far
  // below the 64 MiB of output, so unpacking that ran to the end would be noticed.
  for (const auto& entry : fs::recursive_directory_iterator(s.folder.path())) {
    if (entry.is_regular_file()) {
      EXPECT_LE(entry.file_size(), 1u << 20) << entry.path();
    }
  }
}

// The entry list comes from an earlier validation, so extraction has to cope with an archive that
// has changed or vanished since then.
TEST(ExtractArchiveToStaging, FailsForAChangedArchiveOrAStagingFolderItCannotMake) {
  Staging s;
  write_zip(s.archive, {zip_file("maps/a.bsp", "a")});
  auto validated = validate_mod_archive(s.archive);
  ASSERT_TRUE(validated);
  StagingFolder staging(s.backup);
  // Replaces the archive under the same path: the list still describes a.bsp, which the file no
  // longer holds.
  write_zip(s.archive, {zip_file("maps/b.bsp", "b")});
  expect_error(extract_archive_to_staging(s.archive, validated->entries, staging.path(), s.backup),
               kDamaged);
  expect_error(extract_archive_to_staging(s.folder.path() / "gone.zip", validated->entries,
                                          staging.path(), s.backup),
               "Архив не найден");

  // Puts the validated content back, so that the folder which cannot be made is the one fault
  // left.
  write_zip(s.archive, {zip_file("maps/a.bsp", "a")});
  write_file(s.backup / "staging", "a file where the folder belongs");
  expect_error(extract_archive_to_staging(s.archive, validated->entries, staging.path(), s.backup),
               "Не удалось подготовить временную папку");
}

// The guard deletes a whole folder tree in its destructor, so it must first make sure that the
// folder really lies in the backup store.
TEST(StagingFolder, RemovesOnlyWhatLiesInsideTheBackupStore) {
  TempFolder folder;
  const fs::path backup = folder.path() / "backup";
  const fs::path elsewhere = folder.path() / "elsewhere";
  fs::create_directories(backup);
  fs::create_directories(elsewhere);
  {
    // Its folder is never created; the destructor has to cope with there being nothing to remove.
    StagingFolder never_made(backup);
  }
  // A staging folder reached through a link out of the backup store is left alone.
  fs::create_directory_symlink(elsewhere, backup / "staging");
  {
    // By its text the path lies under backup/staging, but through the link it leads to the folder
    // elsewhere.
    StagingFolder linked(backup);
    fs::create_directories(linked.path());
    write_file(linked.path() / "scratch", "keep");
  }
  // Counted after the guard has gone; fewer than two would mean that it deleted through the link.
  EXPECT_EQ(snapshot_tree(elsewhere).size(), 2u);  // the folder and its file
}

// Entries are unpacked several at once: the list keeps the archive's order, each file its own
// bytes, and of two faulty entries the one earlier in the list answers, whichever ends first.
TEST(ExtractArchiveToStaging, ManyEntriesKeepTheirOrderAndTheFirstFaultyOneAnswers) {
  constexpr int kEntries = 400;
  std::vector<CraftedZipEntry> entries;
  for (int i = 0; i < kEntries; ++i) {
    // Sizes grow from 1000 to 15763 bytes and the letter changes with the index, so content given
    // to the wrong entry would not match.
    entries.push_back(zip_file("maps/m" + std::to_string(i) + ".txt",
                               std::string(1000 + i * 37, static_cast<char>('a' + i % 26))));
  }
  {
    Staging s;
    StagingFolder staging(s.backup);
    const auto staged = s.stage(entries, staging.path());
    ASSERT_TRUE(staged) << staged.error().message;
    ASSERT_EQ(staged->size(), entries.size());
    for (int i = 0; i < kEntries; ++i) {
      EXPECT_EQ((*staged)[i].path, "cstrike/" + entries[i].name);
      EXPECT_EQ(s.object((*staged)[i].blob_sha256), entries[i].data) << i;
    }
  }

  // A wrong CRC-32 shows only once all of the entry is read; a size passed shows at once.
  CraftedZipEntry long_bad_crc = zip_file("maps/crc.txt", std::string(8 << 20, 'c'));
  // With 8 MiB to read before the checksum can fail, this entry is likely to end after a short
  // faulty one. That is the situation in which the order of completion could wrongly pick the
  // error.
  long_bad_crc.crc = 0x12345678;
  CraftedZipEntry short_grows = zip_file("maps/grows.txt", std::string(100000, 'g'));
  short_grows.declared_size = 1000;
  const struct {
    const char* name;
    // Positions in the list of 400. The first is the lower one in each case, and its error is the
    // one expected.
    int first_at;
    CraftedZipEntry first;
    int second_at;
    CraftedZipEntry second;
    std::string error;
  } kCases[] = {
      {"a long entry before a short one", 150, long_bad_crc, 152, short_grows, kDamaged},
      {"a short entry before a long one", 150, short_grows, 152, long_bad_crc, kTooLarge},
      {"far apart", 10, long_bad_crc, 390, short_grows, kDamaged},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<CraftedZipEntry> faulty = entries;
    // Replaces entries in place, so their number and the other positions stay the same.
    faulty[c.first_at] = c.first;
    faulty[c.second_at] = c.second;
    Staging s;
    StagingFolder staging(s.backup);
    expect_error(s.stage(faulty, staging.path()), c.error);
  }
}

// Real tools order entries differently and may add entries for folders, as the python command does
// on purpose. Validation and extraction must still come down to the same three files.
TEST(ExtractArchiveToStaging, TakesArchivesMadeByRealTools) {
  TempFolder folder;
  const fs::path source = folder.path() / "source";
  const std::string map_bytes = pseudo_random_bytes(70000);
  write_file(source / "cstrike" / "maps" / "de_real.bsp", map_bytes);
  write_file(source / "cstrike" / "sound" / "a.wav", std::string(50000, 's'));
  write_file(source / "cstrike" / "readme.txt", "");
  // Each command runs inside the source folder, so that names in the archive start with cstrike.
  // The single quotes protect spaces in the path, but a path with a single quote in it would break
  // the command.
  const std::string in_source = "cd '" + source.string() + "' && ";
  struct Tool {
    const char* name;
    std::string command;
  };
  std::vector<Tool> tools = {
      {"zip", in_source + "zip -qr '" + (folder.path() / "zip.zip").string() + "' cstrike"},
      {"python", in_source + "python3 -c \"import zipfile,os\nwith zipfile.ZipFile('" +
                     (folder.path() / "python.zip").string() +
                     "','w',zipfile.ZIP_DEFLATED) as z:\n for r,d,f in os.walk('cstrike'):\n"
                     "  [z.write(os.path.join(r,n)) for n in d+f]\""},
  };
  // 7z is tried just when the shell finds it. zip and python3 are not looked up first, so the test
  // fails on a machine without them.
  if (std::system("command -v 7z >/dev/null 2>&1") == 0) {
    tools.push_back({"7z", in_source + "7z a -tzip -bd -bso0 '" +
                               (folder.path() / "7z.zip").string() + "' cstrike"});
  }
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.name);
    ASSERT_EQ(std::system(tool.command.c_str()), 0);
    // Found by the tool's name, so a new tool's command must write to "<name>.zip" in the same
    // folder.
    const fs::path archive = folder.path() / (std::string(tool.name) + ".zip");
    const auto validated = validate_mod_archive(archive);
    ASSERT_TRUE(validated) << validated.error().message;
    EXPECT_EQ(validated->root, "cstrike");
    StagingFolder staging(folder.path() / "backup");
    const auto staged =
        extract_archive_to_staging(archive, validated->entries, staging.path(), folder.path() / "backup");
    ASSERT_TRUE(staged) << staged.error().message;
    // A sorted map makes the comparison independent of the order in which each tool wrote its
    // entries.
    std::map<std::string, std::string> contents;
    for (const StagedFile& file : *staged) {
      contents[file.path] = read_file(backup_object_path(folder.path() / "backup", file.blob_sha256));
    }
    EXPECT_EQ(contents, (std::map<std::string, std::string>{
                            {"cstrike/maps/de_real.bsp", map_bytes},
                            {"cstrike/readme.txt", ""},
                            {"cstrike/sound/a.wav", std::string(50000, 's')}}));
  }
}

// "B", "@preset-settings", "A" is sorted neither way, so any sorting on the way would show.
TEST(StagedArchiveOwners, KeepTheirOrder) {
  EXPECT_EQ(staged_archive_owners({{"B", {}}, {"@preset-settings", {}}, {"A", {}}}),
            (std::vector<std::string>{"B", "@preset-settings", "A"}));
  EXPECT_TRUE(staged_archive_owners({}).empty());
}

// Byte order puts "0" (0x30) before "@" (0x40) before "z" (0x7A). The row of preset p2 must not
// appear in the answer for p1.
TEST(ReadPresetItemOwners, AnswersThePresetsOwnersInByteOrder) {
  TempFolder folder;
  Connection db = open_store(folder);
  ASSERT_TRUE(execute_sql(db,
                          "INSERT INTO preset_items VALUES ('p1', 'zeta'), ('p1', '@preset-settings'),"
                          " ('p1', '01ARZ3NDEKTSV4RRFFQ69G5FAV'), ('p2', 'other')"));
  const auto owners = read_preset_item_owners(db, "p1");
  ASSERT_TRUE(owners) << owners.error().message;
  EXPECT_EQ(std::vector<std::string>(owners->begin(), owners->end()),
            (std::vector<std::string>{"01ARZ3NDEKTSV4RRFFQ69G5FAV", "@preset-settings", "zeta"}));
  // A preset without rows gives an empty set, not an error; a query that fails, as after the table
  // is dropped below, must give an error.
  EXPECT_TRUE(read_preset_item_owners(db, "none")->empty());
  ASSERT_TRUE(execute_sql(db, "DROP TABLE preset_items"));
  expect_error(read_preset_item_owners(db, "p1"), "Не удалось обновить пресет");
}
