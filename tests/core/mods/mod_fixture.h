// mod_fixture.h: what the mod engine's tests stand on: a game folder, a backup store and a store
// of the test's own, blobs made from bytes, layer rows seeded by hand, and the regular files of
// the game folder for showing what a change left there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "core/backup/object_store.h"
#include "core/store/store.h"
#include "tests/test_support.h"

// The game finds a file whatever its letter case: files compared as the game sees them.
inline std::map<std::string, std::string> by_lower_name(
    const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> lowered;
  for (const auto& [name, bytes] : files) lowered[ascii_lower(name)] = bytes;
  return lowered;
}

struct ModFixture {
  TempFolder folder;
  std::filesystem::path game = make_game_folder(folder.path() / "game", "// config\n");
  std::filesystem::path backup = folder.path() / "backup";
  Connection db = open_store(folder);

  // The bytes as a blob of the backup store; its id.
  std::string blob(std::string_view bytes) {
    const std::filesystem::path source = folder.path() / "blob-source";
    write_file(source, bytes);
    auto id = store_backup_object(backup, source);
    EXPECT_TRUE(id) << (id ? "" : id.error().message);
    std::filesystem::remove(source);
    return id ? *id : std::string();
  }

  // A transaction row of `owner` in `state` with one layer per file (path -> blob id or
  // "absent"); its id.
  std::int64_t seed_layer(std::string_view owner, std::string_view state,
                          const std::vector<std::pair<std::string, std::string>>& files) {
    Statement insert(db,
                     "INSERT INTO mod_transactions (owner, state, created_at) VALUES (?1, ?2, '1')");
    EXPECT_TRUE(insert.bind_text(1, owner) && insert.bind_text(2, state));
    EXPECT_EQ(insert.step(), Statement::Step::Done);
    const std::int64_t id = last_insert_rowid(db);
    for (const auto& [path, blob_id] : files) {
      Statement layer(db,
                      "INSERT INTO mod_layers (transaction_id, path, owner, blob_sha256) VALUES "
                      "(?1, ?2, ?3, ?4)");
      EXPECT_TRUE(layer.bind_int64(1, id) && layer.bind_text(2, path) &&
                  layer.bind_text(3, owner) && layer.bind_text(4, blob_id));
      EXPECT_EQ(layer.step(), Statement::Step::Done);
    }
    return id;
  }

  // A pre-mod record: the blob id, or nothing for a file that did not exist.
  void seed_original(std::string_view path, const std::optional<std::string>& blob_id) {
    Statement insert(db,
                     "INSERT INTO mod_originals (path, existed, blob_sha256) VALUES (?1, ?2, ?3)");
    EXPECT_TRUE(insert.bind_text(1, path) && insert.bind_int64(2, blob_id ? 1 : 0) &&
                (blob_id ? insert.bind_text(3, *blob_id) : insert.bind_null(3)));
    EXPECT_EQ(insert.step(), Statement::Step::Done);
  }

  // Every regular file and link below the game folder (folders left out) with its bytes.
  std::map<std::string, std::string> game_files() const {
    std::map<std::string, std::string> files;
    for (const auto& [name, content] : snapshot_tree(game)) {
      if (content != "/") files[name] = content;
    }
    return files;
  }

  // One column of every row of a table, in rowid order, as text ("NULL" for NULL).
  std::vector<std::string> column(const char* sql) {
    Statement select(db, sql);
    std::vector<std::string> values;
    while (select.step() == Statement::Step::Row) {
      values.push_back(select.column_text(0).value_or("NULL"));
    }
    return values;
  }
};
