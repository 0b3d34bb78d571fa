// client_update_bench: the whole client update as a player waits for it (apply_client_archive:
// the release archive checked and staged, then laid over the game folder) of a 10,000-file
// client whose release changes 1 % of it, against `rsync --checksum` bringing a copy of the old
// client to the new one, on the same disk, in pairs with the order alternated; each run starts
// from a fresh copy of the old client. Prints figures only.
//
//   bench_client_update [PAIRS]     (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/game_folder/client_baseline.h"
#include "core/releases/client_overlay.h"
#include "core/store/store.h"
#include "platform/clock.h"
#include "platform/digest.h"
#include "tests/peers/child_program.h"
#include "tests/support/zip_builder.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Measures one update of a synthetic client by apply_client_archive and by rsync, and compares the
// medians. prepare builds the old tree, the new tree, the release archive and the baseline once;
// every timed run then copies the old tree to its own target, so no run sees the result of an
// earlier one. Only the update or rsync call itself is inside the clock. A failed update ends the
// program with 1, while a failed rsync only drops the comparison.
constexpr int kFiles = 10'000;
constexpr int kChangedEvery = 100;
constexpr std::size_t kFileBytes = 16 * 1024;

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string key_of(int i) {
  // Groups 500 files per folder, so 10,000 files fill m0 to m19: file 1234 becomes
  // cstrike/models/m2/f1234.mdl.
  return "cstrike/models/m" + std::to_string(i / 500) + "/f" + std::to_string(i) + ".mdl";
}

std::string content(int i, int release) {
  std::string bytes(kFileBytes, static_cast<char>('a' + i % 26));
  // The 24 bytes are replaced by a text that may be shorter, so the length follows the digits of
  // i: file 1234 gets 21 characters and ends at 16,381 bytes. Releases 1 and 2 give equal lengths,
  // so a changed file keeps its size and only its content tells the two apart.
  bytes.replace(0, 24, "file " + std::to_string(i) + " release " + std::to_string(release) + "  ");
  return bytes;
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Takes its own copy because it sorts. The list must not be empty; with an even count it returns
// the upper middle value, so 10, 12, 15, 20 gives 15.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void copy_tree(const fs::path& from, const fs::path& to) {
  // Clearing the target first matters twice: leftovers of the last run would survive, and fs::copy
  // without an overwrite option fails on files that already exist.
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

// folder must stay the first member: the three paths are initialised from it, in declaration
// order.
struct Bench {
  TempFolder folder;
  fs::path old_client = folder.path() / "old-client";
  fs::path new_client = folder.path() / "new-client";
  fs::path archive = folder.path() / "release" / "client.zip";
  ClientRelease release;
  ClientBaseline baseline;
};

void prepare(Bench& bench) {
  std::vector<CraftedZipEntry> entries;
  // Keeps the four views of a file in step: old tree, new tree, baseline and release. The baseline
  // takes the digest of the old bytes, whereas the archive and the release list take the new ones.
  const auto both = [&](const std::string& key, const std::string& old_bytes,
                        const std::string& new_bytes) {
    write_bytes(bench.old_client / key, old_bytes);
    write_bytes(bench.new_client / key, new_bytes);
    bench.baseline.files[key] = sha256_file(bench.old_client / key).value();
    entries.push_back(zip_file(key, new_bytes));
    bench.release.files.push_back({key, new_bytes.size()});
  };
  both("cstrike.exe", "MZ", "MZ");
  both("cstrike/config.cfg", "", "");
  for (int i = 0; i < kFiles; ++i) {
    const std::string old_bytes = content(i, 1);
    // Multiples of 100 get release 2 content, from file 0 to file 9900: 100 changed files.
    both(key_of(i), old_bytes, i % kChangedEvery == 0 ? content(i, 2) : old_bytes);
  }
  fs::create_directories(bench.archive.parent_path());
  write_zip(bench.archive, entries);
  bench.release.code = "stable";
  bench.release.version = "2.0";
  bench.release.size_bytes = fs::file_size(bench.archive);
  bench.release.sha256 = sha256_file(bench.archive).value();
  bench.baseline.version = "1.0";
  bench.baseline.branch = "stable";
}

// One whole update over a fresh copy of the old client; nothing when it failed.
std::optional<double> run_update(Bench& bench, int run) {
  const fs::path game = bench.folder.path() / "game";
  const fs::path backup = bench.folder.path() / "backup";
  copy_tree(bench.old_client, game);
  fs::remove_all(backup);
  // A store of its own per run keeps records of an earlier update out of this one.
  const fs::path store = bench.folder.path() / ("launcher-" + std::to_string(run) + ".db");
  auto db = open_database(store);
  if (!db) return std::nullopt;
  ClientBaseline baseline = bench.baseline;
  // canonical needs an existing path, so the game folder has to be copied before this.
  baseline.root = fs::canonical(game);
  if (!write_setting(*db, "official_client_baseline", *serialize_client_baseline(baseline))) {
    return std::nullopt;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto counts = apply_client_archive(*db, system_clock(), baseline.root, backup,
                                           bench.release, bench.archive, GameRunning::No);
  const double ms = milliseconds_since(start);
  if (!counts) {
    std::fprintf(stderr, "update failed: %s\n", counts.error().message.c_str());
    return std::nullopt;
  }
  return ms;
}

std::optional<double> run_rsync(Bench& bench) {
  const fs::path target = bench.folder.path() / "rsync-target";
  copy_tree(bench.old_client, target);
  const auto start = std::chrono::steady_clock::now();
  // The trailing slash makes rsync copy the contents of the new client, not the folder itself,
  // into the target. Both trees hold the same keys, so nothing has to be deleted.
  const ProgramRun rsync = run_program(
      {"rsync", "--checksum", "--recursive", bench.new_client.string() + "/", target.string()},
      std::chrono::minutes(10));
  const double ms = milliseconds_since(start);
  if (!rsync.started || !rsync.finished || rsync.exit_code != 0) return std::nullopt;
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, so median has at least one value.
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  Bench bench;
  prepare(bench);
  std::vector<double> ours, theirs;
  for (int i = 0; i < pairs; ++i) {
    std::optional<double> mine, peer;
    // Even rounds run ours first and odd rounds rsync first, so neither side always benefits from
    // what the other left in the disk cache.
    if (i % 2 == 0) {
      mine = run_update(bench, i);
      peer = run_rsync(bench);
    } else {
      peer = run_rsync(bench);
      mine = run_update(bench, i);
    }
    if (!mine) return 1;
    ours.push_back(*mine);
    if (peer) theirs.push_back(*peer);
  }
  std::printf("client of %d files, 1 in %d changed, median of %d pairs:\n", kFiles, kChangedEvery,
              pairs);
  std::printf("  whole update (check, stage, overlay): %8.1f ms\n", median(ours));
  // One missing rsync time is enough to leave out the comparison, since the medians would then
  // cover different rounds; the exit code stays 0.
  if (theirs.size() != ours.size()) {
    std::printf("  rsync --checksum: not run (rsync missing or failed)\n");
    return 0;
  }
  std::printf("  rsync --checksum:                     %8.1f ms\n", median(theirs));
  std::printf("  ours / rsync: %.2f\n", median(ours) / median(theirs));
  return 0;
}
