// A catalog install of a 2,000-file, 100 MB archive from a local file (install_mod: the archive's
// digest, its validation, unpacking into the object store, the engine run that writes the game
// files, each flushed) against `unzip` followed by `sha256sum` of the same files, in the same run
// (the ratio of wall times). Prints figures; never fails a build.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/timed_program.h"
#include "core/mods/catalog_mods.h"
#include "platform/digest.h"
#include "platform/random.h"
#include "tests/support/zip_builder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 2000;
constexpr std::size_t kFileBytes = 50000;  // 100 MB in all, within the archive limit of 100 MiB
constexpr std::string_view kOwner = "01ARZ3NDEKTSV4RRFFQ69G5FAV";

std::string file_name(int index) {
  char name[64];
  std::snprintf(name, sizeof name, "cstrike/sound/bench%02d/f%04d.wav", index / 100, index);
  return name;
}

}  // namespace

int main() {
  const fs::path work = fs::temp_directory_path() / ("orvanix-bench-" + uuid_v4());
  const fs::path game = work / "game";
  fs::create_directories(game / "cstrike");
  for (const auto& [file, text] : {std::pair{"cstrike.exe", "MZ"}, {"cstrike/config.cfg", "\n"}}) {
    std::FILE* out = std::fopen((game / file).c_str(), "wb");
    std::fputs(text, out);
    std::fclose(out);
  }
  std::vector<CraftedZipEntry> entries;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    std::string data(kFileBytes, '\0');
    fill_random_bytes(reinterpret_cast<unsigned char*>(data.data()), data.size());
    entries.push_back(zip_file(file_name(i), std::move(data)));
    names.push_back(file_name(i));
  }
  const fs::path archive = work / "mod.zip";
  write_zip(archive, entries);
  entries.clear();
  const auto sha256 = sha256_file(archive);
  auto db = open_database(work / "launcher.db");
  int exit_code = 0;
  if (!sha256 || !db) {
    std::fprintf(stderr, "could not prepare the archive or the store\n");
    exit_code = 1;
  } else {
    // The reference: the same files unpacked, then hashed.
    const fs::path unpacked = work / "unzip";
    const double unzip_seconds = time_program(
        {"unzip", "-q", "-o", archive.string(), "-d", unpacked.string()}, work / "unzip.out");
    std::vector<std::string> hash_arguments = {"sha256sum"};
    for (const std::string& name : names) hash_arguments.push_back((unpacked / name).string());
    const double hash_seconds = time_program(std::move(hash_arguments), work / "sha256sum.out");

    const auto start = BenchClock::now();
    const auto installed =
        install_mod(*db, system_clock(), game, work / "backup",
                    {std::string(kOwner), archive, *sha256, fs::file_size(archive)},
                    ProcessState::NotRunning);
    const double ours = seconds_since(start);
    if (!installed || unzip_seconds < 0 || hash_seconds < 0) {
      std::fprintf(stderr, "failed: %s\n",
                   installed ? "unzip or sha256sum" : installed.error().message.c_str());
      exit_code = 1;
    } else {
      const double reference = unzip_seconds + hash_seconds;
      std::printf("archive:              %d files, %.1f MB, stored\n", kFiles,
                  fs::file_size(archive) / 1e6);
      std::printf("unzip + sha256sum:    %.3f s (%.3f + %.3f)\n", reference, unzip_seconds,
                  hash_seconds);
      std::printf("install_mod:          %.3f s, %llu files\n", ours,
                  static_cast<unsigned long long>(*installed));
      std::printf(
          "ratio ours / theirs:  %.2f (ours also hashes the archive, keeps each file in the "
          "object store and flushes every file it writes; unzip flushes nothing)\n",
          ours / reference);
    }
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return exit_code;
}
