// client_update_bench: a client update that changes 1 % of a 10,000-file client, laid over the
// game folder by the update overlay, against `rsync --checksum` bringing a copy of the old client
// to the new one, in the same run on the same disk. The release is staged in the object store
// first, as the archive check leaves it. Prints figures only.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/backup/object_store.h"
#include "core/game_folder/client_baseline.h"
#include "core/releases/client_overlay.h"
#include "core/store/store.h"
#include "platform/clock.h"
#include "platform/digest.h"
#include "tests/peers/child_program.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 10'000;
constexpr int kChangedEvery = 100;
constexpr std::size_t kFileBytes = 16 * 1024;

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string key_of(int i) {
  return "cstrike/models/m" + std::to_string(i / 500) + "/f" + std::to_string(i) + ".mdl";
}

std::string content(int i, int release) {
  std::string bytes(kFileBytes, static_cast<char>('a' + i % 26));
  bytes.replace(0, 24, "file " + std::to_string(i) + " release " + std::to_string(release) + "  ");
  return bytes;
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main() {
  TempFolder folder;
  const fs::path game = folder.path() / "game";
  const fs::path backup = folder.path() / "backup";
  const fs::path rsync_source = folder.path() / "rsync-new";
  const fs::path rsync_target = folder.path() / "rsync-old";
  std::map<std::string, std::string> old_files;
  std::map<std::string, std::string> release_files;
  write_bytes(game / "cstrike.exe", "MZ");
  write_bytes(game / "cstrike/config.cfg", "");
  for (int i = 0; i < kFiles; ++i) {
    const std::string key = key_of(i);
    const std::string old_bytes = content(i, 1);
    const std::string new_bytes = i % kChangedEvery == 0 ? content(i, 2) : old_bytes;
    write_bytes(game / key, old_bytes);
    write_bytes(rsync_target / key, old_bytes);
    write_bytes(rsync_source / key, new_bytes);
    old_files[key] = sha256_file(game / key).value();
    release_files[key] = sha256_file(rsync_source / key).value();
    if (new_bytes != old_bytes) (void)store_backup_object(backup, rsync_source / key).value();
  }
  auto db = open_database(folder.path() / "launcher.db");
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message.c_str());
    return 1;
  }
  ClientRelease release;
  release.version = "2.0";
  release.code = "stable";

  const auto overlay_start = std::chrono::steady_clock::now();
  const auto counts = apply_client_overlay(*db, system_clock(), fs::canonical(game), backup,
                                           release, old_files, release_files);
  const double overlay_ms = milliseconds_since(overlay_start);
  if (!counts) {
    std::fprintf(stderr, "%s\n", counts.error().message.c_str());
    return 1;
  }

  const auto rsync_start = std::chrono::steady_clock::now();
  const ProgramRun rsync = run_program(
      {"rsync", "--checksum", "--recursive", rsync_source.string() + "/", rsync_target.string()},
      std::chrono::minutes(10));
  const double rsync_ms = milliseconds_since(rsync_start);

  std::printf("client of %d files, %llu changed, %llu preserved\n", kFiles,
              static_cast<unsigned long long>(counts->changed_files),
              static_cast<unsigned long long>(counts->preserved_files));
  std::printf("update overlay:     %8.1f ms\n", overlay_ms);
  if (rsync.started && rsync.finished && rsync.exit_code == 0) {
    std::printf("rsync --checksum:   %8.1f ms\n", rsync_ms);
  } else {
    std::printf("rsync --checksum:   not run (rsync missing or failed)\n");
  }
  return 0;
}
