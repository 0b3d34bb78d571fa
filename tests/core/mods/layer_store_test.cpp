/*
 * Checks the reads and writes of the mod tables: pre-mod records, the stack of layers on a path,
 * and the undo journal. Rows are put in by hand, through plain SQL or the fixture, so that
 * malformed records and unfinished transactions can be read as well. The journal test follows its
 * life cycle: none, written, refused while pending, cleared.
 */
#include "core/mods/layer_store.h"

#include <gtest/gtest.h>

#include "tests/core/mods/mod_fixture.h"

namespace {

// 64 hex digits, the length of a SHA-256 digest written as text.
const std::string kBlob(64, 'a');

}  // namespace

TEST(LayerStore, ReadsAPreModRecordAndRefusesOneThatContradictsItself) {
  ModFixture fixture;
  // A row is valid when existed is 1 with a 64-digit hex blob, or 0 with NULL. 63 digits, or 64
  // letters 'z', are refused.
  const struct {
    const char* name;
    int existed;
    std::optional<std::string> blob;
    bool valid;
  } kRows[] = {
      {"existed with a blob", 1, kBlob, true},
      {"existed with an upper-case blob", 1, std::string(64, 'A'), true},
      {"did not exist", 0, std::nullopt, true},
      {"existed without a blob", 1, std::nullopt, false},
      {"existed with a short blob", 1, std::string(63, 'a'), false},
      {"existed with a blob that is no digest", 1, std::string(64, 'z'), false},
      {"did not exist but has a blob", 0, kBlob, false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    Statement insert(fixture.db,
                     "INSERT INTO mod_originals (path, existed, blob_sha256) VALUES (?1, ?2, ?3)");
    // A missing blob is bound as NULL, which is not the same as empty text.
    ASSERT_TRUE(insert.bind_text(1, row.name) && insert.bind_int64(2, row.existed) &&
                (row.blob ? insert.bind_text(3, *row.blob) : insert.bind_null(3)));
    ASSERT_EQ(insert.step(), Statement::Step::Done);
    const auto record = read_original_record(fixture.db, row.name);
    if (!row.valid) {
      expect_error(record, "Резервная копия файла не найдена");
      continue;
    }
    // Two levels: the read succeeded, and it found a row.
    ASSERT_TRUE(record && *record);
    EXPECT_EQ((*record)->existed, row.existed == 1);
    // The id comes back as stored; the upper-case one is not lowered.
    EXPECT_EQ((*record)->blob_sha256, row.blob);
  }
  // No row is told apart from a row saying that no file existed; the path compares exactly.
  const auto none = read_original_record(fixture.db, "EXISTED WITH A BLOB");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // All seven rows count, including the four that cannot be read as records.
  EXPECT_EQ(*count_originals(fixture.db), 7);
}

// Only layers of applied transactions count, the later layer on top.
TEST(LayerStore, ReadsThePathsAppliedLayersTopmostFirst) {
  ModFixture fixture;
  const std::string path = "cstrike/sound/a.wav";
  fixture.seed_layer("AAAAAAAAAAAAAAAAAAAAAAAAAA", "applied", {{path, kBlob}});
  fixture.seed_layer("BBBBBBBBBBBBBBBBBBBBBBBBBB", "applied", {{path, "absent"}});
  fixture.seed_layer("CCCCCCCCCCCCCCCCCCCCCCCCCC", "applying", {{path, std::string(64, 'c')}});
  fixture.seed_layer("DDDDDDDDDDDDDDDDDDDDDDDDDD", "failed", {{path, std::string(64, 'd')}});
  // Same path but for one capital letter: it must not join the stack, as layer paths compare
  // exactly.
  fixture.seed_layer("EEEEEEEEEEEEEEEEEEEEEEEEEE", "applied", {{"cstrike/sound/A.wav", kBlob}});

  const auto layers = read_path_layers(fixture.db, path);
  ASSERT_TRUE(layers);
  ASSERT_EQ(layers->size(), 2u);
  EXPECT_EQ((*layers)[0].owner, "BBBBBBBBBBBBBBBBBBBBBBBBBB");
  EXPECT_EQ((*layers)[0].blob_sha256, kAbsentBlob);
  EXPECT_EQ((*layers)[1].owner, "AAAAAAAAAAAAAAAAAAAAAAAAAA");
  EXPECT_EQ((*layers)[1].blob_sha256, kBlob);
  EXPECT_TRUE(read_path_layers(fixture.db, "cstrike/none")->empty());
}

TEST(LayerStore, KeepsOneUndoJournalAtATime) {
  ModFixture fixture;
  EXPECT_FALSE(*read_undo_root(fixture.db));
  // Given with b before a, to show that entries are read back in path order.
  const std::vector<UndoEntry> entries = {{"cstrike/b.txt", std::nullopt}, {"cstrike/a.txt", kBlob}};
  ASSERT_TRUE(write_undo_journal(fixture.db, "/games/cs", entries));
  EXPECT_EQ(*read_undo_root(fixture.db), "/games/cs");
  const auto read = read_undo_entries(fixture.db);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].path, "cstrike/a.txt");
  EXPECT_EQ((*read)[0].blob_sha256, kBlob);
  EXPECT_EQ((*read)[1].path, "cstrike/b.txt");
  EXPECT_EQ((*read)[1].blob_sha256, std::nullopt);

  // A second journal while one is pending writes nothing.
  expect_error(write_undo_journal(fixture.db, "/games/other", {{"cstrike/c.txt", kBlob}}),
               "Не удалось обновить журнал восстановления");
  // Still the first journal's two entries: the refused write neither added to them nor replaced
  // them.
  EXPECT_EQ(read_undo_entries(fixture.db)->size(), 2u);

  ASSERT_TRUE(clear_undo_journal(fixture.db));
  EXPECT_FALSE(*read_undo_root(fixture.db));
  EXPECT_TRUE(read_undo_entries(fixture.db)->empty());
}

TEST(LayerStore, WritesAFolderThatIsNotUnicodeWithReplacementCharacters) {
  // The byte 0xFF never occurs in UTF-8. It becomes U+FFFD, encoded as EF BF BD, and the text
  // around it stays.
  EXPECT_EQ(journal_root_text("/games/c\xffs"), "/games/c\xEF\xBF\xBDs");
  EXPECT_EQ(journal_root_text("/games/cs"), "/games/cs");
}
