// The bootstrap crash tests' driver: runs a fresh client install into ROOT/data/gamefiles from the
// update server at ORIGIN, over the store ROOT/launcher.db, and ends itself at the k-th point of
// MODE as tests/crash_points.h describes. In counting mode it writes its points to ROOT/points.
//
//   client_bootstrap_crash_driver ROOT ORIGIN MODE K
//
// Exit status: 0 when the install succeeded, 1 when it answered an error (written to standard
// error), kEndedAtFileCall or kEndedAtCommit when it was ended.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include "core/presets/client_bootstrap.h"
#include "tests/core/presets/client_bootstrap_fixture.h"
#include "tests/crash_points.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: client_bootstrap_crash_driver ROOT ORIGIN MODE K\n";
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::string_view mode = argv[3];
  auto db = open_database(root / "launcher.db");
  if (!db) {
    std::cerr << db.error().message << "\n";
    return 2;
  }
  std::optional<FileCallFaults> faults;
  if (!crash_points::arm(mode, std::atoi(argv[4]), db->handle(), faults)) {
    std::cerr << "unknown mode\n";
    return 2;
  }
  const auto installed = bootstrap_client(
      *db, client_bootstrap_fixture::places_in(root / "data", argv[2]), "stable",
      [](std::uint64_t, std::uint64_t) {}, [](std::chrono::seconds) {});
  if (mode == "count") crash_points::write_counts(root / "points");
  if (!installed) {
    std::cerr << installed.error().message << "\n";
    return 1;
  }
  return 0;
}
