/*
 * Installs and removes mods from crafted ZIP archives on a temporary game folder with its own
 * store, and compares what is left on disk and in the tables with what was there before. An
 * archive is built first and announced with the digest and size of the written file; the install
 * then turns it into a layer of its owner, and a removal by owner takes the layers out again. The
 * database, game folder and backup folder are shared by the calls of one fixture, so a case that
 * must start from stock files builds a fixture of its own. Refusals are checked twice over: by the
 * message and by a game folder that did not change.
 */
#include "core/mods/catalog_mods.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "core/mods/full_restore.h"
#include "platform/digest.h"
#include "tests/core/mods/mod_fixture.h"
#include "tests/flush_order.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;

namespace {

// Two owners that pass the check of the identifier: 26 characters in upper case. The tests below
// show that a lower-case copy and one of 25 characters are refused.
constexpr std::string_view kOwner = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
constexpr std::string_view kOther = "01BX5ZZKBKACTAV9WEVGEMMVRZ";
// It ends with a newline, so the expected file is this text with the exec lines simply appended.
// Its own exec line carries no marker and has to outlive a removal.
const std::string kPlayerUserconfig = "// mine\nexec \"configs/x.cfg\"\n";

// Adds to the base fixture the stock files that the mods below replace or take out: a sound, the
// menu video and the player's userconfig.cfg.
struct CatalogFixture : ModFixture {
  CatalogFixture() {
    write_file(game / "cstrike/userconfig.cfg", kPlayerUserconfig);
    write_file(game / "cstrike/sound/hit.wav", "stock hit");
    write_file(game / "cstrike/media/gamestartup.bik", "stock video");
  }

  // The archive written as `name`, with the digest and size the catalog would announce.
  CatalogArchive archive(std::string_view owner, const std::vector<CraftedZipEntry>& entries,
                         ArchivePart part = ArchivePart::Whole) {
    // The file is named after the owner, so two archives of one owner share a path. Install the
    // first before building the second, or its announced digest and size no longer describe the
    // file.
    const fs::path file = folder.path() / "archives" / (std::string(owner) + ".zip");
    fs::create_directories(file.parent_path());
    write_zip(file, entries);
    // Digest and size are read back from the written file, so the announcement is true; the tests
    // of a mismatch change a field of the returned struct instead.
    return {std::string(owner), file, *sha256_file(file), fs::file_size(file), part};
  }
  // The result is the number of archive entries installed, counting redirected configs but not a
  // stock video that is taken out.
  Result<std::uint64_t> install(const CatalogArchive& archive,
                                ProcessState game_process = ProcessState::NotRunning) {
    return install_mod(db, fixed_clock(), game, backup, archive, game_process);
  }
  Result<void> remove(std::string_view owner,
                      ProcessState game_process = ProcessState::NotRunning) {
    return delete_mod(db, fixed_clock(), game, backup, owner, game_process);
  }
  std::string userconfig() { return read_file(game / "cstrike/userconfig.cfg"); }
  // One owner for each recorded install, oldest first. An owner installed twice appears twice, and
  // an empty list means that the store keeps no mod.
  std::vector<std::string> transactions() {
    return column("SELECT owner FROM mod_transactions ORDER BY id");
  }
  // The folder may not have been created at all, which counts as empty; is_empty would throw on a
  // missing path, so exists is asked first.
  bool staging_empty() {
    return !fs::exists(backup / "staging") || fs::is_empty(backup / "staging");
  }
};

// The exact line an install appends for one config, final newline included. The path starts at
// configs/ although the file lies in cstrike/configs/. The suffix "_2" gives customconfig_, the
// owner and _2.cfg; the first config has an empty suffix.
std::string exec_line(std::string_view suffix) {
  return "exec \"configs/customconfig_" + std::string(kOwner) + std::string(suffix) +
         ".cfg\" // orvanix:mod-config\n";
}

}  // namespace

TEST(CatalogMods, ModConfigsAreRedirectedAndRunFromUserconfigOnce) {
  CatalogFixture f;
  const auto stock = f.game_files();
  const CatalogArchive archive = f.archive(
      kOwner, {zip_file("cstrike/config.cfg", "first"),
               zip_file("cstrike/sound/hit.wav", "mod hit"),
               zip_file("cstrike/cfg/userconfig.cfg", "second"),
               zip_file("cstrike/a/Config.CFG", "third"), zip_file("cstrike/configs.cfg", "own"),
               zip_file("cstrike/myconfig.cfg", "mine")});
  auto installed = f.install(archive);
  ASSERT_TRUE(installed) << installed.error().message;
  // All six entries count, the three redirected ones too.
  EXPECT_EQ(*installed, 6u);
  const std::string prefix = "cstrike/configs/customconfig_" + std::string(kOwner);
  auto files = f.game_files();
  EXPECT_EQ(files[prefix + ".cfg"], "first");
  EXPECT_EQ(files[prefix + "_2.cfg"], "second");
  EXPECT_EQ(files[prefix + "_3.cfg"], "third");
  EXPECT_EQ(files["cstrike/configs.cfg"], "own");
  EXPECT_EQ(files["cstrike/myconfig.cfg"], "mine");
  EXPECT_EQ(files["cstrike/sound/hit.wav"], "mod hit");
  // The player's own config.cfg keeps its bytes, since the mod's copy went to the redirected name.
  EXPECT_EQ(files["cstrike/config.cfg"], stock.at("cstrike/config.cfg"));
  EXPECT_EQ(f.userconfig(), kPlayerUserconfig + exec_line("") + exec_line("_2") + exec_line("_3"));

  // The same archive again: a second layer set of the owner, no second exec line.
  installed = f.install(archive);
  ASSERT_TRUE(installed) << installed.error().message;
  // Installing again adds a transaction and does not replace the earlier one, so a removal has to
  // find the layers by owner and not by a single transaction.
  EXPECT_EQ(f.transactions(), (std::vector<std::string>{std::string(kOwner), std::string(kOwner)}));
  EXPECT_EQ(f.userconfig(), kPlayerUserconfig + exec_line("") + exec_line("_2") + exec_line("_3"));
  EXPECT_TRUE(f.staging_empty());

  // Both sets and every exec line of the owner go in one removal; the player's lines stay.
  ASSERT_TRUE(f.remove(kOwner));
  // Comparing the whole folder covers the redirected configs, the restored sound and
  // userconfig.cfg byte for byte.
  EXPECT_EQ(f.game_files(), stock);
  EXPECT_TRUE(f.transactions().empty());
}

TEST(CatalogMods, AModConfigOverALinkedUserconfigIsRefusedBeforeAnyFileChanges) {
  CatalogFixture f;
  // The fixture's regular file has to go first, because create_symlink fails on a path that
  // exists.
  fs::remove(f.game / "cstrike/userconfig.cfg");
  // The target lies outside the game folder and holds known text, so a write through the link
  // would show up when it is read again below.
  write_file(f.folder.path() / "elsewhere.cfg", kPlayerUserconfig);
  fs::create_symlink(f.folder.path() / "elsewhere.cfg", f.game / "cstrike/userconfig.cfg");
  const auto stock = f.game_files();
  expect_error(f.install(f.archive(kOwner, {zip_file("cstrike/config.cfg", "first"),
                                            zip_file("cstrike/sound/hit.wav", "mod hit")})),
               "Символическая ссылка игры не изменена");
  EXPECT_EQ(f.game_files(), stock);
  EXPECT_TRUE(f.transactions().empty());
  EXPECT_EQ(read_file(f.folder.path() / "elsewhere.cfg"), kPlayerUserconfig);
  // A mod without a cfg file writes no exec line, so the link does not stand in its way.
  ASSERT_TRUE(f.install(f.archive(kOther, {zip_file("cstrike/sound/hit.wav", "mod hit")})));
  EXPECT_EQ(f.game_files().at("cstrike/sound/hit.wav"), "mod hit");
}

// Nothing is installed here, so the removal has only the text of userconfig.cfg to go by. In the
// first case the owner's line loses its own newline and gets CRLF instead, between "a" with CRLF
// and "b" with no ending; the result is "a\nb\n". A line goes only if it has both the owner's file
// name and the marker, which is why the unmarked line of the same owner stays.
TEST(CatalogMods, RemovalKeepsEveryOtherLineAndEndsEachWithANewline) {
  const struct {
    const char* name;
    // No value means that the file does not exist, which differs from an empty string.
    std::optional<std::string> before;
    std::optional<std::string> after;
  } kCases[] = {
      {"the owner's lines", "a\r\n" + exec_line("").substr(0, exec_line("").size() - 1) + "\r\nb",
       "a\nb\n"},
      {"another mod's line and the file name without the marker",
       "exec \"configs/customconfig_" + std::string(kOther) + ".cfg\" // orvanix:mod-config\n" +
           "exec \"configs/customconfig_" + std::string(kOwner) + ".cfg\"\n",
       "exec \"configs/customconfig_" + std::string(kOther) + ".cfg\" // orvanix:mod-config\n" +
           "exec \"configs/customconfig_" + std::string(kOwner) + ".cfg\"\n"},
      {"no exec line, CRLF and no final newline", "x\r\ny", "x\ny\n"},
      {"only the owner's line", exec_line(""), ""},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CatalogFixture f;
    fs::remove(f.game / "cstrike/userconfig.cfg");
    if (c.before) write_file(f.game / "cstrike/userconfig.cfg", *c.before);
    ASSERT_TRUE(f.remove(kOwner));
    // A missing file must not be created, and a file that held only the owner's line stays as an
    // empty file and is not deleted.
    EXPECT_EQ(fs::exists(f.game / "cstrike/userconfig.cfg"), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(f.userconfig(), *c.after);
    }
  }
}

// Both mods replace hit.wav, and the first also adds a.wav. Removing the lower one leaves "second"
// in place and deletes a.wav. Removing the upper one brings back "first", the layer below it, and
// not the stock sound.
TEST(CatalogMods, RemovingAModUnderAndOverAnotherKeepsTheOthersFiles) {
  for (const bool remove_first : {true, false}) {
    SCOPED_TRACE(remove_first ? "under" : "over");
    CatalogFixture f;
    const auto stock = f.game_files();
    ASSERT_TRUE(f.install(f.archive(kOwner, {zip_file("cstrike/sound/hit.wav", "first"),
                                             zip_file("cstrike/sound/a.wav", "a")})));
    ASSERT_TRUE(f.install(f.archive(kOther, {zip_file("cstrike/sound/hit.wav", "second")})));
    ASSERT_TRUE(f.remove(remove_first ? kOwner : kOther));
    auto expected = stock;
    expected["cstrike/sound/hit.wav"] = remove_first ? "second" : "first";
    if (!remove_first) expected["cstrike/sound/a.wav"] = "a";
    EXPECT_EQ(f.game_files(), expected);
  }
}

// Installs and removals write many files and flush them together: each one must still be on disk
// before the store records it, as a power cut would otherwise show. The archive replaces a file,
// adds files in folders not there yet and two of the same content, brings a config and takes
// the menu video out; a second mod over it makes the removal restore files as well as delete them.
TEST(CatalogMods, EveryFileAndFolderIsFlushedBeforeTheStoreRecordsIt) {
  CatalogFixture f;
  const auto stock = f.game_files();
  std::vector<CraftedZipEntry> entries = {
      zip_file("cstrike/sound/hit.wav", "mod hit"), zip_file("cstrike/config.cfg", "mod config"),
      zip_file("cstrike/resource/background/800_1_a_loading.tga", "tile"),
      zip_file("cstrike/sound/new/a.wav", "same"), zip_file("cstrike/sound/new/b.wav", "same")};
  // More files than one flush takes at once.
  for (int i = 0; i < 300; ++i) {
    // Spreads the files over three new folders, each file with content of its own: number 4
    // becomes maps/m1/4.wad holding "4". Equal contents would share a blob and leave fewer objects
    // to flush.
    entries.push_back(zip_file("cstrike/maps/m" + std::to_string(i % 3) + "/" +
                                   std::to_string(i) + ".wad",
                               std::to_string(i)));
  }
  // Both archives are built before the check starts, so only the engine's own work runs under it.
  // They have different owners and so do not overwrite each other.
  const CatalogArchive first = f.archive(kOwner, entries);
  const CatalogArchive second = f.archive(kOther, {zip_file("cstrike/sound/new/a.wav", "over")});
  {
    // Watches the game folder and the blobs against the commits of this database handle. The
    // faults and commits are read inside the block, while the check is still in place.
    const FlushOrderCheck check(f.db.handle(), {f.game, f.backup / "objects"});
    ASSERT_TRUE(f.install(first));
    ASSERT_TRUE(f.install(second));
    ASSERT_TRUE(f.remove(kOwner));
    ASSERT_TRUE(f.remove(kOther));
    EXPECT_EQ(FlushOrderCheck::faults(), std::vector<std::string>{});
    // An empty list of faults would prove nothing if no commit had been seen.
    ASSERT_GT(FlushOrderCheck::commits(), 0);
  }
  EXPECT_EQ(f.game_files(), stock);
}

// The same kind of archive is installed with the part set to the menu background, which drops the
// entries outside it. The sound and even the archive's own gamestartup.bik are left out.
TEST(CatalogMods, AStyleArchiveInstallsOnlyItsMenuBackground) {
  const std::string tile = "cstrike/resource/background/800_1_a_loading.tga";
  const struct {
    const char* name;
    std::vector<CraftedZipEntry> entries;
  } kCases[] = {
      {"picture and sound", {zip_file(tile, "tile"), zip_file("cstrike/sound/x.wav", "s")}},
      {"a video beside it", {zip_file(tile, "tile"), zip_file("cstrike/media/gamestartup.bik")}},
      {"vgui backgrounds", {zip_file("cstrike/gfx/vgui/backgrounds/a.tga", "t")}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CatalogFixture f;
    const auto stock = f.game_files();
    const auto installed = f.install(f.archive(kOwner, c.entries, ArchivePart::MenuBackground));
    ASSERT_TRUE(installed) << installed.error().message;
    // The first two archives hold two entries each, so this is the number that passed the filter
    // and not the number in the archive.
    EXPECT_EQ(*installed, 1u);
    // Only the background passes the filter, so the stock video behind the menu goes with the
    // layer, and comes back with its removal.
    const auto files = f.game_files();
    EXPECT_FALSE(files.contains("cstrike/sound/x.wav"));
    EXPECT_FALSE(files.contains("cstrike/media/gamestartup.bik"));
    ASSERT_TRUE(f.remove(kOwner));
    EXPECT_EQ(f.game_files(), stock);
  }
}

// Without the style filter a video in the archive is installed like its other files. Only an
// archive that brings a background and no video takes the stock video out.
TEST(CatalogMods, AWholeArchiveWithAMenuBackgroundKeepsAVideoItBrings) {
  const std::string tile = "cstrike/resource/background/800_1_a_loading.tga";
  for (const bool own_video : {true, false}) {
    SCOPED_TRACE(own_video ? "own video" : "no video");
    CatalogFixture f;
    std::vector<CraftedZipEntry> entries = {zip_file(tile, "tile")};
    if (own_video) entries.push_back(zip_file("cstrike/media/GameStartup.bik", "own video"));
    const auto installed = f.install(f.archive(kOwner, entries));
    ASSERT_TRUE(installed) << installed.error().message;
    // Two entries with the video and one without: taking the stock video out does not add to the
    // count.
    EXPECT_EQ(*installed, entries.size());
    const auto files = f.game_files();
    if (own_video) {
      // The archive spells it GameStartup.bik, yet it is found under the stock spelling: it
      // replaced the existing file and did not land beside it.
      EXPECT_EQ(files.at("cstrike/media/gamestartup.bik"), "own video");
    } else {
      EXPECT_FALSE(files.contains("cstrike/media/gamestartup.bik"));
    }
  }
}

// One mod tracks the video as GameStartup.bik, the folder and a background-only mod as
// gamestartup.bik: the engine must see one file, whatever order the layers go in and out.
TEST(CatalogMods, AMenuVideoTrackedUnderAnotherSpellingStaysOneFile) {
  const std::string tile = "cstrike/resource/background/800_1_a_loading.tga";
  // In one order the restore finds both layers in place, in the other only the background is left
  // when it runs.
  for (const bool remove_video_mod_first : {false, true}) {
    SCOPED_TRACE(remove_video_mod_first ? "video mod removed first" : "restored at once");
    CatalogFixture f;
    const auto stock = f.game_files();
    ASSERT_TRUE(
        f.install(f.archive(kOwner, {zip_file("cstrike/media/GameStartup.bik", "mod video")})));
    const auto background =
        f.install(f.archive(kOther, {zip_file(tile, "tile")}, ArchivePart::MenuBackground));
    ASSERT_TRUE(background) << background.error().message;
    EXPECT_FALSE(f.game_files().contains("cstrike/media/gamestartup.bik"));
    if (remove_video_mod_first) {
      ASSERT_TRUE(f.remove(kOwner));
      // The background still wants the video gone.
      EXPECT_FALSE(f.game_files().contains("cstrike/media/gamestartup.bik"));
    }
    const auto restored =
        restore_game_folder(f.db, fixed_clock(), f.game, f.backup, ProcessState::NotRunning);
    ASSERT_TRUE(restored) << restored.error().message;
    // Names are compared in lower case, so the video may come back under either spelling, but its
    // bytes must be the stock ones.
    EXPECT_EQ(by_lower_name(f.game_files()), by_lower_name(stock));
  }
}

// The first case pins the order of checks: the state of the game is asked before the owner is
// looked at. An undetermined state is refused like a running game. One bad entry refuses the whole
// archive, as with AutoExec.cfg beside a harmless sound. The last case shows that the style filter
// does not hide a forbidden file: the dll would not be installed, but the archive is refused all
// the same.
TEST(CatalogMods, RefusalsChangeNothing) {
  const std::string running = "Игра запущена. Закройте CS 1.6 перед установкой мода.";
  const struct {
    const char* name;
    std::string owner;
    std::vector<CraftedZipEntry> entries;
    ArchivePart part;
    ProcessState game;
    std::string error;
  } kCases[] = {
      {"game running, even with a bad owner", "bad", {zip_file("cstrike/sound/x.wav")},
       ArchivePart::Whole, ProcessState::Running, running},
      {"game state unknown", std::string(kOwner), {zip_file("cstrike/sound/x.wav")},
       ArchivePart::Whole, ProcessState::Undetermined, running},
      {"lower-case owner", ascii_lower(kOwner), {zip_file("cstrike/sound/x.wav")},
       ArchivePart::Whole, ProcessState::NotRunning, "Некорректный идентификатор файла"},
      {"encrypted", std::string(kOwner),
       {[] {
         CraftedZipEntry entry = zip_file("cstrike/sound/x.wav");
         // Bit 0 of a ZIP entry's general purpose flags marks it as encrypted; setting the flag is
         // enough, the content need not be.
         entry.flags = 1;
         return entry;
       }()},
       ArchivePart::Whole, ProcessState::NotRunning, "Зашифрованные ZIP-архивы не принимаются."},
      {"system config", std::string(kOwner),
       {zip_file("cstrike/sound/x.wav"), zip_file("cstrike/AutoExec.cfg")}, ArchivePart::Whole,
       ProcessState::NotRunning, "Мод не может заменить системную конфигурацию игры"},
      {"style without a background", std::string(kOwner), {zip_file("cstrike/sound/x.wav")},
       ArchivePart::MenuBackground, ProcessState::NotRunning,
       "В архиве стиля нет фона меню. Игра не изменена."},
      {"style with a forbidden file elsewhere", std::string(kOwner),
       {zip_file("cstrike/resource/background/a.tga"), zip_file("cstrike/dlls/mp.dll")},
       ArchivePart::MenuBackground, ProcessState::NotRunning,
       "Архив содержит запрещённый тип файла."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CatalogFixture f;
    const auto files = f.game_files();
    expect_error(f.install(f.archive(c.owner, c.entries, c.part), c.game), c.error);
    EXPECT_EQ(f.game_files(), files);
    EXPECT_TRUE(f.transactions().empty());
    // A refusal has to clear what it had unpacked, including when it comes after some entries were
    // staged.
    EXPECT_TRUE(f.staging_empty());
  }
}

// Each mismatch is made on a copy, so one field is wrong at a time and the message belongs to that
// field.
TEST(CatalogMods, TheArchiveMustBeTheOneTheCatalogAnnounced) {
  CatalogFixture f;
  CatalogArchive archive = f.archive(kOwner, {zip_file("cstrike/sound/x.wav")});
  CatalogArchive other_digest = archive;
  // Swaps the first hex digit for one that surely differs: '0' becomes '1' and any other digit
  // becomes '0'. The text stays a well-formed digest.
  other_digest.sha256[0] = other_digest.sha256[0] == '0' ? '1' : '0';
  expect_error(f.install(other_digest), "Контрольная сумма файла не совпала");
  CatalogArchive other_size = archive;
  other_size.size += 1;
  expect_error(f.install(other_size), "Размер ZIP-архива недопустим.");
  CatalogArchive no_size = archive;
  // A size of zero is refused like a wrong one; it does not mean that the size is unknown.
  no_size.size = 0;
  expect_error(f.install(no_size), "Размер ZIP-архива недопустим.");
  EXPECT_TRUE(f.transactions().empty());
}

// The archive's digest is taken while its entries are checked and staged: one of another digest
// still answers that before any fault of its entries, and none of its files, however many were
// staged before the digest answered, becomes a blob.
TEST(CatalogMods, AnArchiveOfAnotherDigestAnswersFirstAndLeavesNoBlob) {
  std::vector<CraftedZipEntry> many;
  for (int i = 0; i < 300; ++i) {
    many.push_back(zip_file("cstrike/sound/many/" + std::to_string(i) + ".wav", std::to_string(i)));
  }
  const struct {
    const char* name;
    std::vector<CraftedZipEntry> entries;
  } kCases[] = {
      {"more files than are held before the digest answers", many},
      {"an entry that climbs out of the game folder", {zip_file("cstrike/../../x.wav")}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CatalogFixture f;
    CatalogArchive archive = f.archive(kOwner, c.entries);
    // The announcement is changed and not the archive, so the entries can still be read and staged
    // before the digest is known.
    archive.sha256[0] = archive.sha256[0] == '0' ? '1' : '0';
    expect_error(f.install(archive), "Контрольная сумма файла не совпала");
    // The fixture is new and nothing was installed in it before, so a missing folder shows that no
    // blob was stored at all.
    EXPECT_FALSE(fs::exists(f.backup / "objects"));
    EXPECT_TRUE(f.staging_empty());
    EXPECT_TRUE(f.transactions().empty());
  }
}

TEST(CatalogMods, APresetsMandatoryModIsNeitherInstalledNorRemoved) {
  CatalogFixture f;
  // Installed before the preset is set, since the same call is refused afterwards. It brings a
  // config so that there is an exec line the refused removal could have lost.
  ASSERT_TRUE(f.install(f.archive(kOwner, {zip_file("cstrike/config.cfg", "mod config")})));
  ASSERT_TRUE(write_setting(f.db, "runtime_preset", "summer"));
  // The refusal needs both halves: the runtime_preset setting names the preset, and this row makes
  // the owner one of its mods.
  Statement item(f.db, "INSERT INTO preset_items (preset, owner) VALUES ('summer', ?1)");
  ASSERT_TRUE(item.bind_text(1, kOwner));
  ASSERT_EQ(item.step(), Statement::Step::Done);
  const auto files = f.game_files();
  const std::string refusal = "Это обязательный мод пресета. Его нельзя изменить отдельно.";
  expect_error(f.remove(kOwner), refusal);
  // A different archive of the same owner is refused too, so the check goes by owner and not by
  // content.
  expect_error(f.install(f.archive(kOwner, {zip_file("cstrike/sound/y.wav")})), refusal);
  EXPECT_EQ(f.game_files(), files);
  EXPECT_EQ(f.userconfig(), kPlayerUserconfig + exec_line(""));
}

TEST(CatalogMods, RemovalRefusesARunningGameAndABadOwner) {
  CatalogFixture f;
  ASSERT_TRUE(f.install(f.archive(kOwner, {zip_file("cstrike/sound/hit.wav", "mod")})));
  const auto files = f.game_files();
  expect_error(f.remove(kOwner, ProcessState::Running),
               "Игра запущена. Закройте CS 1.6 перед удалением мода.");
  // One character short of kOwner. The game is not running here, so the answer comes from the
  // identifier alone.
  expect_error(f.remove("01ARZ3NDEKTSV4RRFFQ69G5FA"), "Некорректный идентификатор файла");
  EXPECT_EQ(f.game_files(), files);
}

// Compares two tests of a path, both blind to letter case. The archive test is the looser one: it
// also accepts backslashes, a resource/background folder deeper in the tree and backgrounds.txt.
// The menu test wants forward slashes and a path that starts at cstrike. Under gfx/vgui the menu
// test accepts both background.tga and a backgrounds folder, while under resource it turns
// backgrounds.txt down.
TEST(CatalogMods, MenuBackgroundPathTests) {
  const struct {
    const char* path;
    bool archive_entry;
    bool menu_background;
  } kCases[] = {
      {"cstrike/resource/background/a.tga", true, true},
      {"CSTRIKE/Resource/Background/a.tga", true, true},
      {"cstrike\\resource\\background\\a.tga", true, false},
      {"cstrike/gfx/vgui/background.tga", true, true},
      {"cstrike/gfx/vgui/backgrounds/a.tga", true, true},
      {"cstrike/resource/backgrounds.txt", true, false},
      {"cstrike/models/resource/background/a.tga", true, false},
      {"cstrike/resource/a.tga", false, false},
      {"", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_background_archive_entry(c.path), c.archive_entry);
    EXPECT_EQ(is_menu_background_path(c.path), c.menu_background);
  }
}
