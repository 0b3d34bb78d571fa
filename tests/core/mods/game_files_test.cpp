/*
 * Checks the calls that judge a game path, find its file on disk, copy that file to the backup
 * store and write or delete files in the game folder. A path is first judged by its text alone,
 * then against the real folder, where letter case, links and the kind of file matter. Contents are
 * passed by blob id, and a plan maps each path to such an id or to nothing, which deletes the
 * file. Many tests compare the whole game folder before and after, so a half-done change or a
 * leftover temporary file shows up; injected faults make a chosen file call fail.
 */
#include "core/mods/game_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/core/mods/mod_fixture.h"
#include "tests/file_call_faults.h"

namespace fs = std::filesystem;

namespace {

// The first sentence answers a path refused for its text, the second a well-formed path that meets
// a link, the wrong kind of file or two matching folders on disk.
constexpr std::string_view kOutside = "Запись за пределы папки игры запрещена";
constexpr std::string_view kNonStandard = "Ссылки и нестандартные пути в папке игры не изменяются";

}  // namespace

// The call answers the normalised path, with nullopt as the refusal. Backslashes, doubled slashes
// and single-dot parts are folded away and letter case is kept, while a dot-dot part is refused
// even where it would stay inside the game folder.
TEST(GamePathRules, NormaliseAcceptablePathsAndRefuseTheRest) {
  // Puts the length limit to the byte: "cs/" and 237 letters make 240 bytes and pass, "cs/" and
  // all 238 make 241 and are refused.
  const std::string long_part(238, 'a');
  // Device names are refused with an extension, with a space before it and with a superscript
  // digit, yet com, com10 and lpt0 pass as ordinary names. The text with a NUL byte gives its
  // length of 11, since a plain literal would end at that byte and look like the acceptable
  // "cstrike/a".
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> path;
  } kCases[] = {
      {"plain", "cstrike/sound/a.wav", "cstrike/sound/a.wav"},
      {"backslashes", "cstrike\\sound\\a.wav", "cstrike/sound/a.wav"},
      {"doubled slash and dot parts", "cstrike//./sound/./a.wav/", "cstrike/sound/a.wav"},
      {"letter case kept", "Cstrike/Sound/A.WAV", "Cstrike/Sound/A.WAV"},
      {"com and com10", "com/com10/lpt0.txt", "com/com10/lpt0.txt"},
      {"240 bytes", "cs/" + long_part.substr(1), "cs/" + long_part.substr(1)},
      {"241 bytes", "cs/" + long_part, std::nullopt},
      {"dot dot", "../x", std::nullopt},
      {"dot dot inside", "cstrike/../x", std::nullopt},
      {"drive", "C:/x", std::nullopt},
      {"leading slash", "/x", std::nullopt},
      {"leading backslash", "\\x", std::nullopt},
      {"empty", "", std::nullopt},
      {"only dots and slashes", "./", std::nullopt},
      {"NUL.txt", "cstrike/NUL.txt", std::nullopt},
      {"com1", "cstrike/com1", std::nullopt},
      {"lpt superscript one", "cstrike/lpt\xC2\xB9.dat", std::nullopt},
      {"con and a space", "cstrike/con .txt", std::nullopt},
      {"trailing dot", "cstrike/a.", std::nullopt},
      {"trailing space", "cstrike/a ", std::nullopt},
      {"question mark", "cstrike/a?.wav", std::nullopt},
      {"vertical bar", "cstrike/a|b", std::nullopt},
      {"control character", "cstrike/a\tb", std::nullopt},
      {"C1 control", "cstrike/a\xC2\x85", std::nullopt},
      {"NUL byte", std::string("cstrike/a\0b", 11), std::nullopt},
      {"not UTF-8", "cstrike/\xff.wav", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_reserved_game_path(c.text), c.path);
  }
}

// Stricter than the normalising above: a journal path has to be in its final form already, so
// "cstrike//sound/a.wav" is refused here and not tidied. An accepted path is answered with the
// spelling found on disk, and parts that do not exist yet keep the spelling given.
TEST(CheckJournalPath, AnswersTheFileOnDiskAndRefusesOddPaths) {
  ModFixture fixture;
  write_file(fixture.game / "cstrike" / "Sound" / "A.wav", "a");
  fs::create_directories(fixture.game / "cstrike" / "maps" / "folder.bsp");
  write_file(fixture.game / "cstrike" / "file", "f");
  fs::create_directories(fixture.folder.path() / "outside");
  fs::create_directory_symlink(fixture.folder.path() / "outside", fixture.game / "cstrike" / "link");
  // Two spellings of one folder: the game could mean either.
  fs::create_directories(fixture.game / "twin");
  // Both folders can exist only where the file system tells letter case apart, so the test needs
  // such a file system.
  fs::create_directories(fixture.game / "TWIN");
  const struct {
    const char* name;
    std::string path;
    fs::path target;
    std::string_view error;
  } kCases[] = {
      {"letter case as on disk", "cstrike/sound/a.wav", fixture.game / "cstrike/Sound/A.wav", ""},
      {"missing below", "cstrike/new/deeper/x.txt", fixture.game / "cstrike/new/deeper/x.txt", ""},
      {"backslash", "cstrike\\sound\\a.wav", {}, kOutside},
      {"dot part", "cstrike/./sound/a.wav", {}, kOutside},
      {"doubled slash", "cstrike//sound/a.wav", {}, kOutside},
      {"dot dot", "cstrike/../cstrike.exe", {}, kOutside},
      {"device name", "cstrike/aux.wav", {}, kOutside},
      {"a linked folder on the way", "cstrike/link/x.txt", {}, kNonStandard},
      {"a folder at the end", "cstrike/maps/folder.bsp", {}, kNonStandard},
      {"a file on the way", "cstrike/file/x.txt", {}, kNonStandard},
      {"two spellings", "twin/x.txt", {}, kNonStandard},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto target = check_journal_path(fixture.game, c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(target) << target.error().message;
      EXPECT_EQ(*target, c.target);
    } else {
      expect_error(target, std::string(c.error));
    }
  }
}

// Missing folders on the way are created, and a file that replaces another takes over its
// permissions.
TEST(RestoreGameFile, PutsTheBlobInPlaceKeepingTheFilesMode) {
  ModFixture fixture;
  const std::string id = fixture.blob("new sound");
  const fs::path deep = fixture.game / "cstrike" / "sound" / "new" / "x.wav";
  ASSERT_TRUE(restore_game_file(fixture.game, fixture.backup, id, deep));
  EXPECT_EQ(read_file(deep), "new sound");

  const fs::path existing = fixture.game / "cstrike" / "config.cfg";
  // 0604 is a mode that a newly created file would hardly have by itself, so finding it afterwards
  // shows that it was carried over from the replaced file.
  fs::permissions(existing, fs::perms(0604));
  ASSERT_TRUE(restore_game_file(fixture.game, fixture.backup, id, existing));
  EXPECT_EQ(read_file(existing), "new sound");
  EXPECT_EQ(fs::status(existing).permissions(), fs::perms(0604));

  expect_error(restore_game_file(fixture.game, fixture.backup, std::string(64, '0'), existing),
               "Контрольная сумма резервной копии не совпала");
  // The target is a full path here, so the call has to make sure itself that it lies below the
  // game folder; the folder itself does not count as below.
  expect_error(restore_game_file(fixture.game, fixture.backup, id, fixture.folder.path() / "x"),
               "Некорректный путь");
  expect_error(restore_game_file(fixture.game, fixture.backup, id, fixture.game),
               "Некорректный путь");
}

// A folder linked out of the game folder after the path was judged gets nothing written where it
// leads.
TEST(RestoreGameFile, WritesNothingThroughALinkOnTheWay) {
  ModFixture fixture;
  const std::string id = fixture.blob("x");
  fs::create_directories(fixture.folder.path() / "outside");
  fs::create_directory_symlink(fixture.folder.path() / "outside", fixture.game / "cstrike" / "maps");
  // The link stands where a folder is needed, so the call stops at the folder step and answers
  // that step's sentence, before any file is written.
  expect_error(
      restore_game_file(fixture.game, fixture.backup, id, fixture.game / "cstrike/maps/x.bsp"),
      "Не удалось создать папку игры");
  // Looks at the place the link leads to, where a file written through it would end up.
  EXPECT_TRUE(fs::is_empty(fixture.folder.path() / "outside"));
}

// The number given to the faults picks which file call fails, counted from 1, so each step can be
// failed in turn and its sentence checked.
TEST(RestoreGameFile, AnswersItsSentenceForEachFailedStep) {
  ModFixture fixture;
  const std::string id = fixture.blob("x");
  const fs::path target = fixture.game / "cstrike" / "new" / "x.txt";
  {
    // The folder "new" does not exist yet, so the first file call is the one that creates it. The
    // block ends the fault before the test makes the folder itself.
    const FileCallFaults faults(1);
    expect_error(restore_game_file(fixture.game, fixture.backup, id, target),
                 "Не удалось создать папку игры");
  }
  // With the folder in place no call is spent on creating it, and calls 1 to 3 become the three
  // steps on the temporary file.
  fs::create_directories(target.parent_path());
  const auto before = fixture.game_files();
  for (int call = 1; call <= 3; ++call) {  // the temporary file, its write, its flush
    SCOPED_TRACE(call);
    const FileCallFaults faults(call);
    expect_error(restore_game_file(fixture.game, fixture.backup, id, target),
                 "Не удалось заменить файл игры");
    EXPECT_EQ(fixture.game_files(), before);
  }
}

// A deletion finds its file whatever the letter case, so "sound/old.wav" removes Sound/old.wav,
// and deleting a file that is not there is no error.
TEST(ApplyFilePlan, WritesAndDeletesInKeyOrder) {
  ModFixture fixture;
  write_file(fixture.game / "cstrike" / "Sound" / "old.wav", "old");
  write_file(fixture.game / "cstrike" / "gone.txt", "gone");
  const std::string id = fixture.blob("new");
  const FilePlan plan = {{"cstrike/sound/old.wav", std::nullopt},
                         {"cstrike/sound/missing.wav", std::nullopt},
                         {"cstrike/gone.txt", id},
                         {"cstrike/models/player/x/x.mdl", id}};
  ASSERT_TRUE(apply_file_plan(fixture.game, fixture.backup, plan));
  const std::map<std::string, std::string> expected = {{"cstrike.exe", "MZ"},
                                                       {"cstrike/config.cfg", "// config\n"},
                                                       {"cstrike/gone.txt", "new"},
                                                       {"cstrike/models/player/x/x.mdl", "new"}};
  EXPECT_EQ(fixture.game_files(), expected);

  // The files are put in place together: an entry failing before that leaves no earlier one
  // written, nor its temporary file.
  const FilePlan failing = {{"cstrike/a.txt", id}, {"cstrike/b.txt", std::string(64, '0')}};
  expect_error(apply_file_plan(fixture.game, fixture.backup, failing),
               "Контрольная сумма резервной копии не совпала");
  EXPECT_EQ(fixture.game_files(), expected);

  // Stays in force to the end of the test, so this check comes last. A plan with a single deletion
  // makes that deletion its first file call.
  const FileCallFaults faults(1);
  expect_error(
      apply_file_plan(fixture.game, fixture.backup, {{"cstrike/gone.txt", std::nullopt}}),
      "Не удалось удалить файл мода");
}

// The folders are listed once for the whole plan: what the plan removes, or renames into place,
// must not be read from a listing made before.
TEST(ApplyFilePlan, TwoSpellingsOfOneFileTakeEffectInKeyOrder) {
  // Capitals sort before small letters, so A.wav is handled before a.wav and B.wav before b.wav.
  // In the first case the deletion has to find the file just written under the other spelling, and
  // nothing remains. In the second the old file goes first and the new one takes the plan's
  // spelling, b.wav.
  const struct {
    const char* name;
    std::string existing;  // a file there before, "" for none
    std::vector<std::pair<std::string, bool>> entries;  // path, whether it is written
    std::map<std::string, std::string> sound;  // the files of cstrike/sound afterwards
  } kCases[] = {
      {"a write, then the deletion of another spelling", "",
       {{"cstrike/sound/A.wav", true}, {"cstrike/sound/a.wav", false}}, {}},
      {"a deletion, then the write of another spelling", "cstrike/sound/B.wav",
       {{"cstrike/sound/B.wav", false}, {"cstrike/sound/b.wav", true}},
       {{"cstrike/sound/b.wav", "new"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ModFixture fixture;
    // The folder is there beforehand, so both spellings of the file meet in one existing folder.
    fs::create_directories(fixture.game / "cstrike" / "sound");
    if (!c.existing.empty()) write_file(fixture.game / c.existing, "old");
    const std::string id = fixture.blob("new");
    FilePlan plan;
    for (const auto& [path, written] : c.entries) {
      plan[path] = written ? std::optional<std::string>(id) : std::nullopt;
    }
    ASSERT_TRUE(apply_file_plan(fixture.game, fixture.backup, plan));
    std::map<std::string, std::string> sound = fixture.game_files();
    // Drops the files that the fixture puts elsewhere, leaving only the folder the case describes.
    std::erase_if(sound, [](const auto& file) { return !file.first.starts_with("cstrike/sound/"); });
    EXPECT_EQ(sound, c.sound);
  }
}

// A blob whose bytes changed after it was stored is caught as it is copied, before its file is
// put in place.
TEST(ApplyFilePlan, RefusesABlobDamagedSinceItWasStored) {
  ModFixture fixture;
  const std::string id = fixture.blob("stored");
  // Overwrites the stored object directly: its name still carries the id of the old bytes, and
  // only reading the contents can tell the difference.
  write_file(backup_object_path(fixture.backup, id), "damaged");
  const auto before = fixture.game_files();
  // The damaged blob is tried alone, over an existing file, and then after a good entry. In the
  // second plan a.txt must not appear either, although its own blob is sound.
  for (const FilePlan& plan : {FilePlan{{"cstrike/config.cfg", id}},
                               FilePlan{{"cstrike/a.txt", fixture.blob("a")},
                                        {"cstrike/b.txt", id}}}) {
    expect_error(apply_file_plan(fixture.game, fixture.backup, plan),
                 "Контрольная сумма резервной копии не совпала");
    EXPECT_EQ(fixture.game_files(), before);
  }
  expect_error(restore_game_file(fixture.game, fixture.backup, id,
                                 fixture.game / "cstrike" / "config.cfg"),
               "Контрольная сумма резервной копии не совпала");
  EXPECT_EQ(fixture.game_files(), before);
}

// The answer has three outcomes: an error, a blob id for a regular file, or success with no id
// when the file does not exist. The last has the same form as a deletion in a plan, which is how
// undoing a newly created file removes it again.
TEST(CaptureGameFile, StoresTheFileAsItIsNow) {
  ModFixture fixture;
  write_file(fixture.game / "cstrike" / "Sound" / "a.wav", "now");
  const auto captured = capture_game_file(fixture.game, fixture.backup, "cstrike/sound/a.wav");
  // Checks both levels, that the call succeeded and that it found a file, since the next line
  // unwraps both.
  ASSERT_TRUE(captured && *captured);
  EXPECT_EQ(read_file(backup_object_path(fixture.backup, **captured)), "now");

  const auto missing = capture_game_file(fixture.game, fixture.backup, "cstrike/sound/none.wav");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  // A pipe has to be told apart by its kind: an ordinary open for reading would wait for a writer
  // and hang the test.
  ASSERT_EQ(::mkfifo((fixture.game / "cstrike" / "pipe").c_str(), 0600), 0);
  expect_error(capture_game_file(fixture.game, fixture.backup, "cstrike/pipe"),
               "Путь мода не является обычным файлом");
  // The link leads to a regular file inside the game folder and is still refused: being a link is
  // enough, wherever it points.
  fs::create_symlink(fixture.game / "cstrike.exe", fixture.game / "cstrike" / "link.exe");
  expect_error(capture_game_file(fixture.game, fixture.backup, "cstrike/link.exe"),
               "Ссылка или неподдерживаемый путь в папке клиента");
  // A folder gets the sentence for links and unsupported paths, not the one the pipe gets.
  expect_error(capture_game_file(fixture.game, fixture.backup, "cstrike"),
               "Ссылка или неподдерживаемый путь в папке клиента");
}
