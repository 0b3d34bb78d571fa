// The launcher's entry point. Until the desktop shell stands, it opens the store in the data
// folder and says where it is.
#include <cstdio>

#include "folders.h"
#include "store.h"

int main() {
  const auto data_root = user_data_dir();
  if (data_root.empty()) {
    std::fprintf(stderr, "Orvanix: neither XDG_DATA_HOME nor HOME names a folder\n");
    return 1;
  }
  const auto db_path = data_root / "Orvanix" / "launcher.db";
  auto db = open_database(db_path, JobMarking::MarkInterrupted);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message.c_str());
    return 1;
  }
  std::printf("Orvanix: store ready at %s\n", db_path.c_str());
  return 0;
}
