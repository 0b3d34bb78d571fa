#include "core/backup/object_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/backup/process_marks.h"
#include "platform/digest.h"
#include "tests/core/mods/mod_fixture.h"
#include "tests/file_call_faults.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEmptyDigest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kMismatch = "Контрольная сумма резервной копии не совпала";

std::vector<std::string> incoming_files(const fs::path& backup) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(backup)) {
    const std::string name = entry.path().filename();
    if (name.starts_with("incoming-")) names.push_back(name);
  }
  return names;
}

}  // namespace

TEST(ObjectStore, KeepsOneObjectPerContentUnderItsDigest) {
  ModFixture fixture;
  const std::string empty = fixture.blob("");
  EXPECT_EQ(empty, kEmptyDigest);
  EXPECT_EQ(backup_object_path(fixture.backup, empty),
            fixture.backup / "objects" / "e3" / std::string(kEmptyDigest));
  EXPECT_EQ(read_file(backup_object_path(fixture.backup, empty)), "");

  const std::string first = fixture.blob("same bytes");
  const std::string second = fixture.blob("same bytes");
  EXPECT_EQ(first, second);
  EXPECT_EQ(read_file(backup_object_path(fixture.backup, first)), "same bytes");
  EXPECT_TRUE(incoming_files(fixture.backup).empty());
  const auto verified = verify_backup_object(fixture.backup, first);
  ASSERT_TRUE(verified);
  EXPECT_EQ(*verified, backup_object_path(fixture.backup, first));
}

// An object damaged on disk is not trusted as the copy of new content: storing that content
// again puts it right.
TEST(ObjectStore, ReplacesADamagedObjectWhenItsContentIsStoredAgain) {
  ModFixture fixture;
  const std::string id = fixture.blob("the player's sound");
  const fs::path object = backup_object_path(fixture.backup, id);
  write_file(object, "bit rot");
  expect_error(verify_backup_object(fixture.backup, id), std::string(kMismatch));

  EXPECT_EQ(fixture.blob("the player's sound"), id);
  EXPECT_EQ(read_file(object), "the player's sound");
  EXPECT_TRUE(verify_backup_object(fixture.backup, id));
  EXPECT_TRUE(incoming_files(fixture.backup).empty());
}

TEST(ObjectStore, AnswersItsSentencesForWhatCannotBeStored) {
  ModFixture fixture;
  expect_error(store_backup_object(fixture.backup, fixture.folder.path() / "none"),
               "Не удалось прочитать файл");
  expect_error(store_backup_object(fixture.backup, fixture.folder.path()),
               "Не удалось прочитать файл");

  // A folder where the object belongs cannot be replaced by it.
  const std::string digest_of_x =
      "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";
  fs::create_directories(backup_object_path(fixture.backup, digest_of_x));
  const fs::path source = fixture.folder.path() / "x";
  write_file(source, "x");
  expect_error(store_backup_object(fixture.backup, source), "Не удалось сохранить резервную копию");
  EXPECT_TRUE(incoming_files(fixture.backup).empty());
  expect_error(verify_backup_object(fixture.backup, digest_of_x), std::string(kMismatch));

  {
    const FileCallFaults faults(1);  // the backup store folder cannot be made
    expect_error(store_backup_object(fixture.folder.path() / "new-backup", source),
                 "Не удалось сохранить резервную копию");
  }
}

// Threads adding to one batch at once: every file becomes its blob, one object per content even
// when two threads bring the same bytes together, and a batch that fails partway leaves no
// staged file behind once it is dropped.
TEST(ObjectStore, ABatchThatThreadsAddToAtOnceLosesNoFileAndLeavesNoneBehind) {
  constexpr int kThreads = 4;
  constexpr int kFilesEach = 150;  // more than one batch of 128 moves while others are added
  ModFixture fixture;
  std::vector<std::vector<fs::path>> sources(kThreads);
  std::map<fs::path, std::string> contents;
  for (int thread = 0; thread < kThreads; ++thread) {
    for (int i = 0; i < kFilesEach; ++i) {
      const fs::path source = fixture.folder.path() /
                              ("source-" + std::to_string(thread) + "-" + std::to_string(i));
      // Every tenth file holds the same bytes in every thread.
      contents[source] = i % 10 == 0 ? "shared " + std::to_string(i) : source.filename().string();
      write_file(source, contents[source]);
      sources[thread].push_back(source);
    }
  }
  // Each thread adds its sources; the ids of those added, or nothing once an add failed.
  using Ids = std::map<fs::path, std::string>;
  const auto add_all = [&](const fs::path& backup) -> std::optional<Ids> {
    ObjectBatch objects(backup);
    std::mutex guard;
    Ids ids;
    std::atomic<bool> failed = false;
    {
      std::vector<std::jthread> threads;
      for (const std::vector<fs::path>& own : sources) {
        threads.emplace_back([&] {
          for (const fs::path& source : own) {
            auto id = add_backup_object(backup, objects, source);
            if (!id) {
              failed = true;
              return;
            }
            const std::lock_guard lock(guard);
            ids[source] = *id;
          }
        });
      }
    }
    if (failed || !objects.flush()) return std::nullopt;
    return ids;
  };

  const auto ids = add_all(fixture.backup);
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), contents.size());
  for (const auto& [source, id] : *ids) {
    EXPECT_EQ(read_file(backup_object_path(fixture.backup, id)), contents[source]) << source;
  }
  EXPECT_TRUE(incoming_files(fixture.backup).empty());

  // A folder where one object belongs fails the move of the batch that holds it.
  const fs::path failing = fixture.folder.path() / "failing";
  const fs::path blocked_source = sources[kThreads - 1][kFilesEach - 1];
  fs::create_directories(backup_object_path(failing, *sha256_file(blocked_source)));
  EXPECT_FALSE(add_all(failing));
  EXPECT_TRUE(incoming_files(failing).empty());
}

// The temporary names count up by one per store whose source opened; the process mark keeps two
// processes apart.
TEST(ObjectStore, NamesEachCopyByProcessAndCounter) {
  ModFixture fixture;
  const fs::path source = fixture.folder.path() / "a";
  write_file(source, "a");
  const std::string prefix = (fixture.backup / "incoming-").string() + own_process_mark() + "-";
  const FileCallFaults notes(0);
  ASSERT_TRUE(store_backup_object(fixture.backup, source));
  ASSERT_FALSE(store_backup_object(fixture.backup, fixture.folder.path() / "none"));
  ASSERT_TRUE(store_backup_object(fixture.backup, source));
  std::vector<std::string> copies;
  for (const std::string& name : FileCallFaults::created_names()) {
    if (name.starts_with(prefix)) copies.push_back(name.substr(prefix.size()));
  }
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(std::stoull(copies[1]), std::stoull(copies[0]) + 1);
}

TEST(ObjectStore, VerifiesTheIdAndTheObjectsContent) {
  ModFixture fixture;
  const std::string id = fixture.blob("content");
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string linked = fixture.blob("linked");
  const fs::path linked_object = backup_object_path(fixture.backup, linked);
  fs::rename(linked_object, fixture.folder.path() / "elsewhere");
  fs::create_symlink(fixture.folder.path() / "elsewhere", linked_object);
  const struct {
    const char* name;
    std::string id;
    std::string error;
  } kCases[] = {
      {"63 digits", id.substr(1), "Некорректная резервная копия файла"},
      {"65 digits", id + "0", "Некорректная резервная копия файла"},
      {"a g", "g" + id.substr(1), "Некорректная резервная копия файла"},
      {"upper case", upper, std::string(kMismatch)},
      {"missing", std::string(64, '0'), std::string(kMismatch)},
      {"a link", linked, std::string(kMismatch)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_error(verify_backup_object(fixture.backup, c.id), c.error);
  }
}
