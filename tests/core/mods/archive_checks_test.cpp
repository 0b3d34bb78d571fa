/*
 * Checks the two gates a downloaded mod passes: the form of its catalog id, and the size and
 * SHA-256 of its archive. Tables of cases change one property at a time from a valid value, so
 * each refusal has a single cause. The error text tells which check refused a file, and through it
 * the order of the checks.
 */
#include "core/mods/archive_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// The same message covers a digest that is not 64 hexadecimal digits, not just a wrong size.
constexpr std::string_view kBadSize = "Размер ZIP-архива недопустим.";
// SHA-256 of "abc".
constexpr std::string_view kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

}  // namespace

TEST(CatalogFileId, IsTwentySixCharactersOfCrockfordsAlphabet) {
  // Ten digits and sixteen letters make 26. In the cases below, substr(1) leaves 25 characters and
  // one is put in front, so the length is right again and the new character alone decides.
  const std::string valid = "0123456789ABCDEFGHJKMNPQRS";
  const struct {
    const char* name;
    std::string text;
    bool valid;
  } kCases[] = {
      {"digits and the first allowed letters", valid, true},
      {"the last allowed letters", "TVWXYZ0123456789ABCDEFGHJK", true},
      {"U", "U" + valid.substr(1), false},
      {"I", "I" + valid.substr(1), false},
      {"L", "L" + valid.substr(1), false},
      {"O", "O" + valid.substr(1), false},
      {"lower case", "a" + valid.substr(1), false},
      {"25 characters", valid.substr(1), false},
      {"27 characters", valid + "T", false},
      {"a dash", "-" + valid.substr(1), false},
      {"empty", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_catalog_file_id(c.text), c.valid);
  }
}

TEST(VerifyArchiveFile, ChecksTheAnnouncedSizeBeforeTheDigest) {
  TempFolder folder;
  const fs::path archive = folder.path() / "mod.zip";
  write_file(archive, "abc");
  std::string upper(kAbcDigest);
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string other(kAbcDigest);
  // The digest starts with b, so this one stays well-formed and fails only on comparison.
  other[0] = 'c';
  const struct {
    const char* name;
    fs::path file;
    std::string digest;
    std::uint64_t size;
    std::string error;
  } kCases[] = {
      {"matching", archive, std::string(kAbcDigest), 3, ""},
      {"upper-case digest", archive, upper, 3, ""},
      {"another digest", archive, other, 3, "Контрольная сумма файла не совпала"},
      {"a byte shorter", archive, std::string(kAbcDigest), 4, std::string(kBadSize)},
      {"a byte longer", archive, std::string(kAbcDigest), 2, std::string(kBadSize)},
      {"63 digits", archive, std::string(kAbcDigest.substr(1)), 3, std::string(kBadSize)},
      {"not hexadecimal", archive, "g" + std::string(kAbcDigest.substr(1)), 3,
       std::string(kBadSize)},
      {"size 0", archive, std::string(kAbcDigest), 0, std::string(kBadSize)},
      {"above 100 MiB though the file exists", archive, std::string(kAbcDigest), 104857601,
       std::string(kBadSize)},
      {"missing", folder.path() / "none.zip", std::string(kAbcDigest), 3, "Архив не найден"},
      {"a folder", folder.path(), std::string(kAbcDigest), 3, "Архив не найден"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto verified = verify_archive_file(c.file, c.digest, c.size);
    if (c.error.empty()) {
      EXPECT_TRUE(verified) << verified.error().message;
    } else {
      expect_error(verified, c.error);
    }
  }
}

// The largest size allowed gets past the bounds and is hashed: a wrong digest is what refuses it.
TEST(VerifyArchiveFile, AcceptsAnArchiveOfExactlyOneHundredMebibytes) {
  TempFolder folder;
  const fs::path archive = folder.path() / "big.zip";
  write_file(archive, "");
  // Growing the file fills it with zeros without building 100 MiB in memory; 104857600 is 100 *
  // 1024 * 1024.
  fs::resize_file(archive, 104857600);
  expect_error(verify_archive_file(archive, kAbcDigest, 104857600),
               "Контрольная сумма файла не совпала");
}
