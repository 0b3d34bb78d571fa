#include "platform/partial_file.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// No two MiB alike, so that a block written twice, dropped or out of order shows.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + (i >> 20)) & 0xff);
  return bytes;
}

// Appends `bytes` in pieces the way the network hands them over: single bytes, libcurl's sizes
// and one piece longer than several blocks; false as soon as an append is refused.
bool append_in_pieces(const FileDescriptor& file, PartialWrites& writes, std::string_view bytes) {
  const std::size_t sizes[] = {1, 16384, 65536, 3 << 20, 7, 65536 - 7, 999983};
  for (std::size_t i = 0; !bytes.empty(); ++i) {
    const std::size_t size = std::min(bytes.size(), sizes[i % std::size(sizes)]);
    if (!append_to_partial_file(file, writes, bytes.substr(0, size))) return false;
    bytes.remove_prefix(size);
  }
  return true;
}

}  // namespace

TEST(PartialWrites, EveryByteAppendedIsInTheFileInOrderWhenTheAttemptEnds) {
  TempFolder folder;
  const fs::path path = folder.path() / "f.bin.partial";
  OpenedPartial partial = open_partial_file(path);
  ASSERT_EQ(partial.status, PartialOpenStatus::Opened);
  const std::string bytes = patterned((11u << 20) + 12345);
  const std::size_t cut = (6u << 20) - 4321;
  {
    PartialWrites writes;
    ASSERT_TRUE(append_in_pieces(partial.file, writes, std::string_view(bytes).substr(0, cut)));
    write_held_bytes(partial.file, writes);
    // Measured while the writer still lives: a cut body must be on disk before the next
    // attempt measures what it holds.
    EXPECT_EQ(partial_file_size(partial.file), cut);
    EXPECT_TRUE(read_file(path) == bytes.substr(0, cut)) << "the cut body's bytes differ";
  }
  PartialWrites resumed;
  ASSERT_TRUE(append_in_pieces(partial.file, resumed, std::string_view(bytes).substr(cut)));
  ASSERT_TRUE(flush_partial_file(partial.file, resumed));
  EXPECT_TRUE(read_file(path) == bytes) << "the resumed file differs from the body";
}

TEST(PartialWrites, AFailedWriteFailsEveryLaterAppendAndTheFlush) {
  TempFolder folder;
  const fs::path path = folder.path() / "f.bin.partial";
  OpenedPartial partial = open_partial_file(path);
  ASSERT_EQ(partial.status, PartialOpenStatus::Opened);
  const std::string bytes = patterned(16u << 20);
  PartialWrites writes;
  {
    const FileSizeLimit limit((5u << 19) + 100);
    EXPECT_FALSE(append_in_pieces(partial.file, writes, bytes));
  }
  // The disk has room again, yet nothing more may land after the gap the failure left.
  EXPECT_FALSE(append_to_partial_file(partial.file, writes, "x"));
  EXPECT_FALSE(flush_partial_file(partial.file, writes));
  const std::string held = read_file(path);
  EXPECT_LE(held.size(), (5u << 19) + 100);
  EXPECT_TRUE(std::string_view(bytes).starts_with(held)) << "the file is no prefix of the body";
}
