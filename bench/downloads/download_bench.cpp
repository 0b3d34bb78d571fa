// A large file from loopback nginx: our downloader against `curl -o` in the same run (the ratio of
// wall times), and our process's resident memory while it downloads, which must stay flat since
// the body streams through one buffer. Prints figures; never fails a build.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/net/downloader.h"
#include "platform/random.h"
#include "tests/peers/nginx_peer.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void write_file(const fs::path& path, std::uint64_t size) {
  std::ofstream file(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::uint64_t offset = 0; offset < size; offset += block.size()) {
    for (std::size_t i = 0; i < block.size(); i += 8)
      block[i] = static_cast<char>((offset + i) >> 9);
    file.write(block.data(),
               static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - offset)));
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double time_curl(const std::string& url, const fs::path& output) {
  std::vector<std::string> arguments = {"curl", "-s", "-o", output.string(), url};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t process = -1;
  if (::posix_spawnp(&process, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(process, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds_since(start) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500;
  const std::uint64_t size = megabytes << 20;
  const fs::path work = fs::temp_directory_path() / ("orvanix-bench-" + uuid_v4());
  fs::create_directories(work / "www");
  write_file(work / "www" / "big.bin", size);
  int exit_code = 0;
  {
    NginxPeer nginx(work / "www", work / "nginx");
    if (!nginx.is_running()) {
      std::fprintf(stderr, "nginx did not start\n");
      exit_code = 1;
    } else {
      const std::string url = nginx.url("/big.bin");
      const double curl_seconds = time_curl(url, work / "curl.bin");
      fs::remove(work / "curl.bin");

      long first_kib = 0;
      long peak_kib = 0;
      std::uint64_t next_sample = 0;
      DownloadRequest request{url, "big.bin", std::nullopt};
      const auto start = Clock::now();
      auto result = download_file(work / "downloads", request, size,
                                  [&](std::uint64_t received, std::optional<std::uint64_t>) {
                                    if (received < next_sample) return;
                                    next_sample = received + (8u << 20);
                                    const long kib = resident_kib();
                                    if (first_kib == 0) first_kib = kib;
                                    peak_kib = std::max(peak_kib, kib);
                                  });
      const double ours = seconds_since(start);
      if (!result) {
        std::fprintf(stderr, "download failed: %s\n", result.error().message.c_str());
        exit_code = 1;
      } else {
        std::printf("file:              %llu MiB from loopback nginx\n",
                    static_cast<unsigned long long>(megabytes));
        std::printf("curl -o:           %.3f s\n", curl_seconds);
        std::printf("download_file:     %.3f s (%.0f MiB/s)\n", ours, megabytes / ours);
        std::printf(
            "ratio ours / curl: %.2f (ours flushes the file to disk before its rename; "
            "curl -o leaves it in the page cache)\n",
            curl_seconds > 0 ? ours / curl_seconds : 0.0);
        std::printf(
            "resident memory:   %ld KiB after the first chunk, %ld KiB at most (+%ld KiB)\n",
            first_kib, peak_kib, peak_kib - first_kib);
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return exit_code;
}
