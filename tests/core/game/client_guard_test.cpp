/*
 * These tests fix how the game's engine library is held to one expected content. The expected
 * SHA-256 is a setting in the database, and a copy named after that digest lies in the backup
 * store. check_engine_dll adopts the present library when no digest is stored, accepts it when the
 * digest matches, and otherwise puts the copy back. When it cannot restore, it returns an error
 * and leaves the library as it was. The fixture starts with an accepted library and no stored
 * digest, so a test that needs the copy first runs one check to create it.
 */
#include "core/game/client_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "platform/digest.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

const char kSetting[] = "engine_mini_sha256";
const char kLibrary[] = "velmora_engine_mini.dll";
// The lengths matter as well as the difference: this text has 23 bytes and kForeign has 22, which
// the test of a failed replacement relies on.
const std::string kAccepted = "engine library, build 1";
const std::string kForeign = "someone else's library";
// SHA-256 of kAccepted.
const std::string kAcceptedDigest =
    "804485e58685b0e0deccd040a0ec755a7f2a94baf7ac0248b4712048e20e83bf";

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A game folder holding the library, its store and its backup store.
struct Guard : ::testing::Test {
  // The members are initialised in the order they are declared, and the paths below are built from
  // this folder and from each other, so the order must stay. Only the temporary folder goes
  // through fs::canonical, which needs an existing path; "game" does not exist yet.
  TempFolder temp;
  fs::path game = fs::canonical(temp.path()) / "game";
  fs::path library = game / kLibrary;
  fs::path backup = temp.path() / "backup";
  fs::path copy = backup / "client" / (kAcceptedDigest + ".dll");
  Connection db{nullptr};

  void SetUp() override {
    write_file(game / "cstrike.exe", "MZ");
    write_file(library, kAccepted);
    // Ties the written-out digest to kAccepted: if the text is edited without the constant, each
    // test stops here and not at a confusing mismatch later.
    ASSERT_EQ(*sha256_file(library), kAcceptedDigest);
    auto opened = open_database(temp.path() / "launcher.db");
    ASSERT_TRUE(opened);
    db = std::move(*opened);
  }

  // The dereference opens the Result; the optional that remains is empty when no digest is stored.
  std::optional<std::string> setting() { return *read_setting(db, kSetting); }
  void store_setting(const std::string& value) { ASSERT_TRUE(write_setting(db, kSetting, value)); }
  Result<void> check() { return check_engine_dll(game, db, backup); }
};

TEST_F(Guard, AdoptsThePresentLibraryWhenNoneIsExpected) {
  ASSERT_TRUE(check());
  EXPECT_EQ(setting(), kAcceptedDigest);
  EXPECT_EQ(read_file(copy), kAccepted);
}

TEST_F(Guard, AcceptsTheExpectedLibraryAndWritesItsDigestPlainly) {
  // Stored digests in upper case or with blanks around them still match, and a successful check
  // rewrites the setting in lower case without the blanks.
  for (const std::string& stored : {kAcceptedDigest, upper(kAcceptedDigest),
                                    "  " + kAcceptedDigest + "\n"}) {
    SCOPED_TRACE(stored);
    store_setting(stored);
    ASSERT_TRUE(check());
    EXPECT_EQ(setting(), kAcceptedDigest);
    EXPECT_EQ(read_file(copy), kAccepted);
  }
}

TEST_F(Guard, PutsTheExpectedLibraryBackOverAChangedOne) {
  // This first check stores the digest and makes the copy; without it the changed library below
  // would itself be adopted as the expected one.
  ASSERT_TRUE(check());
  write_file(library, kForeign);
  ASSERT_TRUE(check());
  EXPECT_EQ(read_file(library), kAccepted);
  EXPECT_EQ(setting(), kAcceptedDigest);
  // No temporary file is left beside the restored library.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(game)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"cstrike.exe", kLibrary}));
}

TEST_F(Guard, AFailedReplacementLeavesTheChangedLibrary) {
  ASSERT_TRUE(check());
  write_file(library, kForeign);
  Result<void> result;
  {
    // The limit of 22 bytes stops the 23-byte replacement one byte short. The inner block ends the
    // limit before the assertions run.
    const FileSizeLimit limit(kForeign.size());
    result = check();
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Не удалось заменить DLL");
  EXPECT_EQ(read_file(library), kForeign);
}

// The setting may name the copy in upper case, and the game may spell the library otherwise.
TEST_F(Guard, FindsTheLibraryAndItsCopyInAnyLetterCase) {
  ASSERT_TRUE(check());
  fs::remove(library);
  const fs::path spelled = game / "Velmora_Engine_Mini.DLL";
  write_file(spelled, kForeign);
  store_setting(upper(kAcceptedDigest));
  ASSERT_TRUE(check());
  EXPECT_EQ(read_file(spelled), kAccepted);
  // The replacement takes over the spelling found in the folder, so no second file appears under
  // the usual name.
  EXPECT_FALSE(fs::exists(library));
  EXPECT_EQ(setting(), kAcceptedDigest);
}

TEST_F(Guard, RefusesAndChangesNothing) {
  const struct {
    const char* name;
    std::string stored;
    std::string copy_content;  // empty: no copy
    std::string error;
  } kCases[] = {
      {"63 digits", kAcceptedDigest.substr(1), "", "Некорректная контрольная сумма DLL"},
      {"a letter that is no digit", "g" + kAcceptedDigest.substr(1), "",
       "Некорректная контрольная сумма DLL"},
      {"no copy", kAcceptedDigest, "",
       "DLL изменён, а резервная копия с нужной суммой отсутствует"},
      {"an altered copy", kAcceptedDigest, kForeign + "!", "Резервная копия DLL повреждена"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so a copy left by the case before has to go, or "no copy" would
    // not be tested.
    fs::remove_all(backup);
    if (!c.copy_content.empty()) write_file(copy, c.copy_content);
    write_file(library, kForeign);
    store_setting(c.stored);
    const auto result = check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_EQ(read_file(library), kForeign);
    // The setting must stay exactly as stored, even when it is malformed: a refusal neither
    // corrects it nor adopts the foreign library's digest.
    EXPECT_EQ(setting(), c.stored);
  }
}

TEST_F(Guard, NeedsTheLibraryWhetherOrNotADigestIsStored) {
  fs::remove(library);
  // The case without a digest must come first, because the second pass stores one in the same
  // database.
  for (const bool digest_stored : {false, true}) {
    SCOPED_TRACE(digest_stored);
    if (digest_stored) store_setting(kAcceptedDigest);
    const auto result = check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "velmora_engine_mini.dll не найден в папке игры");
  }
}

// The game could mean either file.
TEST_F(Guard, RefusesTwoSpellingsOfTheLibrary) {
  write_file(game / "VELMORA_ENGINE_MINI.DLL", kForeign);
  const auto result = check();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Некорректный путь");
}

// A copy cut short (by a crash while an earlier version copied it) is made again the next time
// the library is accepted, so that a later restore has a sound copy.
TEST_F(Guard, ReplacesABrokenCopyOfTheAcceptedLibrary) {
  write_file(copy, kAccepted.substr(0, 6));
  // With the digest stored, the check takes the path of a matching library and not that of
  // adoption, and the broken copy must be noticed there too.
  store_setting(kAcceptedDigest);
  ASSERT_TRUE(check());
  EXPECT_EQ(read_file(copy), kAccepted);
  write_file(library, kForeign);
  ASSERT_TRUE(check());
  EXPECT_EQ(read_file(library), kAccepted);
}

}  // namespace
