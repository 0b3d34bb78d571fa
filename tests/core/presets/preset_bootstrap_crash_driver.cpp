// The bootstrap crash test's driver: runs the first start of the edition "neon" over the launcher
// folder ROOT (its store, data folder and desktop as make_state lays them out) against the site
// and the update server, and ends itself at the k-th point of MODE as tests/crash_points.h
// describes: its file calls, and the commits of the connection the bootstrap opens for itself. In
// counting mode it writes its points to ROOT/points.
//
//   preset_bootstrap_crash_driver ROOT SITE UPDATES MODE K
//
// Exit status: 0 when the bootstrap succeeded, 1 when it answered an error (written to standard
// error), kEndedAtFileCall or kEndedAtCommit when it was ended.
#include <sqlite3.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "core/presets/preset_bootstrap.h"
#include "tests/crash_points.h"
#include "tests/test_support.h"

namespace {

std::string armed_mode;

// The bootstrap's connection begins with the schema batch of its opening, a commit that writes
// nothing into the existing store: it is no point.
template <int (*point)(void*)>
int after_the_schema_batch(void*) {
  static bool schema_batch_passed = false;
  if (!schema_batch_passed) {
    schema_batch_passed = true;
    return 0;
  }
  return point(nullptr);
}

// The opening sets the connection's checkpoint hook after its extensions have run, so the
// write-ahead hook goes in at the connection's statements, before any of them commits.
int arm_wal_hook(unsigned, void*, void* statement, void*) {
  sqlite3_wal_hook(sqlite3_db_handle(static_cast<sqlite3_stmt*>(statement)),
                   crash_points::end_after_commit, nullptr);
  return 0;
}

// Every connection opened from here on gets the commit points of the mode.
int arm_connection(sqlite3* db, char**, const sqlite3_api_routines*) {
  if (armed_mode == "count") {
    sqlite3_commit_hook(db, after_the_schema_batch<crash_points::count_commit>, nullptr);
  } else if (armed_mode == "before-commit") {
    sqlite3_commit_hook(db, after_the_schema_batch<crash_points::end_before_commit>, nullptr);
  } else if (armed_mode == "after-commit") {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, arm_wal_hook, nullptr);
  }
  return SQLITE_OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: preset_bootstrap_crash_driver ROOT SITE UPDATES MODE K\n";
    return 2;
  }
  const std::filesystem::path root = argv[1];
  auto state = make_state(root);
  state->environment.builtin_site_origin = argv[2];
  state->environment.update_origin = argv[3];
  armed_mode = argv[4];
  std::optional<FileCallFaults> faults;
  // The state's own connection is the bootstrap's neighbour, never its store: its commits are
  // no points, the file calls are.
  if (!crash_points::arm(armed_mode, std::atoi(argv[5]), state->db.handle(), faults)) {
    std::cerr << "unknown mode\n";
    return 2;
  }
  sqlite3_commit_hook(state->db.handle(), nullptr, nullptr);
  sqlite3_wal_hook(state->db.handle(), nullptr, nullptr);
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(arm_connection));
  const auto done = run_preset_bootstrap(*state, {});
  if (armed_mode == "count") crash_points::write_counts(root / "points");
  if (!done) {
    std::cerr << done.error().message << "\n";
    return 1;
  }
  return 0;
}
