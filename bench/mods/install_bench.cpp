// A catalog install (install_mod: the archive's digest, its validation, unpacking into the object
// store, the engine run that writes the game files, all flushed) against its peers on the same
// files in the same run: `unzip` then `sha256sum`, and the same with every file and its folder
// flushed between (`sync FILE... FOLDER...`), which is what our install keeps on disk. Paired
// runs, the order turned each time, medians. Then the install's time from 500 to 4,000 files, and
// installs after 300 installed mods against installs into a fresh launcher. Prints figures; never fails a build.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "bench/support/timed_program.h"
#include "core/mods/catalog_mods.h"
#include "platform/digest.h"
#include "platform/random.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPairs = 6;
constexpr int kFiles = 2000;
constexpr std::size_t kFileBytes = 50000;  // 100 MB in all, within the archive limit of 100 MiB
constexpr std::size_t kTableBytes = 100000000;  // each row of the table spreads 100 MB
constexpr int kInstalledMods = 300;
constexpr int kModFiles = 20;
constexpr int kGrowthSamples = 9;

struct BenchArchive {
  fs::path file;
  std::string sha256;
  std::vector<std::string> names;
};

BenchArchive make_archive(const fs::path& file, int files, std::size_t bytes,
                          const std::string& folder) {
  std::vector<CraftedZipEntry> entries;
  BenchArchive archive{file, {}, {}};
  for (int i = 0; i < files; ++i) {
    char name[96];
    std::snprintf(name, sizeof name, "cstrike/sound/%s%02d/f%04d.wav", folder.c_str(), i / 100, i);
    std::string data(bytes, '\0');
    fill_random_bytes(reinterpret_cast<unsigned char*>(data.data()), data.size());
    entries.push_back(zip_file(name, std::move(data)));
    archive.names.push_back(name);
  }
  fs::create_directories(file.parent_path());
  write_zip(file, entries);
  archive.sha256 = *sha256_file(file);
  return archive;
}

fs::path make_game(const fs::path& game) {
  fs::create_directories(game / "cstrike");
  for (const auto& [file, text] : {std::pair{"cstrike.exe", "MZ"}, {"cstrike/config.cfg", "\n"}}) {
    std::FILE* out = std::fopen((game / file).c_str(), "wb");
    std::fputs(text, out);
    std::fclose(out);
  }
  return game;
}

// A launcher's state of its own: a game folder, its store and backup folder.
struct Workspace {
  fs::path root;
  fs::path game;
  Connection db;
};

Workspace make_workspace(const fs::path& root) {
  fs::remove_all(root);
  const fs::path game = make_game(root / "game");
  auto db = open_database(root / "launcher.db");
  if (!db) {
    std::fprintf(stderr, "could not open the store: %s\n", db.error().message.c_str());
    std::exit(1);
  }
  return Workspace{root, game, std::move(*db)};
}

std::string owner_id(int index) {
  char owner[32];
  std::snprintf(owner, sizeof owner, "01ARZ3NDEKTSV4RRFFQ69G5%03d", index);
  return owner;
}

double install(Workspace& space, const BenchArchive& archive, const std::string& owner) {
  const auto start = BenchClock::now();
  const auto installed =
      install_mod(space.db, system_clock(), space.game, space.root / "backup",
                  {owner, archive.file, archive.sha256, fs::file_size(archive.file)},
                  ProcessState::NotRunning);
  const double seconds = seconds_since(start);
  if (!installed) {
    std::fprintf(stderr, "install failed: %s\n", installed.error().message.c_str());
    std::exit(1);
  }
  return seconds;
}

// A fresh launcher installing the archive.
double time_ours(const fs::path& work, const BenchArchive& archive) {
  Workspace space = make_workspace(work / "ours");
  const double seconds = install(space, archive, owner_id(0));
  fs::remove_all(space.root);
  return seconds;
}

double run_or_exit(std::vector<std::string> arguments, const fs::path& output) {
  const std::string program = arguments.front();
  const double seconds = time_program(std::move(arguments), output);
  if (seconds < 0) {
    std::fprintf(stderr, "%s failed\n", program.c_str());
    std::exit(1);
  }
  return seconds;
}

enum class PeerFlush { None, EveryFileAndFolder };

// unzip, then (for the durable peer) every file and folder flushed, then sha256sum.
double time_peer(const fs::path& work, const BenchArchive& archive, PeerFlush flush) {
  const fs::path unpacked = work / "unzip";
  fs::remove_all(unpacked);
  double seconds = run_or_exit(
      {"unzip", "-q", "-o", archive.file.string(), "-d", unpacked.string()}, work / "unzip.out");
  std::vector<std::string> paths;
  for (const std::string& name : archive.names) paths.push_back((unpacked / name).string());
  if (flush == PeerFlush::EveryFileAndFolder) {
    std::vector<std::string> sync_arguments = {"sync"};
    std::set<std::string> folders;
    for (const std::string& path : paths) {
      sync_arguments.push_back(path);
      for (fs::path folder = fs::path(path).parent_path(); folder != work;
           folder = folder.parent_path()) {
        folders.insert(folder.string());
      }
    }
    sync_arguments.insert(sync_arguments.end(), folders.begin(), folders.end());
    seconds += run_or_exit(std::move(sync_arguments), work / "sync.out");
  }
  std::vector<std::string> hash_arguments = {"sha256sum"};
  hash_arguments.insert(hash_arguments.end(), paths.begin(), paths.end());
  seconds += run_or_exit(std::move(hash_arguments), work / "sha256sum.out");
  fs::remove_all(unpacked);
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Paired runs of ours and both peers, the order turned each time.
void compare_with_peers(const fs::path& work) {
  const BenchArchive archive = make_archive(work / "mod.zip", kFiles, kFileBytes, "bench");
  const std::vector<std::function<double()>> runs = {
      [&] { return time_ours(work, archive); },
      [&] { return time_peer(work, archive, PeerFlush::None); },
      [&] { return time_peer(work, archive, PeerFlush::EveryFileAndFolder); },
  };
  std::vector<std::vector<double>> seconds(runs.size());
  std::vector<double> plain_ratios;
  std::vector<double> durable_ratios;
  std::printf("archive: %d files, %.1f MB, stored\n", kFiles, fs::file_size(archive.file) / 1e6);
  std::printf("run  order        ours      unzip+sha256sum  durable peer\n");
  for (int pair = 0; pair < kPairs; ++pair) {
    const bool ours_first = pair % 2 == 0;
    std::vector<double> times(runs.size());
    if (ours_first) {
      for (std::size_t i = 0; i < runs.size(); ++i) times[i] = runs[i]();
    } else {
      for (std::size_t i = runs.size(); i-- > 0;) times[i] = runs[i]();
    }
    for (std::size_t i = 0; i < runs.size(); ++i) seconds[i].push_back(times[i]);
    plain_ratios.push_back(times[0] / times[1]);
    durable_ratios.push_back(times[0] / times[2]);
    std::printf("%-4d %-12s %7.3f s  %7.3f s        %7.3f s\n", pair + 1,
                ours_first ? "ours first" : "peers first", times[0], times[1], times[2]);
  }
  std::printf("median                %7.3f s  %7.3f s        %7.3f s\n", median(seconds[0]),
              median(seconds[1]), median(seconds[2]));
  std::printf("ratio ours / unzip+sha256sum:  %.2f (median of the pairs' ratios; goal <= 1.5)\n",
              median(plain_ratios));
  std::printf("ratio ours / durable peer:     %.2f\n\n", median(durable_ratios));
  fs::remove(archive.file);
}

void table_by_files(const fs::path& work) {
  std::printf("files  bytes each  ours       unzip+sha256sum  ratio\n");
  for (const int files : {500, 1000, 2000, 4000}) {
    const std::size_t bytes = kTableBytes / static_cast<std::size_t>(files);
    const BenchArchive archive = make_archive(work / "table.zip", files, bytes, "table");
    // Two pairs, the order turned, so the row is not one unlucky run.
    std::vector<double> ours;
    std::vector<double> peer;
    for (int pair = 0; pair < 2; ++pair) {
      if (pair == 0) ours.push_back(time_ours(work, archive));
      peer.push_back(time_peer(work, archive, PeerFlush::None));
      if (pair == 1) ours.push_back(time_ours(work, archive));
    }
    std::printf("%5d  %10zu  %7.3f s  %7.3f s        %.2f\n", files, bytes, median(ours),
                median(peer), median(ours) / median(peer));
    fs::remove(archive.file);
  }
  std::printf("\n");
}

// Installs of small mods: into a launcher that holds 300 of them, each really installed, paired
// with the same archive installed into a fresh launcher, the order turned each time, so that a
// change of the machine's load meanwhile does not pass for growth.
void growth_with_installed_mods(const fs::path& work) {
  Workspace space = make_workspace(work / "growth");
  for (int mod = 0; mod < kInstalledMods; ++mod) {
    const BenchArchive archive = make_archive(work / "small.zip", kModFiles, 2000,
                                              "m" + std::to_string(mod) + "_");
    install(space, archive, owner_id(mod));
  }
  // The fresh launchers are made beforehand: making one right before its install would hand
  // that install the flush of the folders and store just made.
  std::vector<Workspace> fresh_spaces;
  for (int pair = 0; pair < kGrowthSamples; ++pair) {
    fresh_spaces.push_back(make_workspace(work / ("fresh" + std::to_string(pair))));
  }
  std::vector<double> first;
  std::vector<double> later;
  std::vector<double> ratios;
  std::printf("installs of %d-file mods: into a fresh launcher, and after %d installed\n",
              kModFiles, kInstalledMods);
  std::printf("run  order          fresh      after %d   ratio\n", kInstalledMods);
  for (int pair = 0; pair < kGrowthSamples; ++pair) {
    const BenchArchive archive = make_archive(work / "small.zip", kModFiles, 2000,
                                              "m" + std::to_string(kInstalledMods + pair) + "_");
    const auto fresh = [&] { first.push_back(install(fresh_spaces[pair], archive, owner_id(0))); };
    const bool fresh_first = pair % 2 == 0;
    if (fresh_first) fresh();
    later.push_back(install(space, archive, owner_id(kInstalledMods + pair)));
    if (!fresh_first) fresh();
    ratios.push_back(later.back() / first.back());
    std::printf("%-4d %-13s %7.4f s  %7.4f s  %.2f\n", pair + 1,
                fresh_first ? "fresh first" : "fresh second", first.back(), later.back(),
                ratios.back());
  }
  std::printf("median             %7.4f s  %7.4f s\n", median(first), median(later));
  std::printf("ratio after %d / first:         %.2f (median of the pairs' ratios; goal <= 1.2)\n",
              kInstalledMods, median(ratios));
  for (const Workspace& empty : fresh_spaces) fs::remove_all(empty.root);
  fs::remove_all(space.root);
}

}  // namespace

int main() {
  const fs::path work = fs::temp_directory_path() / ("orvanix-bench-" + uuid_v4());
  fs::create_directories(work);
  // Each line as it comes: the whole run takes minutes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("figures on a machine that other work may load: compare within one run only\n\n");
  compare_with_peers(work);
  table_by_files(work);
  growth_with_installed_mods(work);
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
