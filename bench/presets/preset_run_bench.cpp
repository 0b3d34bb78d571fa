// A preset of 20 archives and 5,000 files (20 MB) laid by the bootstrap's run (the manifest
// checked again, each archive's digest and validation, unpacking into the object store, the
// settings layer, the engine run that writes and flushes every game file) and taken off again by
// the removal with its Baseline, against `unzip` of the same archives followed by `sha256sum` of
// their files, in the same run (the ratio of wall times). Prints figures; never fails a build.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/timed_program.h"
#include "core/formats/manifest_revision.h"
#include "core/presets/preset_removal.h"
#include "core/presets/preset_transactions.h"
#include "platform/clock.h"
#include "platform/digest.h"
#include "platform/random.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Builds a preset of random files on disk, times the command-line tools on its archives, then
// times the launcher's own apply and removal on the same archives. main lays down a two-file game
// folder, and write_package produces the archives, the manifest text and the list of entry names
// that the sha256sum step needs later. The parsed manifest and the opened store go to
// time_apply_and_removal, where the removal depends on the apply: it takes the active preset that
// the apply left in the store. All of it lives under one uniquely named temporary folder, deleted
// at the end on success and failure alike.
constexpr int kArchives = 20;
constexpr int kFilesPerArchive = 250;
constexpr std::size_t kFileBytes = 4000;
constexpr std::string_view kCode = "bench";

// The result is 26 characters for a two-digit archive number, inside the 32-byte buffer; archive 3
// ends in 03. The same id names the zip file and fills public_id and url in the manifest, so all
// of them have to come from here to agree.
std::string public_id(int archive) {
  char id[32];
  std::snprintf(id, sizeof id, "01HZX3Q7K2M9V4T8B6N5R0WQ%02d", archive);
  return id;
}

// The archive number is part of the folder, so no two archives share an entry: archive 3, file 7
// gives cstrike/sound/preset03/f0007.wav. With shared names, unpacking one archive would overwrite
// files of another and the file count would no longer hold.
std::string file_name(int archive, int file) {
  char name[64];
  std::snprintf(name, sizeof name, "cstrike/sound/preset%02d/f%04d.wav", archive, file);
  return name;
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The archives written below `work`, and the manifest naming them with its revision appended.
PresetPackage write_package(const fs::path& work, std::vector<std::string>& names) {
  PresetPackage package;
  Json manifest{{"schema_version", 1}, {"preset", kCode}, {"items", Json::array()}};
  for (int archive = 0; archive < kArchives; ++archive) {
    std::vector<CraftedZipEntry> entries;
    for (int file = 0; file < kFilesPerArchive; ++file) {
      std::string data(kFileBytes, '\0');
      // Random content does not compress, and in practice it gives every file a digest of its own.
      fill_random_bytes(reinterpret_cast<unsigned char*>(data.data()), data.size());
      entries.push_back(zip_file(file_name(archive, file), std::move(data)));
      names.push_back(file_name(archive, file));
    }
    const fs::path path = work / "archives" / (public_id(archive) + ".zip");
    fs::create_directories(path.parent_path());
    write_zip(path, entries);
    package.archive_paths.push_back(path);
    // Digest and size are read back from the finished zip, so write_zip has to come first.
    const auto digest = sha256_file(path);
    manifest["items"].push_back(Json{{"role", "mod"},
                                     {"public_id", public_id(archive)},
                                     {"sha256", digest ? *digest : std::string()},
                                     {"size_bytes", fs::file_size(path)},
                                     {"url", "/files/" + public_id(archive) + ".zip"}});
  }
  // The revision is the digest of the canonical text as it stands before the revision key is
  // added; with the key already in place, the digest would have to cover itself.
  std::string canonical;
  (void)write_canonical_json(manifest, canonical);
  manifest["revision"] = sha256_hex(canonical);
  package.manifest_text = manifest.dump();
  return package;
}

struct Timings {
  double apply_seconds = 0;
  double remove_seconds = 0;
  std::uint64_t files = 0;
};

// Each clock is read right after its call and before the result is checked, so error handling and
// the lookup of the active preset stay outside both figures. The first error is returned at once,
// so the removal runs only after an apply that succeeded.
Result<Timings> time_apply_and_removal(Connection& db, const fs::path& work, const fs::path& game,
                                       const PresetPackage& package,
                                       const PresetManifest& manifest) {
  const BootstrapPreset preset{
      std::string(kCode), package, manifest,
      Baseline{"#000000", "en", "stable", "Player", std::nullopt, std::nullopt, std::nullopt},
      std::nullopt};
  Timings timings;
  const auto apply_start = BenchClock::now();
  const auto applied =
      run_bootstrap_preset_transaction(db, system_clock(), work / "data", work / "backup", game, preset);
  timings.apply_seconds = seconds_since(apply_start);
  if (!applied) return applied.error();
  timings.files = applied->files;
  // Two levels to check: an error means the read failed, while an empty value inside a good result
  // means no preset is active. Hence the double dereference when it is passed on.
  const auto active = read_active_preset(db);
  if (!active) return active.error();
  if (!*active) return CoreError{"the preset did not become the applied one"};
  const auto remove_start = BenchClock::now();
  const auto removed =
      remove_preset_layer_with_baseline(db, system_clock(), game, work / "backup", **active);
  timings.remove_seconds = seconds_since(remove_start);
  if (!removed) return removed.error();
  return timings;
}

}  // namespace

int main() {
  const fs::path work = fs::temp_directory_path() / ("orvanix-bench-" + uuid_v4());
  const fs::path game = work / "game";
  write_text(game / "cstrike.exe", "MZ");
  write_text(game / "cstrike/config.cfg", "name \"Player\"\n");
  std::vector<std::string> names;
  const PresetPackage package = write_package(work, names);
  auto manifest = parse_preset_manifest(package.manifest_text, kCode);
  auto db = open_database(work / "launcher.db");
  int exit_code = 0;
  // If the manifest parsed, the store must be what failed, so its message is printed; if both
  // failed, the manifest's message wins.
  if (!manifest || !db) {
    std::fprintf(stderr, "could not prepare the package or the store: %s\n",
                 manifest ? db.error().message.c_str() : manifest.error().message.c_str());
    exit_code = 1;
  } else {
    // The reference: the same archives unpacked, then their files hashed.
    const fs::path unpacked = work / "unzip";
    double unzip_seconds = 0;
    for (const fs::path& archive : package.archive_paths) {
      const double seconds = time_program(
          {"unzip", "-q", "-o", archive.string(), "-d", unpacked.string()}, work / "unzip.out");
      // A negative time marks a failure and sticks: 0.4, then -1, then 0.5 ends as -1, not as a
      // sum that looks valid.
      unzip_seconds = seconds < 0 || unzip_seconds < 0 ? -1 : unzip_seconds + seconds;
    }
    std::vector<std::string> hash_arguments = {"sha256sum"};
    // All 5,000 paths go on one command line, so sha256sum starts once; raising the file count
    // also raises the size of that argument list.
    for (const std::string& name : names) hash_arguments.push_back((unpacked / name).string());
    const double hash_seconds = time_program(std::move(hash_arguments), work / "sha256sum.out");

    const auto timed = time_apply_and_removal(*db, work, game, package, *manifest);
    // Failures of either side are reported only here, after everything has run, and no ratio is
    // printed unless both sides succeeded.
    if (!timed || unzip_seconds < 0 || hash_seconds < 0) {
      std::fprintf(stderr, "failed: %s\n", timed ? "unzip or sha256sum" : timed.error().message.c_str());
      exit_code = 1;
    } else {
      const double reference = unzip_seconds + hash_seconds;
      std::printf("preset:               %d archives, %zu files, %.1f MB, stored\n", kArchives,
                  names.size(), names.size() * kFileBytes / 1e6);
      std::printf("unzip + sha256sum:    %.3f s (%.3f + %.3f)\n", reference, unzip_seconds,
                  hash_seconds);
      std::printf("bootstrap run:        %.3f s, %llu files, ratio %.2f\n", timed->apply_seconds,
                  static_cast<unsigned long long>(timed->files), timed->apply_seconds / reference);
      std::printf("removal:              %.3f s, ratio %.2f\n", timed->remove_seconds,
                  timed->remove_seconds / reference);
      std::printf(
          "(ours also checks each archive's digest, keeps each file in the object store and "
          "flushes every file it writes; unzip flushes nothing)\n");
    }
  }
  std::error_code ignored;
  // The error_code overload keeps a failed cleanup from throwing, so it cannot change the exit
  // code.
  fs::remove_all(work, ignored);
  return exit_code;
}
