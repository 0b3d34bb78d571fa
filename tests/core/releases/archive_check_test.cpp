// The client archive check through both sinks: every crafted archive is refused by the update
// (which stages into the object store and leaves the game folder alone) and by the bootstrap's
// extraction with the same sentence.
#include "core/releases/archive_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/game_folder/client_baseline.h"
#include "core/backup/object_store.h"
#include "tests/support/zip_builder.h"
#include "tests/sha256_text.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// 2^31 does not fit a signed 32-bit integer, hence the unsigned type and suffix.
constexpr std::uint32_t kTwoGiB = 2147483648u;

// The contents are 6, 11 and 5 bytes long, 22 together, and the size limit cases below count on
// that sum. The order matters too: tests reach entries of the release by index, with
// valve/readme.txt at 2.
std::vector<CraftedZipEntry> client_entries() {
  return {zip_file("cstrike.exe", "MZ new"), zip_file("cstrike/config.cfg", "exec a.cfg\n"),
          zip_file("valve/readme.txt", "hello")};
}

// The release that lists every file entry of `entries` with its declared size.
ClientRelease release_listing(const std::vector<CraftedZipEntry>& entries) {
  ClientRelease release;
  release.code = "stable";
  release.version = "1.1.0";
  for (const CraftedZipEntry& entry : entries) {
    if (entry.name.ends_with('/')) continue;
    // The declared size wins over the real length, so that an entry with a false size still agrees
    // with its release. Such an archive passes the comparison with the list and fails only when
    // its data is read.
    release.files.push_back({entry.name, entry.declared_size.value_or(entry.data.size())});
  }
  return release;
}

// The archive written beside the folders, and the release given its size and digest.
struct Archive {
  fs::path path;
  ClientRelease release;
};

// Takes the release by value, because its size and digest are filled in from the finished file. A
// test that wants a mismatch has to change the archive or the release after this call.
Archive write_archive(const fs::path& folder, const std::vector<CraftedZipEntry>& entries,
                      ClientRelease release) {
  const fs::path path = folder / "release" / "client.zip";
  fs::create_directories(path.parent_path());
  write_zip(path, entries);
  // Read back from disk, so that size and digest describe the bytes the check will see.
  const std::string bytes = read_file(path);
  release.size_bytes = bytes.size();
  release.sha256 = sha256_text(bytes);
  return {path, std::move(release)};
}

// An installed client with its baseline: cstrike.exe and valve/readme.txt as the archive has
// them, so that only the changed files are staged.
struct UpdateFixture {
  // Has to stay the first member: the store, the game folder and the backup path are all
  // initialised from it, and being destroyed last it outlives the open database connection.
  TempFolder temp;
  Connection db = open_store(temp);
  // The same resolved path is recorded as the baseline's root below, which ties the baseline to
  // this folder.
  fs::path game = fs::canonical(make_game_folder(temp.path() / "game", "exec old.cfg\n"));
  fs::path backup = temp.path() / "backup";

  // A null version or branch makes a baseline that does not record it, which the update treats
  // differently from a recorded one.
  UpdateFixture(std::optional<std::string> version = "1.0.0",
                std::optional<std::string> branch = "stable") {
    write_file(game / "cstrike.exe", "MZ old");
    write_file(game / "valve" / "readme.txt", "hello");
    ClientBaseline baseline;
    baseline.root = game;
    baseline.version = std::move(version);
    baseline.branch = std::move(branch);
    baseline.files = {{"cstrike.exe", sha256_text("MZ old")},
                      {"cstrike/config.cfg", sha256_text("exec old.cfg\n")},
                      {"valve/readme.txt", sha256_text("hello")}};
    // EXPECT and not ASSERT, because the fatal form returns from the function and cannot be used
    // in a constructor. Tests that need another baseline write the same setting again before they
    // call check.
    EXPECT_TRUE(write_setting(db, "official_client_baseline", *serialize_client_baseline(baseline)));
  }

  Result<CheckedClientUpdate> check(const Archive& archive,
                                    GameRunning running = GameRunning::No) {
    return check_client_update_archive(db, game, backup, archive.release, archive.path, running);
  }

  // Collects the file names below the object folder, whatever subfolders they lie in. The tests
  // compare these names with SHA-256 digests, so an object's name also stands for its content.
  std::vector<std::string> objects() const {
    std::vector<std::string> ids;
    // Iterating a folder that does not exist throws, and a check that stages nothing may leave
    // none behind.
    if (!fs::exists(backup / "objects")) return ids;
    for (const auto& entry : fs::recursive_directory_iterator(backup / "objects")) {
      if (entry.is_regular_file()) ids.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so both sides of a comparison are sorted.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

// Runs the bootstrap's sink into an empty folder beside the game folder. The set of created
// folders starts empty and is dropped on return, so callers look at the destination itself to see
// what was written.
Result<ClientFileMap> extract_fresh(const fs::path& folder, const Archive& archive) {
  const fs::path destination = folder / ".client-test";
  fs::create_directories(destination);
  std::set<fs::path> created;
  return verify_and_extract_client_archive(archive.release, archive.path, destination, created);
}

// Works on its own copy of the entry, so the fault can be written inline where the entry is
// listed.
CraftedZipEntry with(CraftedZipEntry entry, const std::function<void(CraftedZipEntry&)>& change) {
  change(entry);
  return entry;
}

}  // namespace

TEST(ClientArchiveCheck, EachRefusalHasItsSentenceInBothSinksAndLeavesTheGameFolderAlone) {
  using Entries = std::vector<CraftedZipEntry>;
  // Takes the list by value: the shared client entries stay unchanged from row to row.
  const auto plus = [](Entries entries, CraftedZipEntry more) {
    entries.push_back(std::move(more));
    return entries;
  };
  const auto listing = [](const Entries& entries) { return release_listing(entries); };
  // Adds a file to the release alone. The archive does not hold it, so the row is refused either
  // for the path itself or for the missing file.
  const auto listing_also = [](const Entries& entries, std::string path, std::uint64_t size) {
    ClientRelease release = release_listing(entries);
    release.files.push_back({std::move(path), size});
    return release;
  };
  // The opposite case: the archive still holds the file, but the release no longer names it.
  const auto unlisted = [](const Entries& entries, std::string_view path) {
    ClientRelease release = release_listing(entries);
    std::erase_if(release.files, [&](const ClientReleaseFile& file) { return file.path == path; });
    return release;
  };
  const std::string invalid = "Некорректный манифест обновлений";
  const std::string refused_type = "Недопустимый тип файла в архиве клиента";
  const std::string bad_path = "Некорректный путь в ZIP клиента";
  const std::string entry_size = "Размер записи ZIP клиента не совпал";
  const Entries client = client_entries();
  // Five bytes of data declared as four, in the archive and in the release alike. The directory
  // therefore looks consistent, and the fault shows only once the entry is inflated.
  const Entries longer =
      plus(client, with(zip_file("valve/long.txt", "12345"),
                        [](CraftedZipEntry& e) {
                          e.deflate = true;
                          e.declared_size = 4;
                        }));
  const Entries shorter =
      plus(client, with(zip_file("valve/short.txt", "1234"),
                        [](CraftedZipEntry& e) {
                          e.deflate = true;
                          e.declared_size = 5;
                        }));
  // The client's files and one listed entry whose Unix mode names another type than a file.
  const auto typed = [&](std::uint32_t mode) {
    // The entry is listed with its true size, so nothing but its type can cause the refusal.
    return plus(client, with(zip_file("valve/link", "/etc/passwd"), [&](CraftedZipEntry& e) {
                  e.external_attributes = unix_mode_attributes(mode);
                }));
  };
  // The client's own files take 22 bytes of the total.
  const auto huge = [&](std::uint32_t declared) {
    // Only the declared size is large; the data is one byte. With 2147483626 declared, the total
    // is exactly 2147483648 and passes, so the refusal comes later, from the entry's data. With
    // 2147483627 the total is one byte over and the directory itself is refused. The two sentences
    // tell which check answered.
    return plus(client, with(zip_file("valve/huge.bin", "x"),
                             [&](CraftedZipEntry& e) {
                               e.deflate = true;
                               e.declared_size = declared;
                             }));
  };
  // Each row carries a single fault where it can, and the expected sentence shows how far the
  // check got. Rows that would fail twice, like the wrong digest over a link entry, pin down which
  // refusal comes first.
  const struct {
    const char* name;
    Entries entries;
    ClientRelease release;
    std::string error;
    // Applied after the archive's size and digest were taken.
    void (*spoil)(Archive&) = nullptr;
  } kCases[] = {
      {"archive size", client, listing(client), "Размер архива клиента не совпал",
       [](Archive& a) { a.release.size_bytes += 1; }},
      {"archive digest", client, listing(client), "Контрольная сумма архива клиента не совпала",
       [](Archive& a) { a.release.sha256[0] = a.release.sha256[0] == 'a' ? 'b' : 'a'; }},
      // The entries are read while the digest is taken: another archive's own faults say nothing.
      {"archive digest over a refused entry", typed(0120777), listing(typed(0120777)),
       "Контрольная сумма архива клиента не совпала",
       [](Archive& a) { a.release.sha256[0] = a.release.sha256[0] == 'a' ? 'b' : 'a'; }},
      {"digest in upper case passes the digest", client, listing_also(client, "gone.txt", 1),
       invalid,
       [](Archive& a) {
         // The digest still matches in upper case, so the check goes on and stops at the listed
         // gone.txt, which the archive lacks. A digest compared by letter case would give the
         // digest sentence instead.
         for (char& c : a.release.sha256) c = static_cast<char>(std::toupper(c));
       }},
      {"not a ZIP", client, listing(client), invalid,
       [](Archive& a) {
         // The replacement has the old length and gets a matching digest, so it passes both of
         // those checks and fails as a ZIP.
         write_file(a.path, std::string(a.release.size_bytes, 'z'));
         a.release.sha256 = sha256_text(std::string(a.release.size_bytes, 'z'));
       }},
      {"manifest path refused", client, listing_also(client, "valve/a:b.txt", 1), bad_path},
      {"forbidden type in the manifest", client, listing_also(client, "tools/run.BAT", 1),
       "Запрещённый тип файла в архиве клиента"},
      {"two manifest paths equal in lower case", client,
       listing_also(client, "VALVE/README.TXT", 5), invalid},
      {"config.cfg not listed", client, unlisted(client, "cstrike/config.cfg"),
       "В архиве отсутствуют обязательные файлы клиента"},
      {"encrypted entry", plus(client, with(zip_file("valve/e.txt", "e"),
                                            [](CraftedZipEntry& e) { e.flags = 1; })),
       listing(plus(client, zip_file("valve/e.txt", "e"))), invalid},
      {"unsupported method", plus(client, with(zip_file("valve/m.txt", "m"),
                                               [](CraftedZipEntry& e) { e.method = 12; })),
       listing(plus(client, zip_file("valve/m.txt", "m"))), invalid},
      {"link entry", typed(0120777), listing(typed(0120777)), refused_type},
      {"FIFO entry", typed(010644), listing(typed(010644)), refused_type},
      {"character device entry", typed(020644), listing(typed(020644)), refused_type},
      {"block device entry", typed(060644), listing(typed(060644)), refused_type},
      {"socket entry", typed(0140644), listing(typed(0140644)), refused_type},
      {"../x", plus(client, zip_file("../x")), listing(client), refused_type},
      {"..\\x", plus(client, zip_file("valve\\..\\..\\x")), listing(client), refused_type},
      {"rooted", plus(client, zip_file("/x")), listing(client), refused_type},
      {"drive", plus(client, zip_file("C:x")), listing(client), refused_type},
      {"a/../b", plus(client, zip_file("a/../b")), listing(client), bad_path},
      {"entry not listed", plus(client, zip_file("valve/extra.txt")), listing(client), invalid},
      {"entry size differs from the list", client,
       [&] {
         ClientRelease release = listing(client);
         // The entry holds the five bytes of "hello"; the list now claims six.
         release.files[2].size = 6;
         return release;
       }(),
       invalid},
      {"entry twice in other cases", plus(client, zip_file("VALVE/Readme.txt", "hello")),
       listing(client), invalid},
      {"listed file missing", client, listing_also(client, "valve/gone.txt", 1), invalid},
      {"entry longer than declared", longer, listing(longer), entry_size},
      {"entry shorter than declared", shorter, listing(shorter), entry_size},
      {"declared sizes of exactly 2 GiB pass the total", huge(kTwoGiB - 22),
       listing(huge(kTwoGiB - 22)), entry_size},
      {"one byte more than 2 GiB", huge(kTwoGiB - 21), listing(huge(kTwoGiB - 21)), invalid},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row: objects or settings left by one archive would blur the result of
    // the next.
    UpdateFixture fixture;
    Archive archive = write_archive(fixture.temp.path(), c.entries, c.release);
    // Has to follow write_archive, which would otherwise overwrite the changed size or digest.
    if (c.spoil) c.spoil(archive);
    const auto before = snapshot_tree(fixture.game);
    expect_error(fixture.check(archive), c.error);
    EXPECT_EQ(snapshot_tree(fixture.game), before);
    // What was staged before the refusal never became a blob.
    EXPECT_EQ(fixture.objects(), std::vector<std::string>());
    // The same spoiled archive goes to the second sink, which knows neither database nor game
    // folder and still has to answer with the same sentence.
    expect_error(extract_fresh(fixture.temp.path(), archive), c.error);
  }
}

TEST(ClientArchiveCheck, CountsEveryDirectoryEntryUpTo48000) {
  // One count at the limit and one just past it, to catch a comparison that is off by one.
  for (const int entries : {48000, 48001}) {
    SCOPED_TRACE(entries);
    TempFolder temp;
    std::vector<CraftedZipEntry> archive_entries = {zip_file("cstrike.exe", "MZ"),
                                                    zip_file("cstrike/config.cfg", "")};
    // Starts at 2 because the two files above are entries 0 and 1, which makes the total exactly
    // the wanted count.
    for (int i = 2; i < entries; ++i) {
      // The trailing slash makes it a folder entry, which release_listing skips. The release thus
      // lists two files while the directory holds 48000 entries, so the limit cannot be on listed
      // files.
      CraftedZipEntry folder = zip_file("maps/" + std::to_string(i) + "/", "");
      folder.external_attributes = unix_mode_attributes(040755);
      archive_entries.push_back(std::move(folder));
    }
    const Archive archive =
        write_archive(temp.path(), archive_entries, release_listing(archive_entries));
    const auto extracted = extract_fresh(temp.path(), archive);
    if (entries == 48000) {
      ASSERT_TRUE(extracted) << extracted.error().message;
      // Folder entries make nothing.
      EXPECT_FALSE(fs::exists(temp.path() / ".client-test" / "maps"));
    } else {
      expect_error(extracted, "Некорректный манифест обновлений");
    }
  }
}

TEST(ClientArchiveCheck, TheUpdateRefusesAFolderOrReleaseThatIsNoUpdateBeforeTheArchive) {
  // An empty error means the update is accepted. Versions are compared number by number: 1.9.9 is
  // below 1.10.0, although it would sort higher as text. A pre-release ranks below its release. At
  // equal versions the update is accepted when the branch differs or none is recorded, and without
  // an installed version it is refused.
  const struct {
    const char* name;
    std::optional<std::string> installed_version;
    std::optional<std::string> installed_branch;
    std::string offered_version;
    std::string offered_code;
    GameRunning running;
    std::string error;
  } kCases[] = {
      {"game running", "1.0.0", "stable", "1.1.0", "stable", GameRunning::Yes,
       "Закройте CS 1.6 перед обновлением клиента"},
      {"downgrade at the second number", "1.10.0", "stable", "1.9.9", "stable", GameRunning::No,
       "Откат клиента на более старую версию запрещён"},
      {"release over its own pre-release", "1.2.0-beta.1", "beta", "1.2.0", "beta",
       GameRunning::No, ""},
      {"pre-release under its release", "1.2.0", "stable", "1.2.0-beta.1", "beta",
       GameRunning::No, "Откат клиента на более старую версию запрещён"},
      {"branch switch at the same version", "1.2.3", "beta", "1.2.3", "stable", GameRunning::No,
       ""},
      {"same version, same branch", "1.2.3", "stable", "1.2.3", "stable", GameRunning::No,
       "Обновление клиента больше недоступно"},
      {"same version, no branch recorded", "1.2.3", std::nullopt, "1.2.3", "stable",
       GameRunning::No, ""},
      {"no installed version", std::nullopt, "stable", "1.2.3", "stable", GameRunning::No,
       "Обновление клиента больше недоступно"},
      {"newer", "1.0.0", "stable", "1.0.1", "stable", GameRunning::No, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UpdateFixture fixture(c.installed_version, c.installed_branch);
    ClientRelease release = release_listing(client_entries());
    release.version = c.offered_version;
    release.code = c.offered_code;
    // The archive is not there: a refusal before it is opened says so by its own sentence.
    Archive archive{fixture.temp.path() / "release" / "client.zip", release};
    // Accepted rows go on to read the archive, so they need a real one with its size and digest
    // filled in.
    if (c.error.empty()) archive = write_archive(fixture.temp.path(), client_entries(), release);
    const auto checked = fixture.check(archive, c.running);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      expect_error(checked, c.error);
    }
  }
}

TEST(ClientArchiveCheck, TheUpdateNeedsTheBaselineOfThisFolder) {
  UpdateFixture fixture;
  const Archive archive =
      write_archive(fixture.temp.path(), client_entries(), release_listing(client_entries()));
  // A second game folder, with no baseline of its own. The stored baseline names the fixture's
  // folder as its root, so it must not serve for this one.
  const fs::path other = fs::canonical(make_game_folder(fixture.temp.path() / "other", ""));
  // Called directly because the fixture's helper passes its own game folder. The archive is good,
  // which leaves the baseline as the reason for the refusal.
  expect_error(check_client_update_archive(fixture.db, other, fixture.backup, archive.release,
                                           archive.path, GameRunning::No),
               "Нет проверенной базовой версии этой папки клиента");
}

TEST(ClientArchiveCheck, TheUpdateStagesOnlyWhatDiffersFromTheBaseline) {
  UpdateFixture fixture;
  const std::vector<CraftedZipEntry> entries = client_entries();
  const Archive archive = write_archive(fixture.temp.path(), entries, release_listing(entries));
  const auto before = snapshot_tree(fixture.game);
  const auto checked = fixture.check(archive);
  ASSERT_TRUE(checked) << checked.error().message;
  // The result names every file of the release, the unchanged ones too, and not just what was
  // staged.
  const ClientFileMap expected = {{"cstrike.exe", sha256_text("MZ new")},
                                  {"cstrike/config.cfg", sha256_text("exec a.cfg\n")},
                                  {"valve/readme.txt", sha256_text("hello")}};
  EXPECT_EQ(checked->release_files, expected);
  // The baseline handed back is the installed one, at 1.0.0, and not one for the offered 1.1.0.
  EXPECT_EQ(checked->old_baseline.version, "1.0.0");
  // readme.txt is the official content already: no object for it.
  std::vector<std::string> staged = {sha256_text("MZ new"), sha256_text("exec a.cfg\n")};
  std::sort(staged.begin(), staged.end());
  EXPECT_EQ(fixture.objects(), staged);
  // A successful check changes nothing in the game either; it only prepares the objects.
  EXPECT_EQ(snapshot_tree(fixture.game), before);
  // The staged copies became the objects: nothing is left beside them.
  EXPECT_TRUE(fs::is_empty(fixture.backup / "staging"));
}

// Entries past the size hashed in memory go through the staging folder; unchanged ones of any
// size leave no object, and an update of small files that changes nothing writes nothing at all.
TEST(ClientArchiveCheck, TheUpdateWritesOnlyTheEntriesThatDiffer) {
  // Different letters and lengths, so the two large entries cannot be mistaken for each other by
  // size or digest.
  const std::string big_kept(5 * 1024 * 1024 + 7, 'k');
  const std::string big_new(5 * 1024 * 1024 + 3, 'n');
  // The objects are the digests expected in the store. The last row puts 6 bytes after 13: if
  // leftovers of the longer entry got into the hash of the shorter one, the digest would be wrong.
  const struct {
    const char* name;
    std::vector<CraftedZipEntry> entries;
    std::vector<std::string> objects;
    bool staged;
  } kCases[] = {
      {"nothing differs",
       {zip_file("cstrike.exe", "MZ old"), zip_file("cstrike/config.cfg", "exec old.cfg\n"),
        zip_file("valve/readme.txt", "hello")},
       {},
       false},
      {"a small and a large entry differ",
       {zip_file("cstrike.exe", "MZ new"), zip_file("cstrike/config.cfg", "exec old.cfg\n"),
        zip_file("valve/readme.txt", "hello"), zip_file("valve/kept.wad", big_kept),
        zip_file("valve/new.wad", big_new)},
       {sha256_text("MZ new"), sha256_text(big_new)},
       true},
      {"a changed entry shorter than the one before it",
       {zip_file("cstrike/config.cfg", "exec old.cfg\n"), zip_file("cstrike.exe", "MZ new"),
        zip_file("valve/readme.txt", "hello")},
       {sha256_text("MZ new")},
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UpdateFixture fixture;
    // Replaces the fixture's baseline with one that also knows the two large files. In the rows
    // whose release does not list them, they neither stop the check nor leave an object.
    ClientBaseline baseline;
    baseline.root = fixture.game;
    baseline.version = "1.0.0";
    baseline.branch = "stable";
    // These digests decide what counts as changed. kept.wad matches its entry and gets no object;
    // new.wad is recorded with other content and gets one.
    baseline.files = {{"cstrike.exe", sha256_text("MZ old")},
                      {"cstrike/config.cfg", sha256_text("exec old.cfg\n")},
                      {"valve/readme.txt", sha256_text("hello")},
                      {"valve/kept.wad", sha256_text(big_kept)},
                      {"valve/new.wad", sha256_text("old wad")}};
    ASSERT_TRUE(write_setting(fixture.db, "official_client_baseline",
                              *serialize_client_baseline(baseline)));
    const Archive archive = write_archive(fixture.temp.path(), c.entries, release_listing(c.entries));
    const auto checked = fixture.check(archive);
    ASSERT_TRUE(checked) << checked.error().message;
    ClientFileMap expected;
    for (const CraftedZipEntry& entry : c.entries) expected[entry.name] = sha256_text(entry.data);
    EXPECT_EQ(checked->release_files, expected);
    std::vector<std::string> objects = c.objects;
    std::sort(objects.begin(), objects.end());
    EXPECT_EQ(fixture.objects(), objects);
    // Existence is compared, not just emptiness: where nothing differs the staging folder must not
    // even be made, and where something does it is made and then emptied.
    EXPECT_EQ(fs::exists(fixture.backup / "staging"), c.staged);
    if (c.staged) {
      EXPECT_TRUE(fs::is_empty(fixture.backup / "staging"));
    }
  }
}

// The update hashes its entries on several threads: every entry is staged or known, and of two
// faulty entries the one first in the directory answers, whichever thread reaches it.
TEST(ClientArchiveCheck, TheUpdateOfManyEntriesAnswersAsOneEntryAfterAnother) {
  constexpr int kFiles = 400;
  // Spreads the files over seven folders; for example 201 % 7 = 5, so file 201 is
  // valve/m5/f201.txt.
  const auto key_of = [](int i) {
    return "valve/m" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt";
  };
  // Builds the archive in a fixed order: the three client files, then one entry per index, with
  // the given ones swapped in. A lower index always comes earlier in the directory, and the cases
  // below rest on that.
  const auto entries_with = [&](std::map<int, CraftedZipEntry> replaced) {
    std::vector<CraftedZipEntry> entries = client_entries();
    for (int i = 0; i < kFiles; ++i) {
      const auto found = replaced.find(i);
      entries.push_back(found != replaced.end() ? found->second
                                                : zip_file(key_of(i), "kept " + std::to_string(i)));
    }
    return entries;
  };
  // Records the unreplaced content of each numbered file, so that only swapped entries differ from
  // it. The root has to be the game folder of the fixture in use.
  const auto baseline_for = [&](const fs::path& game) {
    ClientBaseline baseline;
    baseline.root = game;
    baseline.version = "1.0.0";
    baseline.branch = "stable";
    baseline.files = {{"cstrike.exe", sha256_text("MZ old")},
                      {"cstrike/config.cfg", sha256_text("exec old.cfg\n")},
                      {"valve/readme.txt", sha256_text("hello")}};
    for (int i = 0; i < kFiles; ++i) {
      baseline.files[key_of(i)] = sha256_text("kept " + std::to_string(i));
    }
    return baseline;
  };
  {
    SCOPED_TRACE("every tenth entry changed");
    UpdateFixture fixture;
    ASSERT_TRUE(write_setting(fixture.db, "official_client_baseline",
                              *serialize_client_baseline(baseline_for(fixture.game))));
    std::map<int, CraftedZipEntry> changed;
    // Gives 40 changed entries, from 0 to 390. Each text holds its own number, so no two share a
    // digest, and with the two changed client files 42 objects are expected.
    for (int i = 0; i < kFiles; i += 10) {
      changed[i] = zip_file(key_of(i), "new " + std::to_string(i));
    }
    const std::vector<CraftedZipEntry> entries = entries_with(changed);
    const Archive archive = write_archive(fixture.temp.path(), entries, release_listing(entries));
    const auto checked = fixture.check(archive);
    ASSERT_TRUE(checked) << checked.error().message;
    ClientFileMap expected;
    std::vector<std::string> objects = {sha256_text("MZ new"), sha256_text("exec a.cfg\n")};
    // All 403 entries must be in the result, so one that a thread skipped would show up here.
    for (const CraftedZipEntry& entry : entries) expected[entry.name] = sha256_text(entry.data);
    for (const auto& [i, entry] : changed) objects.push_back(sha256_text(entry.data));
    std::sort(objects.begin(), objects.end());
    EXPECT_EQ(checked->release_files, expected);
    EXPECT_EQ(fixture.objects(), objects);
    EXPECT_TRUE(fs::is_empty(fixture.backup / "staging"));
  }
  const std::string link_error = "Ссылка или неподдерживаемый путь в папке клиента";
  const std::string size_error = "Размер записи ZIP клиента не совпал";
  // Harmless by itself; it becomes faulty because the game folder gets a link named "linked".
  const CraftedZipEntry through_link = zip_file("linked/a.txt", "a");
  // The name is only a placeholder and is replaced for each case, so that the entry fits the slot
  // it is put in.
  const CraftedZipEntry shorter = with(zip_file(key_of(0), "1234"), [](CraftedZipEntry& e) {
    e.deflate = true;
    e.declared_size = 5;
  });
  // The lower index decides the sentence. The first two rows swap the faults over a wide distance,
  // so neither kind of fault wins by its nature. The last row sets them side by side, at 200 and
  // 201, where the order of finishing is most likely to differ from the order in the directory.
  const struct {
    const char* name;
    int link_at;
    int short_at;
    std::string error;
  } kCases[] = {
      {"the link first", 20, 380, link_error},
      {"the short entry first", 380, 20, size_error},
      {"next to each other", 201, 200, size_error},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UpdateFixture fixture;
    ASSERT_TRUE(write_setting(fixture.db, "official_client_baseline",
                              *serialize_client_baseline(baseline_for(fixture.game))));
    fs::create_directories(fixture.temp.path() / "elsewhere");
    // Leads out of the game folder, so anything written through it would land in "elsewhere",
    // which is checked at the end.
    fs::create_directory_symlink(fixture.temp.path() / "elsewhere", fixture.game / "linked");
    CraftedZipEntry short_entry = shorter;
    // With the usual name of its slot, the entry differs from an ordinary one just in its data and
    // size.
    short_entry.name = key_of(c.short_at);
    const std::vector<CraftedZipEntry> entries =
        entries_with({{c.link_at, through_link}, {c.short_at, short_entry}});
    const Archive archive = write_archive(fixture.temp.path(), entries, release_listing(entries));
    const auto before = snapshot_tree(fixture.game);
    expect_error(fixture.check(archive), c.error);
    EXPECT_EQ(snapshot_tree(fixture.game), before);
    EXPECT_TRUE(fs::is_empty(fixture.temp.path() / "elsewhere"));
  }
}

TEST(ClientArchiveCheck, TheUpdateSinkRefusesWhatItCannotStage) {
  const std::vector<CraftedZipEntry> entries = client_entries();
  {
    SCOPED_TRACE("a link on the way in the game folder");
    UpdateFixture fixture;
    // The real folder has to go first, since the link takes its name. The one entry below it
    // equals the baseline and needs no staging, yet the update is refused: the way to an unchanged
    // file is checked too.
    fs::remove_all(fixture.game / "valve");
    fs::create_directories(fixture.temp.path() / "elsewhere");
    fs::create_directory_symlink(fixture.temp.path() / "elsewhere", fixture.game / "valve");
    const Archive archive = write_archive(fixture.temp.path(), entries, release_listing(entries));
    expect_error(fixture.check(archive), "Ссылка или неподдерживаемый путь в папке клиента");
    EXPECT_TRUE(fs::is_empty(fixture.temp.path() / "elsewhere"));
  }
  {
    SCOPED_TRACE("a staging folder that cannot be made");
    UpdateFixture fixture;
    const Archive archive = write_archive(fixture.temp.path(), entries, release_listing(entries));
    // A plain file under that name keeps the folder from being made. Two of the entries differ
    // from the baseline, so the update does need it.
    write_file(fixture.backup / "staging", "a file in the folder's place");
    expect_error(fixture.check(archive), "Не удалось распаковать обновление");
  }
}

TEST(ClientArchiveCheck, TheBootstrapWritesEveryFileUnderItsKey) {
  TempFolder temp;
  std::vector<CraftedZipEntry> entries = client_entries();
  // The archive, the release and the disk each spell this path differently: the entry is matched
  // to the list without regard to case and written under the lower-case key.
  entries.push_back(zip_file("Cstrike/Maps/De_Dust2.BSP", "map"));
  // Long and deflated, to cover an entry whose stored size is far below its real one.
  CraftedZipEntry deflated = zip_file("valve/big.txt", std::string(100000, 'q'));
  deflated.deflate = true;
  entries.push_back(deflated);
  entries.push_back(zip_file("valve/empty.txt", ""));
  ClientRelease release = release_listing(entries);
  // Index 3 is the map, the first entry after the three client files. Its size stays as listed.
  release.files[3].path = "cstrike/MAPS/de_dust2.bsp";
  const Archive archive = write_archive(temp.path(), entries, release);
  const auto extracted = extract_fresh(temp.path(), archive);
  ASSERT_TRUE(extracted) << extracted.error().message;
  const fs::path destination = temp.path() / ".client-test";
  EXPECT_EQ(read_file(destination / "cstrike/maps/de_dust2.bsp"), "map");
  EXPECT_EQ(extracted->at("cstrike/maps/de_dust2.bsp"), sha256_text("map"));
  EXPECT_EQ(extracted->at("valve/big.txt"), sha256_text(std::string(100000, 'q')));
  EXPECT_EQ(read_file(destination / "valve/big.txt"), std::string(100000, 'q'));
  // An empty file is still a file: it gets an entry in the result, with the digest of no bytes.
  EXPECT_EQ(extracted->at("valve/empty.txt"), sha256_text(""));
  // Three client files and the three added here, with no second key for the map's other spellings.
  EXPECT_EQ(extracted->size(), 6u);
}

// The whole directory is checked before any entry is read: a refusal there writes nothing, one in
// an entry's data leaves what came before it for the caller to remove.
TEST(ClientArchiveCheck, ABootstrapThatFailsLeavesWhatItWroteForItsCallerToRemove) {
  {
    SCOPED_TRACE("a listed file missing");
    TempFolder temp;
    const std::vector<CraftedZipEntry> entries = client_entries();
    ClientRelease release = release_listing(entries);
    // The three entries before it are good, so an extraction that wrote while it was still
    // checking would leave files behind.
    release.files.push_back({"valve/gone.txt", 1});
    const Archive archive = write_archive(temp.path(), entries, release);
    expect_error(extract_fresh(temp.path(), archive), "Некорректный манифест обновлений");
    EXPECT_TRUE(fs::is_empty(temp.path() / ".client-test"));
  }
  {
    SCOPED_TRACE("the last entry shorter than declared");
    TempFolder temp;
    std::vector<CraftedZipEntry> entries = client_entries();
    // Put last on purpose, so that the good entries are already written when its data turns out
    // one byte short.
    entries.push_back(with(zip_file("valve/short.txt", "1234"), [](CraftedZipEntry& e) {
      e.deflate = true;
      e.declared_size = 5;
    }));
    const Archive archive = write_archive(temp.path(), entries, release_listing(entries));
    expect_error(extract_fresh(temp.path(), archive), "Размер записи ZIP клиента не совпал");
    // The file written before the fault is whole and stays in place; the extraction does not clean
    // up after itself.
    EXPECT_EQ(read_file(temp.path() / ".client-test" / "valve" / "readme.txt"), "hello");
  }
}

TEST(ExtractZipEntry, WritesANewFileOnlyAndHashesWhatItWrote) {
  TempFolder temp;
  std::set<fs::path> created;
  // Makes a reader that hands out the bytes piece by piece and remembers its position, which is
  // why the lambda is mutable. At the end it returns 0, which ends the data, while a null result
  // reports a failed read.
  const auto reader = [](std::string bytes) {
    return [bytes, at = std::size_t{0}](char* buffer, std::size_t capacity) mutable
           -> std::optional<std::size_t> {
      const std::size_t n = std::min(capacity, bytes.size() - at);
      std::copy_n(bytes.data() + at, n, buffer);
      at += n;
      return n;
    };
  };
  const auto digest = extract_zip_entry(temp.path(), created, "a/b/c.txt", reader("content"));
  ASSERT_TRUE(digest) << digest.error().message;
  EXPECT_EQ(*digest, sha256_text("content"));
  // The set gets the folder that holds the file; its parent "a" is not listed separately.
  EXPECT_EQ(created, std::set<fs::path>{temp.path() / "a/b"});
  // The name is taken by now. The call must fail and leave the first content in place, which the
  // read below confirms.
  expect_error(extract_zip_entry(temp.path(), created, "a/b/c.txt", reader("other")),
               "Не удалось сохранить данные пресета");
  EXPECT_EQ(read_file(temp.path() / "a/b/c.txt"), "content");
  // The first read already returns 0, and the entry still succeeds.
  const auto empty = extract_zip_entry(temp.path(), created, "a/b/empty", reader(""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, sha256_text(""));
  // A failed read is answered with the same sentence as a file that cannot be written.
  expect_error(extract_zip_entry(temp.path(), created, "a/d.txt",
                                 [](char*, std::size_t) -> std::optional<std::size_t> {
                                   return std::nullopt;
                                 }),
               "Не удалось сохранить данные пресета");
}
