// The icon check on any bytes: it answers without reading past the input, and what it accepts
// has a whole header and directory.
#include <string_view>

#include "core/launcher/desktop_shortcuts.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (validate_ico(bytes)) {
    require(size >= 6 + 16, "an accepted icon has a header and one directory entry");
    require(data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0,
            "an accepted icon is marked as one");
  }
  return 0;
}
