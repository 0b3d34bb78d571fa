/*
 * Tests importing a picture as the game's menu background. An import records the original of each
 * tile path, writes the twelve tiles and leaves a preview for the launcher; the tests check all
 * three, and that a full restore undoes the changes to the game. The refusal cases show how far a
 * failed import gets: it may have recorded originals, but it has changed no tile and made no
 * preview. The last test covers reading the chosen file and its size limit.
 */
#include "core/profiles/background_import.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/base64.h"
#include "core/mods/full_restore.h"
#include "core/game_folder/game_operation_lock.h"
#include "core/backup/object_store.h"
#include "core/client/menu_media.h"
#include "core/client/menu_tiles.h"
#include "core/pictures/pictures.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTooLarge = "Картинка должна быть не больше 1 МБ";

std::string solid_png(std::uint32_t width, std::uint32_t height, std::uint16_t red) {
  Picture picture{width, height, 3, 8, {}};
  // The width is widened before multiplying, so the product is not computed in 32 bits.
  for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
    picture.samples.insert(picture.samples.end(), {red, 0, 0});
  }
  return *encode_png(picture);
}

// Makes a file of an exact size that still decodes, to test the limit itself. `size` must not be
// smaller than the PNG, or resize would cut it short.
std::string padded(std::string png, std::size_t size) {
  png.resize(size, '\0');  // a decoder stops at the picture's end
  return png;
}

// A game folder whose background folder holds the first two of its own tiles, and the store.
struct ImportGame {
  // Declared first and so destroyed last: the lock and then the database are closed before the
  // folder that contains the store is removed.
  TempFolder temp;
  fs::path root = make_game_folder(fs::canonical(temp.path()) / "game", "");
  fs::path backup = temp.path() / "backup";
  fs::path tiles = root / kMenuBackgroundFolder;
  Connection db = open_store(temp);
  std::optional<GameOperationLock> held_lock;  // another operation's

  // Only two of the twelve tiles exist, so each import meets both kinds of original: a file to
  // keep and a path that was empty.
  ImportGame() {
    write_file(tile(0), "game's tile 0");
    write_file(tile(1), "game's tile 1");
  }

  fs::path tile(int index) const { return tiles / menu_tile_table()[index].name; }

  // path -> "existed blob", the blob's content in place of its id.
  std::map<std::string, std::string> originals() {
    // Reading the blob through the store checks that the original can really be recovered, not
    // just that a row exists. Tile 0 gives "1 game's tile 0" and a path that had no file gives "0
    // NULL"; a blob that fails to verify also reads as NULL and breaks the comparison.
    std::map<std::string, std::string> rows;
    Statement select(db, "SELECT path, existed, blob_sha256 FROM mod_originals");
    while (select.step() == Statement::Step::Row) {
      const auto blob = select.column_text(2);
      const auto object = blob ? verify_backup_object(backup, *blob) : Result<fs::path>(fs::path());
      rows[*select.column_text(0)] = std::to_string(select.column_int64(1)) + ' ' +
                                     (blob && object ? read_file(*object) : "NULL");
    }
    return rows;
  }

  // Cuts the same picture into tiles again and compares them with the files on disk, so this
  // checks the writing and not the cutting.
  void expect_tiles(const std::string& png) const {
    const auto tiles = menu_background_tiles(png);
    for (const MenuTile& tile : *tiles) {
      SCOPED_TRACE(tile.path);
      EXPECT_EQ(read_file(root / tile.path), tile.bytes);
    }
  }

  Picture preview() const {
    const auto picture = decode_picture(read_file(backup / "launcher-preview.png"));
    EXPECT_TRUE(picture);
    return picture ? *picture : Picture{};
  }
};

}  // namespace

TEST(ImportMenuBackground, RecordsTheOriginalsOnceAndWritesTilesAndPreview) {
  ImportGame game;
  // Before the first import there is no preview, which is a success with an empty value and not an
  // error.
  EXPECT_EQ(read_launcher_wallpaper(game.backup)->has_value(), false);

  const std::string wide = solid_png(100, 50, 200);
  const auto imported = import_menu_background(game.db, fixed_clock(), game.root,
                                               game.backup, wide);
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(*imported, 12);
  game.expect_tiles(wide);
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 12; ++i) {
    expected["cstrike/resource/background/" + std::string(menu_tile_table()[i].name)] =
        i < 2 ? "1 game's tile " + std::to_string(i) : "0 NULL";
  }
  EXPECT_EQ(game.originals(), expected);
  EXPECT_EQ(read_setting(game.db, "mod_game_root")->value_or(""), game.root.string());
  // The preview is 400 wide whatever the source: 100 x 50 is enlarged four times, and the 2000 x
  // 1000 picture below is reduced five times.
  EXPECT_EQ(game.preview().width, 400u);
  EXPECT_EQ(game.preview().height, 200u);
  EXPECT_EQ(
      read_launcher_wallpaper(game.backup)->value_or(""),
      "data:image/png;base64," + encode_base64(read_file(game.backup / "launcher-preview.png")));

  // A second import keeps the first originals, however large the picture.
  const std::string large = padded(solid_png(2000, 1000, 50), 1048576);
  ASSERT_TRUE(import_menu_background(game.db, fixed_clock(), game.root, game.backup, large));
  game.expect_tiles(large);
  EXPECT_EQ(game.originals(), expected);
  EXPECT_EQ(game.preview().width, 400u);
  EXPECT_EQ(game.preview().height, 200u);
  // The red value of the second picture shows that the preview was replaced, although the
  // originals were not.
  EXPECT_EQ(game.preview().samples[0], 50);
}

// Two imports come before the restore on purpose. If the second one recorded the first one's tiles
// as originals, the restore would bring those back instead of the game's own.
TEST(ImportMenuBackground, AFullRestoreBringsTheGamesOwnTilesBack) {
  ImportGame game;
  const auto before = snapshot_tree(game.root);
  ASSERT_TRUE(
      import_menu_background(game.db, fixed_clock(), game.root, game.backup, solid_png(8, 4, 90)));
  ASSERT_TRUE(
      import_menu_background(game.db, fixed_clock(), game.root, game.backup, solid_png(4, 8, 30)));
  ASSERT_NE(snapshot_tree(game.root), before);

  const auto restored = restore_game_folder(game.db, fixed_clock(), game.root, game.backup,
                                            ProcessState::NotRunning);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(*restored, 12u);
  // The two tiles the game had come back; the ten the import made up are gone.
  EXPECT_EQ(snapshot_tree(game.root), before);
}

// records_originals marks how far a case gets. The first five fail before the journal is written;
// the link and the missing folder are met only after the originals are recorded, yet still before
// any tile changes.
TEST(ImportMenuBackground, WhatIsRefusedBeforeTheTilesChangesNoTile) {
  const struct {
    const char* name;
    std::function<void(ImportGame&)> prepare;
    std::string picture;
    std::string error;
    bool records_originals;
  } kCases[] = {
      {"an empty picture", [](ImportGame&) {}, "", std::string(kTooLarge), false},
      {"one byte over 1 MiB", [](ImportGame&) {}, padded(solid_png(4, 3, 1), 1048577),
       std::string(kTooLarge), false},
      {"text in a .png", [](ImportGame&) {}, "not a picture", "Не удалось прочитать картинку",
       false},
      {"another operation holds the lock",
       [](ImportGame& game) {
         // Moved into the fixture, so the lock is still held when the import runs after prepare
         // has returned.
         game.held_lock.emplace(std::move(*acquire_game_operation_lock(game.backup)));
       },
       solid_png(4, 3, 1), "Операция с файлами игры уже выполняется", false},
      {"mods belong to another game folder",
       [](ImportGame& game) { ASSERT_TRUE(write_setting(game.db, "mod_game_root", "/elsewhere")); },
       solid_png(4, 3, 1),
       "Откройте папку, где были установлены моды, и восстановите её перед сменой папки игры.",
       false},
      {"a link at a tile path",
       [](ImportGame& game) {
         // Writing through the link would change a file outside the game folder, so that file's
         // content is compared as well.
         write_file(game.temp.path() / "outside.tga", "not the game's");
         fs::create_symlink(game.temp.path() / "outside.tga", game.tile(3));
       },
       solid_png(4, 3, 1), "Ссылка или неподдерживаемый путь в папке клиента", true},
      {"a client without a background folder",
       [](ImportGame& game) { fs::remove_all(game.tiles); }, solid_png(4, 3, 1),
       "Не удалось записать фон меню", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ImportGame game;
    c.prepare(game);
    // Taken after prepare, so the case's own changes count as the starting state.
    const auto before = snapshot_tree(game.temp.path() / "game");
    const std::string outside_before = read_file(game.temp.path() / "outside.tga");

    expect_error(import_menu_background(game.db, fixed_clock(), game.root, game.backup, c.picture),
                 c.error);
    EXPECT_EQ(snapshot_tree(game.temp.path() / "game"), before);
    EXPECT_EQ(read_file(game.temp.path() / "outside.tga"), outside_before);
    EXPECT_EQ(game.originals().empty(), !c.records_originals);
    EXPECT_FALSE(fs::exists(game.backup / "launcher-preview.png"));
  }
}

// The limit includes 1048576 bytes itself, and a link is followed to its target. A folder gets the
// size message, while a missing file gets the other one.
TEST(ReadBackgroundPicture, OnlyAFileOfAtMostOneMebibyteIsRead) {
  TempFolder temp;
  const fs::path folder = fs::canonical(temp.path());
  write_file(folder / "exact.png", std::string(1048576, 'x'));
  write_file(folder / "over.png", std::string(1048577, 'x'));
  fs::create_directories(folder / "folder.png");
  fs::create_symlink(folder / "exact.png", folder / "linked.png");
  const struct {
    const char* name;
    std::string path;
    std::string error;
  } kCases[] = {
      {"exactly 1 MiB", (folder / "exact.png").string(), ""},
      {"a link to it", (folder / "linked.png").string(), ""},
      {"one byte more", (folder / "over.png").string(), std::string(kTooLarge)},
      {"a folder", (folder / "folder.png").string(), std::string(kTooLarge)},
      {"missing", (folder / "none.png").string(), "Картинка не найдена"},
      {"a NUL in the path", (folder / "exact.png").string() + std::string(1, '\0') + "x",
       "Картинка не найдена"},
  };
  // The path with the NUL begins with the name of a readable file. A C file function would stop at
  // the NUL and open exact.png, so the whole string has to be refused.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto read = read_background_picture(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(read->size(), 1048576u);
    } else {
      expect_error(read, c.error);
    }
  }
}
