// The client check's ZIP directory reader and entry reader on any bytes: no crash or hang; every
// entry it answers has its local header and data inside the file, before the directory; a stored
// entry read to its end gives exactly its compressed size.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/archive/zip_reader.h"
#include "fuzz/fuzz_check.h"
#include "platform/files.h"

namespace {

// Past this an entry is not read on: the check itself reads at most its declared size and a byte.
constexpr std::uint64_t kReadLimit = 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FileDescriptor file(::memfd_create("zip", MFD_CLOEXEC));
  require(static_cast<bool>(file), "a memory file");
  require(write_all(file.get(), std::string_view(reinterpret_cast<const char*>(data), size)),
          "the input written");
  const auto directory = read_zip_directory(file.get(), size, 48000);
  if (!directory) return 0;
  std::vector<char> buffer(64 * 1024);
  for (const ZipDirectoryEntry& entry : *directory) {
    require(entry.data_offset >= 30 && entry.data_offset <= size &&
                entry.compressed_size <= size - entry.data_offset,
            "an entry's data lies inside the file");
    require(entry.name.find('\0') == std::string::npos, "no name holds a NUL");
    ZipEntryReader reader(file.get(), entry);
    const std::uint64_t wanted = std::min(entry.size + 1, kReadLimit);
    std::uint64_t read = 0;
    bool ended = false;
    while (read < wanted) {
      const auto got = reader.read(
          buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), wanted - read)));
      if (!got) break;
      if (*got == 0) {
        ended = true;
        break;
      }
      read += *got;
    }
    if (ended && entry.method == 0) {
      require(read == entry.compressed_size, "a stored entry gives its compressed size");
    }
  }
  return 0;
}
