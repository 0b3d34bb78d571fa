// A fresh client install from loopback nginx: bootstrap_client (download, archive check, unpacking
// with digests, record) against `curl -o`, `sha256sum`, `unzip` and `sha256sum` of every file in
// the same run, and our peak resident memory over the install, which must stay flat: the archive
// streams through fixed buffers. Prints figures; never fails a build.
//
//   bench_client_bootstrap [MIB [FILES]]   (500 MiB in 2,000 files when not given)
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/timed_program.h"
#include "core/formats/manifest_revision.h"
#include "core/presets/client_bootstrap.h"
#include "platform/digest.h"
#include "platform/random.h"
#include "tests/peers/nginx_peer.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Builds a client archive and its manifest, serves them from a local nginx, and times the usual
// tools and then bootstrap_client on the same download. write_client must finish before
// manifest_for, which reads the digest and size of the closed archive, and both must finish before
// nginx serves the folder. The tools run first and their output is deleted, then the process's
// peak memory mark is reset so that only the install counts. This function supplies the memory
// figures by finding a line of /proc/self/status by its prefix, so they cover this process and not
// nginx or the tools.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The prefix includes the colon, and strtol skips the blanks after it and stops at the unit:
    // "VmRSS:    5120 kB" gives 5120.
    if (line.starts_with(field)) return std::strtol(line.c_str() + std::string(field).size(), nullptr, 10);
  }
  return 0;
}

// Seconds the program took, its output dropped; -1 when it failed.
double run(std::vector<std::string> arguments) {
  return time_program(std::move(arguments), "/dev/null");
}

// FILES files of incompressible bytes under `source`, stored (not deflated) in `archive`; the
// release's file list in the answer.
Json write_client(const fs::path& source, const fs::path& archive, std::uint64_t bytes,
                  unsigned files) {
  Json listed = Json::array();
  // Integer division sets one size for all files: 500 MiB in 2,000 files is 262,144 bytes each. A
  // remainder is dropped, so 1 MiB in 3 files gives 349,525 bytes each and leaves one byte out.
  std::vector<unsigned char> block(bytes / files);
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (unsigned i = 0; i < files; ++i) {
    // The first two entries give the release a game executable and a config file; the numbered
    // maps therefore start at map2.
    const std::string name = i == 0   ? "cstrike.exe"
                             : i == 1 ? "cstrike/config.cfg"
                                      : "cstrike/maps/map" + std::to_string(i) + ".bsp";
    // The one block is refilled for each file, so contents differ while memory use stays at a
    // single file's size.
    fill_random_bytes(block.data(), block.size());
    fs::create_directories((source / name).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before it is handed to libzip.
    std::ofstream(source / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    // Start 0 and length -1 mean the whole file. libzip only notes the source here and reads it
    // when the archive is closed, so the source files must stay in place until then.
    zip_source_t* file = zip_source_file(zip, (source / name).c_str(), 0, -1);
    const zip_int64_t index = zip_file_add(zip, name.c_str(), file, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    listed.push_back({{"path", name}, {"size", block.size()}});
  }
  // This is where the archive is actually written; its digest and size mean nothing before it, and
  // the source tree may be deleted only after it.
  zip_close(zip);
  return listed;
}

// The url has to match the place under www where main puts the archive, since nginx serves that
// folder by path. The revision is computed over the canonical text first and inserted afterwards,
// so it does not cover itself.
std::string manifest_for(const fs::path& archive, const Json& files) {
  Json release{{"code", "stable"},
               {"version", "1.0.0"},
               {"sha256", *sha256_file(archive)},
               {"size_bytes", fs::file_size(archive)},
               {"url", "/downloads/client/stable/1.0.0/client.zip"},
               {"files", files}};
  Json manifest{{"schema_version", 1}, {"data", Json::array({release})}};
  std::string canonical;
  (void)write_canonical_json(manifest, canonical);
  Sha256 digest;
  digest.add(canonical);
  manifest["revision"] = *digest.finish();
  return manifest.dump();
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500;
  const unsigned files = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 2000;
  const fs::path work = fs::temp_directory_path() / ("orvanix-bench-" + uuid_v4());
  const fs::path www = work / "www";
  const fs::path archive = www / "downloads/client/stable/1.0.0/client.zip";
  fs::create_directories(archive.parent_path());
  fs::create_directories(www / "manifests/v1");
  // The shift turns MiB into bytes: 500 << 20 is 524,288,000.
  const Json listed = write_client(work / "source", archive, megabytes << 20, files);
  std::ofstream(www / "manifests/v1/client-branch.json") << manifest_for(archive, listed);
  fs::remove_all(work / "source");
  int exit_code = 0;
  {
    // The surrounding block ends this object's lifetime before the work folder, which holds its
    // files, is removed.
    NginxPeer nginx(www, work / "nginx");
    if (!nginx.is_running()) {
      std::fprintf(stderr, "nginx did not start\n");
      exit_code = 1;
    } else {
      const fs::path tools = work / "tools";
      fs::create_directories(tools);
      const double curl = run({"curl", "-s", "-o", (tools / "client.zip").string(),
                               nginx.url("/downloads/client/stable/1.0.0/client.zip")});
      const double archive_digest = run({"sha256sum", (tools / "client.zip").string()});
      const double unzip = run({"unzip", "-q", (tools / "client.zip").string(), "-d",
                                (tools / "out").string()});
      std::vector<std::string> digest_all = {"sha256sum"};
      // The paths are collected between the timed steps, so walking the tree counts for neither
      // unzip nor sha256sum.
      for (const auto& entry : fs::recursive_directory_iterator(tools / "out")) {
        if (entry.is_regular_file()) digest_all.push_back(entry.path().string());
      }
      const double file_digests = run(digest_all);
      fs::remove_all(tools);

      fs::create_directories(work / "data");
      auto db = open_database(work / "launcher.db");
      // The peak is measured from here: what building the fixture took is not ours.
      std::ofstream("/proc/self/clear_refs") << "5";
      // Writing 5 to clear_refs makes the kernel reset the peak resident size to the current one.
      // VmHWM read after the install is then the highest point since this moment, not since the
      // program started.
      const long resident_before = status_kib("VmRSS:");
      const auto start = BenchClock::now();
      // The empty url gives the server's base address, and the progress callback does nothing, so
      // reporting adds no work to the timing.
      const auto installed = bootstrap_client(
          *db, {work / "data", work / "data" / "downloads", {}, nginx.url("")}, "stable",
          [](std::uint64_t, std::uint64_t) {});
      const double ours = seconds_since(start);
      const long resident_peak = status_kib("VmHWM:");
      if (!installed) {
        std::fprintf(stderr, "bootstrap failed: %s\n", installed.error().message.c_str());
        exit_code = 1;
      } else {
        const double tools_total = curl + archive_digest + unzip + file_digests;
        std::printf("client:                %llu MiB in %u files, stored, from loopback nginx\n",
                    static_cast<unsigned long long>(megabytes), files);
        std::printf("curl -o:               %.3f s\n", curl);
        std::printf("sha256sum client.zip:  %.3f s\n", archive_digest);
        std::printf("unzip:                 %.3f s\n", unzip);
        std::printf("sha256sum every file:  %.3f s\n", file_digests);
        std::printf("the four together:     %.3f s\n", tools_total);
        std::printf("bootstrap_client:      %.3f s (%.0f MiB/s)\n", ours, megabytes / ours);
        std::printf("ratio ours / tools:    %.2f (ours flushes the archive and every file to disk; "
                    "the tools leave them in the page cache)\n",
                    tools_total > 0 ? ours / tools_total : 0.0);
        // The growth is the peak minus the starting size: 9,000 KiB before and 17,000 KiB at most
        // prints +8,000 KiB. Streaming shows as a growth that does not follow the archive's size.
        std::printf("resident memory:       %ld KiB before, %ld KiB at most (+%ld KiB)\n",
                    resident_before, resident_peak, resident_peak - resident_before);
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return exit_code;
}
