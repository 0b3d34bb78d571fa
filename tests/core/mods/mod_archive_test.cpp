/*
 * Feeds crafted ZIP files to validate_mod_archive and entry lists to reject_protected_configs. A
 * case describes its entries, Validation writes them to a temporary archive, and the result is
 * either the root with the mapped target paths or one exact error message. Accepted and refused
 * cases sit on both sides of the limits for entry count, compression ratio and total size, so a
 * shifted limit fails a test.
 */
#include "core/mods/mod_archive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/zip_builder.h"
#include "tests/temp_folder.h"
#include "tests/test_support.h"

namespace {

using Entries = std::vector<CraftedZipEntry>;

const std::string kInvalidPath = "В архиве найден недопустимый путь.";
const std::string kForbiddenType = "Архив содержит запрещённый тип файла.";
const std::string kTooLarge = "Распакованный размер архива слишком велик.";
const std::string kSamePaths = "В архиве есть файлы с одинаковыми путями.";
const std::string kStructure = "Некорректная структура архива модификации. Файл пропущен.";
const std::string kDamaged = "Повреждённая запись ZIP.";

// The mode's type bits 040000 mark a directory, and the callers end the name with a slash or
// backslash.
CraftedZipEntry folder(std::string name) {
  CraftedZipEntry entry = zip_file(std::move(name), "");
  entry.external_attributes = unix_mode_attributes(040755);
  return entry;
}

CraftedZipEntry with_mode(CraftedZipEntry entry, std::uint32_t mode) {
  entry.external_attributes = unix_mode_attributes(mode);
  return entry;
}

// An entry whose directory declares `size` unpacked bytes from `compressed` stored ones.
CraftedZipEntry declared(std::string name, std::uint32_t size, std::uint32_t compressed) {
  // The data really has `compressed` bytes; only the declared size is overridden. That allows
  // sizes of hundreds of MiB without producing that much data.
  CraftedZipEntry entry = zip_file(std::move(name), std::string(compressed, 'z'));
  entry.declared_size = size;
  return entry;
}

Entries many_files(int count) {
  Entries entries;
  // The names lie below maps/, so the archive has a valid structure and only the number of entries
  // can decide.
  for (int i = 0; i < count; ++i) entries.push_back(zip_file("maps/m" + std::to_string(i) + ".bsp"));
  return entries;
}

// Member order matters: archive is derived from folder, and the constructor body then writes to
// it. The callers use a temporary Validation, so their result is read after this object is gone.
struct Validation {
  TempFolder folder;
  std::filesystem::path archive = folder.path() / "mod.zip";
  explicit Validation(const Entries& entries) { write_zip(archive, entries); }
  Result<ValidatedArchive> run() const { return validate_mod_archive(archive); }
};

}  // namespace

TEST(ValidateModArchive, MapsEveryFileBelowCstrikeFromItsRoot) {
  // The root is the lower-cased prefix that is cut from each name before "cstrike/" goes in front.
  // "MyPack/CStrike/maps/de_x.bsp" has the root "mypack/cstrike" and gives
  // "cstrike/maps/de_x.bsp". With an empty root the whole name is kept, so "maps/de_x.bsp" gives
  // the same target. An empty target list means that the paths are not compared.
  const struct {
    const char* name;
    Entries entries;
    std::string root;
    std::vector<std::string> targets;
  } kCases[] = {
      {"cstrike root", {zip_file("cstrike/maps/de_x.bsp")}, "cstrike", {"cstrike/maps/de_x.bsp"}},
      {"wrapped root", {zip_file("MyPack/CStrike/maps/de_x.bsp")}, "mypack/cstrike",
       {"cstrike/maps/de_x.bsp"}},
      {"game folder first", {zip_file("maps/de_x.bsp")}, "", {"cstrike/maps/de_x.bsp"}},
      {"configs only", {zip_file("configs/extra.cfg")}, "", {"cstrike/configs/extra.cfg"}},
      {"stray file beside a game folder", {zip_file("maps/de_x.bsp"), zip_file("readme.txt")}, "",
       {"cstrike/maps/de_x.bsp", "cstrike/readme.txt"}},
      {"roots differing by case only", {zip_file("Cstrike/maps/a.bsp"), zip_file("cstrike/maps/b.bsp")},
       "cstrike", {"cstrike/maps/a.bsp", "cstrike/maps/b.bsp"}},
      {"folders skipped, backslashes and dot parts normalised",
       {folder("cstrike/"), folder("cstrike\\sound\\"), zip_file("cstrike\\sound\\./a.wav")},
       "cstrike", {"cstrike/sound/a.wav"}},
      {"no dot: the extension is the whole path", {zip_file("cstrike/maps/notes")}, "cstrike",
       {"cstrike/maps/notes"}},
      // The reader shows a NUL in a name as a space, so what is checked is what gets written.
      {"a NUL in a name", {zip_file(std::string("cstrike/maps/a\0b.bsp", 20))}, "cstrike",
       {"cstrike/maps/a b.bsp"}},
      {"an MS-DOS entry", {[] {
         CraftedZipEntry entry = zip_file("maps/a.bsp");
         // System 0 is MS-DOS, where the attributes are DOS flags and not a Unix mode, so no file
         // type may be read from them.
         entry.made_by_system = 0;
         entry.external_attributes = 0x01;  // read-only
         return entry;
       }()},
       "", {"cstrike/maps/a.bsp"}},
      {"a 2 MiB entry at ratio 40", {declared("maps/big.bsp", 2097152, 51200)}, "",
       {"cstrike/maps/big.bsp"}},
      {"1 MiB at any ratio", {declared("maps/big.bsp", 1048576, 1024)}, "",
       {"cstrike/maps/big.bsp"}},
      {"4000 entries", many_files(4000), "", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto validated = Validation(c.entries).run();
    ASSERT_TRUE(validated) << validated.error().message;
    EXPECT_EQ(validated->root, c.root);
    // Only the 4000-entry case has no list; being accepted is all it has to show.
    if (c.targets.empty()) continue;
    std::vector<std::string> targets;
    for (const ArchiveEntry& entry : validated->entries) targets.push_back(entry.path);
    EXPECT_EQ(targets, c.targets);
  }
}

TEST(ValidateModArchive, KeepsTheNameTheSizeAndTheOrderOfTheDirectory) {
  // The folder entry stands between the files to show that dropping it leaves their order alone.
  const auto validated =
      Validation({zip_file("maps/b.bsp", "bbb"), folder("maps/"), zip_file("Maps\\a.BSP", "a")}).run();
  ASSERT_TRUE(validated) << validated.error().message;
  ASSERT_EQ(validated->entries.size(), 2u);
  EXPECT_EQ(validated->entries[0].name, "maps/b.bsp");
  EXPECT_EQ(validated->entries[0].size, 3u);
  // name stays as the archive spells it, backslash included, while path gets forward slashes and
  // the "cstrike/" prefix but keeps its letter case.
  EXPECT_EQ(validated->entries[1].name, "Maps\\a.BSP");
  EXPECT_EQ(validated->entries[1].path, "cstrike/Maps/a.BSP");
}

TEST(ValidateModArchive, RefusesWhatIsUnsafeOrMalformedWithTheFirstFailingCheck) {
  CraftedZipEntry encrypted = zip_file("maps/a.bsp");
  // Bit 0 of a ZIP entry's flags marks it as encrypted.
  encrypted.flags = 1;
  CraftedZipEntry unknown_method = zip_file("maps/a.bsp");
  unknown_method.method = 12;  // bzip2
  CraftedZipEntry encrypted_folder = folder("maps/");
  // Paired below with an entry of unknown method, so that two checks could fail and the message
  // shows which one wins.
  encrypted_folder.flags = 1;

  // The ratio check works on whole numbers: 2097152 / 51200 is 40.96 and passes in the table of
  // accepted archives, while 2097152 / 51150 is just over 41 and is refused here. An entry of
  // exactly 1 MiB passes there even at ratio 1024. The total limit is passed by one byte:
  // 209715200 + 209715201 is 400 MiB + 1, with each ratio only about 20, so the ratio cannot be
  // the cause.
  const struct {
    const char* name;
    Entries entries;
    std::string error;
  } kCases[] = {
      {"4001 entries", many_files(4001), "В архиве слишком много файлов."},
      {"encrypted", {encrypted}, "Зашифрованные ZIP-архивы не принимаются."},
      {"unknown method", {zip_file("maps/ok.bsp"), unknown_method}, kDamaged},
      {"link", {with_mode(zip_file("maps/a.bsp", "/etc/passwd"), 0120777)}, kInvalidPath},
      {"FIFO", {with_mode(zip_file("maps/a.bsp"), 010644)}, kInvalidPath},
      {"character device", {with_mode(zip_file("maps/a.bsp"), 020644)}, kInvalidPath},
      {"block device", {with_mode(zip_file("maps/a.bsp"), 060644)}, kInvalidPath},
      {"socket", {with_mode(zip_file("maps/a.bsp"), 0140644)}, kInvalidPath},
      {"parent part", {zip_file("maps/../../x.bsp")}, kInvalidPath},
      {"parent first", {zip_file("../x.bsp")}, kInvalidPath},
      {"absolute", {zip_file("/cstrike/maps/x.bsp")}, kInvalidPath},
      {"drive letter", {zip_file("C:/cstrike/maps/x.bsp")}, kInvalidPath},
      {"empty name", {zip_file("")}, kInvalidPath},
      {"device name", {zip_file("maps/con.bsp")}, kInvalidPath},
      {"NUL hiding a parent part", {zip_file(std::string("maps/a\0/../../../x.bsp", 23))},
       kInvalidPath},
      {"program", {zip_file("cstrike/sound/x.WAV.exe")}, kForbiddenType},
      {"script", {zip_file("cstrike/sound/setup.Sh")}, kForbiddenType},
      {"library", {zip_file("cstrike/dlls/mp.dll")}, kForbiddenType},
      {"loadable on Linux", {zip_file("cstrike/cl_dlls/client.so")}, kForbiddenType},
      {"NUL before a forbidden extension", {zip_file(std::string("maps/a.bsp\0.exe", 15))},
       kForbiddenType},
      {"a 2 MiB entry at ratio 41", {declared("maps/big.bsp", 2097152, 51150)}, kTooLarge},
      {"over 400 MiB in all",
       {declared("maps/a.bsp", 209715200, 10000000), declared("maps/b.bsp", 209715201, 10000000)},
       kTooLarge},
      {"same name exactly", {zip_file("maps/a.bsp"), zip_file("maps/a.bsp", "y")}, kSamePaths},
      {"same path by case", {zip_file("Maps/A.bsp"), zip_file("maps/a.BSP")}, kSamePaths},
      {"same target after the root",
       {zip_file("cstrike/cstrike/maps/a.bsp"), zip_file("cstrike/maps/a.bsp")}, kSamePaths},
      {"folders only", {folder("maps/"), folder("cstrike/")}, "Архив не содержит файлов модификации."},
      {"no entry", {}, "Архив не содержит файлов модификации."},
      {"two roots", {zip_file("cstrike/maps/a.bsp"), zip_file("maps/b.bsp")}, kStructure},
      {"no root", {zip_file("readme.txt")}, kStructure},
      {"stray file beside a cstrike root", {zip_file("cstrike/maps/a.bsp"), zip_file("readme.txt")},
       kStructure},
      {"a file named like the root", {zip_file("cstrike")}, kStructure},
      {"a Cstrike folder inside the root's rest", {zip_file("pack/cstrike/CStrike/maps/a.bsp")},
       kStructure},
      {"a damaged entry decides before an encrypted folder",
       {unknown_method, encrypted_folder}, kDamaged},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The exact message is compared, so a case refused for another reason fails too.
    expect_error(Validation(c.entries).run(), c.error);
  }
}

TEST(ValidateModArchive, RefusesWhatIsNoReadableArchive) {
  TempFolder folder;
  expect_error(validate_mod_archive(folder.path() / "missing.zip"), "Архив не найден");
  // A folder in the archive's place gets the same message as a missing file.
  expect_error(validate_mod_archive(folder.path()), "Архив не найден");
  write_file(folder.path() / "text.zip", "not a zip at all");
  // The file exists but is no ZIP, which gives a different message from a missing one.
  expect_error(validate_mod_archive(folder.path() / "text.zip"), "Не удалось открыть ZIP-архив.");
  // A FIFO in the archive's place is refused without waiting for a writer.
  const auto fifo = folder.path() / "fifo.zip";
  // The quotes keep a path with spaces as one shell argument. A status of 0 means that mkfifo made
  // the pipe.
  ASSERT_EQ(std::system(("mkfifo '" + fifo.string() + "'").c_str()), 0);
  expect_error(validate_mod_archive(fifo), "Архив не найден");

  // A local header that disagrees with the directory is a damaged archive.
  std::string bytes = build_zip({zip_file("maps/a.bsp", "abc")});
  // The fixed part of a local header is 30 bytes long, so byte 30 is the first letter of the name.
  // The local copy now says "Maps/a.bsp" while the directory still says "maps/a.bsp".
  bytes[30] = 'M';  // the local header's copy of the name
  write_file(folder.path() / "disagreeing.zip", bytes);
  // Only the refusal is checked here, not its message.
  EXPECT_FALSE(validate_mod_archive(folder.path() / "disagreeing.zip"));
}

TEST(RejectProtectedConfigs, RefusesTheClientsOwnConfigurationInAnyCase) {
  const std::string kRefused = "Мод не может заменить системную конфигурацию игры";
  // All five names lie directly below cstrike/, in mixed case, because the comparison must ignore
  // case.
  for (const char* path : {"cstrike/config.cfg", "cstrike/UserConfig.cfg", "cstrike/launcher.cfg",
                           "cstrike/AUTOEXEC.CFG", "cstrike/MiscellaneousSettings.vdf"}) {
    SCOPED_TRACE(path);
    // The protected path comes second, so the check has to go past a harmless first entry. The
    // archive name "y" gives no hint: the target path decides.
    expect_error(reject_protected_configs({{"x", "cstrike/maps/a.bsp", 1}, {"y", path, 1}}),
                 kRefused);
  }
  EXPECT_TRUE(reject_protected_configs({}));
  // The whole path must match: the same name in a subfolder, or with another ending added, is
  // accepted.
  EXPECT_TRUE(reject_protected_configs({{"x", "cstrike/cfg/config.cfg", 1},
                                        {"y", "cstrike/userconfig.cfg.bak", 1}}));
}
