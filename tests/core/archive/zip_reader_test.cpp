// The client check's own ZIP directory reader and entry reader: archives of real tools and
// crafted ones read as written; an end record, directory or local header that disagrees with
// the file or with each other refused; damaged data refused when it is read.
#include "core/archive/zip_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "tests/support/zip_builder.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// One entry as the test saw it, with what the directory says kept apart from what reading gave. An
// archive whose directory is accepted can still hold an entry whose data is refused, and the tests
// need to tell the two apart.
struct ReadBack {
  std::string name;
  ZipEntryType type = ZipEntryType::File;
  std::uint64_t size = 0;
  std::optional<std::string> data;  // nothing when reading it failed
};

// Each entry's data is read in pieces of 7 bytes, so that pieces end inside an entry.
std::optional<std::vector<ReadBack>> read_back(const fs::path& path, std::size_t max_entries = 100) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // A file that cannot be opened is a failure of the test itself, so it throws; an empty result is
  // kept for a refused directory.
  if (!file) throw std::runtime_error("cannot open " + path.string());
  // The reader is told the real size of the file, against which the offsets and sizes in the
  // archive can be checked.
  const auto directory = read_zip_directory(file.get(), fs::file_size(path), max_entries);
  if (!directory) return std::nullopt;
  std::vector<ReadBack> entries;
  for (const ZipDirectoryEntry& entry : *directory) {
    ZipEntryReader reader(file.get(), entry);
    // Starts as a present, empty string, so that an entry of no bytes reads back as "" and not as
    // a failed read.
    std::optional<std::string> data = std::string();
    char piece[7];
    for (;;) {
      // Three outcomes: no value is a failure, 0 is the end of the entry, and any other number is
      // how many bytes of the piece were filled, which may be fewer than 7.
      const std::optional<std::size_t> got = reader.read(piece, sizeof piece);
      if (!got) {
        // Pieces read before the failure are dropped too, so damaged data compares equal to
        // std::nullopt however far the reader got.
        data.reset();
        break;
      }
      if (*got == 0) break;
      data->append(piece, *got);
    }
    entries.push_back({entry.name, entry.type, entry.size, std::move(data)});
  }
  return entries;
}

// Uses the same file name on each call, so a loop over cases replaces the archive of the case
// before it. The result is complete in memory by then and does not depend on the file.
std::optional<std::vector<ReadBack>> read_back_bytes(const fs::path& folder, const std::string& bytes,
                                                     std::size_t max_entries = 100) {
  const fs::path path = folder / "archive.zip";
  write_file(path, bytes);
  return read_back(path, max_entries);
}

// ZIP fields are little-endian: 0x0800 is stored as 00 08. The bytes are overwritten in place, so
// the field must already be inside the string.
void put16(std::string& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}
// The low half goes first: 0xFFFFFF00 becomes 00 FF FF FF.
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  put16(bytes, at, value & 0xFFFF);
  put16(bytes, at + 2, value >> 16);
}
std::uint32_t get32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Goes from the highest byte down, so each turn shifts in the next lower one. The cast to
  // unsigned char matters where char is signed: a byte such as 0x82 would otherwise be widened
  // with ones and overwrite the bytes above it.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Two stored entries: a.txt (local header at 0) and b/c.bin (local header at 40).
const std::vector<CraftedZipEntry> kTwo = {zip_file("a.txt", "alpha"), zip_file("b/c.bin", "beta")};
// The first local header takes 30 fixed bytes, 5 for the name "a.txt" and 5 for the data "alpha".
// Changing the first entry of kTwo means changing this too.
constexpr std::size_t kSecondLocal = 40;

// Where the parts of a build_zip archive start.
struct Layout {
  std::size_t end;        // the end record
  std::size_t directory;  // the first central header
  // Holds only where the first entry's name has 5 bytes, as in kTwo; with other archives only the
  // other two fields may be used.
  std::size_t second_central;
};
Layout layout_of(const std::string& bytes) {
  // The end record is 22 bytes when it has no comment, so the layout has to be taken before a
  // comment is appended.
  const std::size_t end = bytes.size() - 22;
  // Byte 16 of the end record holds the offset of the directory.
  const std::size_t directory = get32(bytes, end + 16);
  // A central header has 46 fixed bytes, followed here by the 5 of "a.txt".
  return {end, directory, directory + 46 + 5};
}

}  // namespace

TEST(ReadZipDirectory, ReadsArchivesOfRealToolsAsWritten) {
  TempFolder folder;
  const fs::path source = folder.path() / "source";
  std::string map_bytes;
  // The pattern repeats after 251 bytes and starts 0, 138, 25. At 70000 bytes the file is longer
  // than a 16-bit number can count, and reading it back takes thousands of pieces.
  for (int i = 0; i < 70000; ++i) map_bytes += static_cast<char>((i * 7919) % 251);
  write_file(source / "cstrike" / "maps" / "de_real.bsp", map_bytes);
  write_file(source / "cstrike" / "sound" / "a.wav", std::string(50000, 's'));
  write_file(source / "cstrike" / "readme.txt", "");
  // The tools run from inside the source folder, so the stored names begin with "cstrike/" and not
  // with the temporary path.
  const std::string in_source = "cd '" + source.string() + "' && ";
  // Builds a shell command whose script stands in double quotes, so the Python code itself may use
  // single quotes only. The text in before is put ahead of the with statement and has to end with
  // a line break of its own. Only files are written, no folder entries.
  const auto python = [&](const std::string& name, const std::string& before) {
    return in_source + "python3 -c \"import zipfile,os\n" + before + "with zipfile.ZipFile('" +
           (folder.path() / (name + ".zip")).string() +
           "','w',zipfile.ZIP_DEFLATED) as z:\n for r,d,f in os.walk('cstrike'):\n"
           "  [z.write(os.path.join(r,n)) for n in f]\"";
  };
  struct Tool {
    std::string name;
    std::string command;
  };
  std::vector<Tool> tools = {
      {"zip", in_source + "zip -qr -D '" + (folder.path() / "zip.zip").string() + "' cstrike"},
      {"python", python("python", "")},
      // Every size, offset and count in its ZIP64 form, the end records too.
      {"python-zip64", python("python-zip64", "zipfile.ZIP64_LIMIT=-1\nzipfile.ZIP_FILECOUNT_LIMIT=-1\n")},
  };
  // 7z is tried only where it is installed; zip and python3 are required, since a command that
  // fails ends the test.
  if (std::system("command -v 7z >/dev/null 2>&1") == 0) {
    tools.push_back({"7z", in_source + "7z a -tzip -bd -bso0 '" +
                               (folder.path() / "7z.zip").string() + "' cstrike"});
  }
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.name);
    ASSERT_EQ(std::system(tool.command.c_str()), 0);
    const auto entries = read_back(folder.path() / (tool.name + ".zip"));
    ASSERT_TRUE(entries);
    // Tools may list the files in different orders; a map keyed by name makes the comparison
    // independent of that.
    std::map<std::string, std::string> contents;
    for (const ReadBack& entry : *entries) {
      // Checked before folders are skipped, so a folder entry has to read without failure as well.
      ASSERT_TRUE(entry.data) << entry.name;
      if (entry.name.ends_with('/')) continue;  // 7z lists the folders too
      EXPECT_EQ(entry.size, entry.data->size());
      contents[entry.name] = *entry.data;
    }
    // Comparing the whole map shows a missing file and an unexpected one alike.
    EXPECT_EQ(contents, (std::map<std::string, std::string>{
                            {"cstrike/maps/de_real.bsp", map_bytes},
                            {"cstrike/readme.txt", ""},
                            {"cstrike/sound/a.wav", std::string(50000, 's')}}));
  }
}

TEST(ReadZipDirectory, TakesNamesTypesAndTheLayoutsThatWritersLegitimatelyVary) {
  CraftedZipEntry link = zip_file("valve/link", "target");
  // 0120777 is the Unix mode of a symbolic link, 0120000 for the type and 0777 for the
  // permissions. The entry's data, "target", is where the link leads.
  link.external_attributes = unix_mode_attributes(0120777);
  CraftedZipEntry dos_link = link;
  dos_link.name = "valve/dos";
  // The attributes are still those of a link, but system 0 is DOS, where they carry no Unix mode;
  // the entry is therefore expected as a plain file.
  dos_link.made_by_system = 0;
  // Without the UTF-8 flag the name is CP437, where 0x82 is é, so it reads back as the two UTF-8
  // bytes C3 A9.
  CraftedZipEntry cp437 = zip_file("caf\x82.txt", "c");
  CraftedZipEntry flagged = zip_file("caf\x82.raw", "r");
  // Bit 11 says that the name is UTF-8 already. The lone byte 0x82 is not valid UTF-8, and the
  // reader is expected to hand it over unchanged.
  flagged.flags = 0x0800;
  CraftedZipEntry deflated = zip_file("valve/big.txt", std::string(100000, 'q'));
  deflated.deflate = true;
  const std::string plain = build_zip({link, dos_link, cp437, flagged, deflated, zip_file("e", "")});
  // In the order the entries were given to build_zip. Sizes are those of the unpacked data, so the
  // deflated entry counts 100000.
  const std::vector<ReadBack> expected = {
      {"valve/link", ZipEntryType::Link, 6, "target"},
      {"valve/dos", ZipEntryType::File, 6, "target"},
      {"caf\xC3\xA9.txt", ZipEntryType::File, 1, "c"},
      {"caf\x82.raw", ZipEntryType::File, 1, "r"},
      {"valve/big.txt", ZipEntryType::File, 100000, std::string(100000, 'q')},
      {"e", ZipEntryType::File, 0, ""},
  };
  const struct {
    const char* name;
    std::function<std::string()> bytes;
  } kCases[] = {
      {"as built", [&] { return plain; }},
      {"an archive comment",
       [&] {
         std::string bytes = plain + "note";
         // Byte 20 of the end record is the comment's length, here the 4 bytes of "note". The
         // offset comes from plain, as layout_of counts back from an end without a comment.
         put16(bytes, layout_of(plain).end + 20, 4);
         return bytes;
       }},
      // Read from the end, the comment's record comes first, but its directory is not there.
      {"a comment that holds an end record",
       [&] {
         // The signature and 18 zero bytes make a full 22-byte record. The length 4 is given so
         // that exactly the signature's bytes are taken.
         std::string fake = std::string("PK\x05\x06", 4) + std::string(18, '\0');
         // Both counts claim one entry, and the offset 65535 lies beyond this small archive, so a
         // reader that settles for the first signature found from the end would fail here.
         put16(fake, 8, 1);
         put16(fake, 10, 1);
         put32(fake, 16, 0xFFFF);
         std::string bytes = plain + fake;
         put16(bytes, layout_of(plain).end + 20, 22);
         return bytes;
       }},
  };
  TempFolder folder;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto entries = read_back_bytes(folder.path(), c.bytes());
    ASSERT_TRUE(entries);
    // Must end the test on a mismatch, because the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(entries->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(expected[i].name);
      EXPECT_EQ((*entries)[i].name, expected[i].name);
      EXPECT_EQ((*entries)[i].type, expected[i].type);
      EXPECT_EQ((*entries)[i].size, expected[i].size);
      EXPECT_EQ((*entries)[i].data, expected[i].data);
    }
  }
}

TEST(ReadZipDirectory, RefusesWhatDisagreesWithTheFileOrWithItself) {
  const std::string two = build_zip(kTwo);
  const Layout at = layout_of(two);
  // Each case starts from a fresh copy of the good archive, so a refusal can be put down to that
  // one change.
  const auto changed = [&](const std::function<void(std::string&)>& change) {
    std::string bytes = two;
    change(bytes);
    return bytes;
  };
  // In the changes below, offsets from at.end are fields of the end record, small bare numbers are
  // fields of the first local header, and those from kSecondLocal and at.second_central belong to
  // the second entry. The first name starts at byte 30, so writing 'A' there gives "A.txt" against
  // the directory's "a.txt"; a name length of 6 reads "a.txta", taking in the first byte of the
  // data.
  const struct {
    const char* name;
    std::string bytes;
    std::size_t max_entries = 100;
  } kCases[] = {
      {"empty file", ""},
      {"end record cut short", two.substr(0, two.size() - 1)},
      {"bytes after the end record", two + "x"},
      {"comment running past the end", changed([&](std::string& b) { put16(b, at.end + 20, 1); })},
      {"second disk", changed([&](std::string& b) { put16(b, at.end + 4, 1); })},
      {"directory on another disk", changed([&](std::string& b) { put16(b, at.end + 6, 1); })},
      {"disk's count differs from the total",
       changed([&](std::string& b) { put16(b, at.end + 8, 1); })},
      {"more entries than the directory holds", changed([&](std::string& b) {
         // Both counts are raised together; changing one alone would be refused as the mismatch of
         // the case before.
         put16(b, at.end + 8, 3);
         put16(b, at.end + 10, 3);
       })},
      {"fewer entries than the directory holds", changed([&](std::string& b) {
         // Again both counts, so what is left to notice is that one header does not fill the
         // directory's stated size.
         put16(b, at.end + 8, 1);
         put16(b, at.end + 10, 1);
       })},
      {"directory size past the end record",
       changed([&](std::string& b) { put32(b, at.end + 12, get32(b, at.end + 12) + 1); })},
      {"directory size short of its last entry",
       changed([&](std::string& b) { put32(b, at.end + 12, get32(b, at.end + 12) - 1); })},
      {"directory offset past the end record",
       changed([&](std::string& b) { put32(b, at.end + 16, at.end + 1); })},
      {"more entries than allowed", two, 1},
      {"central header signature", changed([&](std::string& b) { b[at.directory] = 'X'; })},
      {"local header signature", changed([&](std::string& b) { b[kSecondLocal] = 'X'; })},
      {"local header offset into the directory",
       changed([&](std::string& b) { put32(b, at.second_central + 42, at.directory); })},
      {"local header offset past the file",
       changed([&](std::string& b) { put32(b, at.second_central + 42, 0xFFFFFF00); })},
      {"local name in another case", changed([&](std::string& b) { b[30] = 'A'; })},
      {"local name longer", changed([&](std::string& b) { put16(b, 26, 6); })},
      {"local method", changed([&](std::string& b) { put16(b, 8, 8); })},
      {"local time", changed([&](std::string& b) { put16(b, 10, 1); })},
      {"local version above the central one", changed([&](std::string& b) { put16(b, 4, 45); })},
      {"local CRC", changed([&](std::string& b) { put32(b, 14, 1); })},
      {"local size", changed([&](std::string& b) { put32(b, 22, 6); })},
      // Both headers agree, but the data would run into the directory.
      {"data into the directory", changed([&](std::string& b) {
         // The compressed size stands at byte 18 of a local header and at byte 20 of a central
         // one. Both get 100, where "beta" has 4 bytes.
         put32(b, kSecondLocal + 18, 100);
         put32(b, at.second_central + 20, 100);
       })},
      {"size with no ZIP64 field", changed([&](std::string& b) {
         // 0xFFFFFFFF in a size field says that the real value is in a ZIP64 extra field, which
         // these headers do not have.
         put32(b, kSecondLocal + 22, 0xFFFFFFFF);
         put32(b, at.second_central + 24, 0xFFFFFFFF);
       })},
      {"two entries of one name", build_zip({zip_file("a.txt"), zip_file("a.txt")})},
      // The same after CP437 is read as UTF-8: two spellings of one name.
      {"two entries of one name as meant",
       build_zip({zip_file("caf\x82"), zip_file("caf\xC3\xA9")})},
      {"a NUL in a name", build_zip({zip_file(std::string("a\0b", 3))})},
  };
  TempFolder folder;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // No value means the directory itself was refused. Damage found only while reading data would
    // still give a list and so fail this check.
    EXPECT_FALSE(read_back_bytes(folder.path(), c.bytes, c.max_entries));
  }
}

TEST(ReadZipDirectory, ADataDescriptorMayLeaveTheLocalCrcAndSizesZero) {
  std::string bytes = build_zip(kTwo);
  const Layout at = layout_of(bytes);
  // Bit 3 announces that the CRC and sizes follow the data. It is set in both headers, at byte 6
  // of the local one and byte 8 of the central one, so that the flags agree.
  put16(bytes, kSecondLocal + 6, 0x0008);
  put16(bytes, at.second_central + 8, 0x0008);
  // CRC, compressed size and size of the local header; the directory keeps the real values, which
  // the reader has to use.
  for (const std::size_t field : {14, 18, 22}) put32(bytes, kSecondLocal + field, 0);
  TempFolder folder;
  const auto entries = read_back_bytes(folder.path(), bytes);
  ASSERT_TRUE(entries);
  EXPECT_EQ((*entries)[1].data, "beta");
  // Without the flag, the zeros disagree with the directory.
  put16(bytes, kSecondLocal + 6, 0);
  EXPECT_FALSE(read_back_bytes(folder.path(), bytes));
}

TEST(ZipEntryReader, RefusesDamagedDataWhenItIsRead) {
  const std::string text(3000, 't');
  // Gives a deflated entry of 3000 equal bytes with one thing altered, so each case names only its
  // own damage.
  const auto deflated = [&](const std::function<void(CraftedZipEntry&)>& change) {
    CraftedZipEntry entry = zip_file("d.txt", text);
    entry.deflate = true;
    change(entry);
    return entry;
  };
  CraftedZipEntry stored_crc = zip_file("s.txt", "stored");
  stored_crc.crc = 1;
  CraftedZipEntry unknown_method = zip_file("m.txt", "m");
  // Neither 0, stored, nor 8, deflate.
  unknown_method.method = 12;
  CraftedZipEntry longer = zip_file("l.txt", "12345");
  // The data has five bytes and the declared size says four.
  longer.declared_size = 4;
  const struct {
    const char* name;
    CraftedZipEntry entry;
    std::optional<std::string> data;
  } kCases[] = {
      {"stored, wrong CRC", stored_crc, std::nullopt},
      {"deflated, wrong CRC", deflated([](CraftedZipEntry& e) { e.crc = 1; }), std::nullopt},
      {"deflated, cut short", deflated([](CraftedZipEntry& e) { e.declared_compressed_size = 5; }),
       std::nullopt},
      {"deflated, not deflate data",
       [] {
         // Deflate takes its bits from the low end: the first says last block, the next two are
         // 11, a block type the format reserves, so decoding fails at once.
         CraftedZipEntry entry = zip_file("x.txt", "\xFF\xFF\xFF\xFF");
         entry.method = 8;
         return entry;
       }(),
       std::nullopt},
      {"unknown method", unknown_method, std::nullopt},
      // The reader gives what the data holds; the size is the caller's to judge.
      {"stored, longer than declared", longer, "12345"},
  };
  TempFolder folder;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto entries = read_back_bytes(folder.path(), build_zip({c.entry}));
    // The directory has to be accepted in every case here; the damage may show only in the entry's
    // data.
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->front().data, c.data);
  }
}
