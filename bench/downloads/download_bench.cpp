// A large file from loopback nginx: our downloader against `curl -o` and against `curl -o`
// followed by an fsync of its file (ours flushes the file before its rename), in pairs with the
// order alternated, each run after the disk has written out the one before; and our process's
// resident memory while it downloads, which must stay flat since the body streams through a few
// blocks. Beside them the disk's own floor: the same bytes copied from the served file and
// flushed, with no network, once as `dd conv=fsync` does and once with the writeback started as
// it goes; no flushed download can beat it, so curl over it is the best ratio this disk allows.
// Prints figures; never fails a build.
//
//   bench_downloads [MIB] [PAIRS]     (defaults 500 and 5)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/net/downloader.h"
#include "platform/random.h"
#include "tests/peers/nginx_peer.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The second number in statm is the resident size in pages; with pages of 4096 bytes each counts 4
// KiB. If the file cannot be read, the answer is 0.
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
    // Every eighth byte gets the number of its 512-byte stretch, cut to eight bits; the bytes
    // between stay zero.
    for (std::size_t i = 0; i < block.size(); i += 8)
      block[i] = static_cast<char>((offset + i) >> 9);
    file.write(block.data(),
               static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - offset)));
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts its own copy. It needs at least one value; for an even count it picks the upper of the
// middle two, so four times give the third smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The disk's backlog of the run before written out, untimed, so that no run pays for another's.
void settle(const fs::path& folder) {
  const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) return;
  ::syncfs(opened);
  ::close(opened);
}

bool run_curl(const std::string& url, const fs::path& output) {
  std::vector<std::string> arguments = {"curl", "-s", "-o", output.string(), url};
  std::vector<char*> argv;
  // argv borrows the strings' own buffers, so `arguments` must stay alive and unchanged until the
  // spawn; the null pointer added next ends the list.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t process = -1;
  if (::posix_spawnp(&process, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(process, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<double> time_curl(const std::string& url, const fs::path& output, bool flushed) {
  const auto start = Clock::now();
  if (!run_curl(url, output)) return std::nullopt;
  // The flush falls inside the measured time. A freshly opened read-only descriptor will do, since
  // fsync writes out the file's data no matter which descriptor wrote it.
  if (flushed) {
    const int file = ::open(output.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0 || ::fsync(file) != 0) return std::nullopt;
    ::close(file);
  }
  return seconds_since(start);
}

enum class Writeback { AtTheEnd, AsItGoes };

// Both forms end with the same fsync; they differ only in when the disk is told to start writing.
// Time runs from before the opens to after the closes.
std::optional<double> time_flushed_copy(const fs::path& source, const fs::path& output,
                                        Writeback writeback) {
  const auto start = Clock::now();
  const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  const int to = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool copied = from >= 0 && to >= 0;
  std::vector<char> block(1 << 20);
  std::uint64_t since_writeback = 0;
  while (copied) {
    const ssize_t got = ::read(from, block.data(), block.size());
    if (got <= 0) {
      // 0 is the end of the file and counts as success; a negative result is a read error.
      copied = got == 0;
      break;
    }
    copied = ::write(to, block.data(), static_cast<std::size_t>(got)) == got;
    since_writeback += static_cast<std::uint64_t>(got);
    // With full reads of 1 MiB this comes round at every eighth block. The call asks for the dirty
    // pages to start on their way to the disk and does not wait for them to arrive.
    if (writeback == Writeback::AsItGoes && since_writeback >= (8u << 20)) {
      ::sync_file_range(to, 0, 0, SYNC_FILE_RANGE_WRITE);
      since_writeback = 0;
    }
  }
  copied = copied && ::fsync(to) == 0;
  if (from >= 0) ::close(from);
  if (to >= 0) ::close(to);
  if (!copied) return std::nullopt;
  return seconds_since(start);
}

// One object serves all runs of ours: the first figure comes from the first run that succeeds, the
// peak from all of them.
struct Memory {
  long first_kib = 0;
  long peak_kib = 0;
};

std::optional<double> time_ours(const fs::path& work, const std::string& url, std::uint64_t size,
                                Memory& memory) {
  std::uint64_t next_sample = 0;
  long first_kib = 0;
  DownloadRequest request{url, "big.bin", std::nullopt};
  const auto start = Clock::now();
  auto result = download_file(work / "downloads", request, size,
                              [&](std::uint64_t received, std::optional<std::uint64_t>) {
                                // The first call samples at once, as next_sample starts at 0;
                                // after that at least 8 MiB must arrive between samples, so that
                                // reading /proc adds little to the measured time.
                                if (received < next_sample) return;
                                next_sample = received + (8u << 20);
                                const long kib = resident_kib();
                                if (first_kib == 0) first_kib = kib;
                                memory.peak_kib = std::max(memory.peak_kib, kib);
                              });
  const double seconds = seconds_since(start);
  if (!result) {
    std::fprintf(stderr, "download failed: %s\n", result.error().message.c_str());
    return std::nullopt;
  }
  if (memory.first_kib == 0) memory.first_kib = first_kib;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500;
  // At least one pair, since median needs a value: text that atoi reads as 0 gives 1.
  const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::uint64_t size = megabytes << 20;
  const fs::path work = fs::temp_directory_path() / ("orvanix-bench-" + uuid_v4());
  fs::create_directories(work / "www");
  write_file(work / "www" / "big.bin", size);
  int exit_code = 0;
  {
    // Declared in a block of its own, so that the peer is destroyed before the folders it was
    // given are removed below.
    NginxPeer nginx(work / "www", work / "nginx");
    if (!nginx.is_running()) {
      std::fprintf(stderr, "nginx did not start\n");
      exit_code = 1;
    } else {
      const std::string url = nginx.url("/big.bin");
      Memory memory;
      std::vector<double> ours, curl, curl_fsync, dd_like, streamed;
      const auto flushed_copy = [&](Writeback writeback, std::vector<double>& times) {
        // `times` is held by reference, so the vector must outlive the function made here;
        // `writeback` is copied because the parameter ends with this call.
        return std::function<bool()>([&work, writeback, &times] {
          const auto seconds =
              time_flushed_copy(work / "www" / "big.bin", work / "copy.bin", writeback);
          if (seconds) times.push_back(*seconds);
          fs::remove(work / "copy.bin");
          return seconds.has_value();
        });
      };
      const std::vector<std::function<bool()>> runs = {
          [&] {
            const auto seconds = time_ours(work, url, size, memory);
            if (seconds) ours.push_back(*seconds);
            // Each run removes its output, so the next one writes a new file rather than replacing
            // an old one.
            fs::remove(work / "downloads" / "big.bin");
            return seconds.has_value();
          },
          [&] {
            const auto seconds = time_curl(url, work / "curl.bin", false);
            if (seconds) curl.push_back(*seconds);
            fs::remove(work / "curl.bin");
            return seconds.has_value();
          },
          [&] {
            const auto seconds = time_curl(url, work / "curl.bin", true);
            if (seconds) curl_fsync.push_back(*seconds);
            fs::remove(work / "curl.bin");
            return seconds.has_value();
          },
          flushed_copy(Writeback::AtTheEnd, dd_like), flushed_copy(Writeback::AsItGoes, streamed)};
      for (int pair = 0; pair < pairs && exit_code == 0; ++pair) {
        for (std::size_t i = 0; i < runs.size(); ++i) {
          settle(work);
          // Odd pairs run the list backwards: with five runs, i = 0 starts entry 4. After a
          // failure the rest of its pair still runs, then the outer loop ends and no figures are
          // printed.
          if (!runs[pair % 2 == 0 ? i : runs.size() - 1 - i]()) exit_code = 1;
        }
      }
      // Here every vector holds exactly `pairs` times, so no median is asked of an empty one.
      if (exit_code == 0) {
        std::printf("file:                 %llu MiB from loopback nginx, median of %d pairs\n",
                    static_cast<unsigned long long>(megabytes), pairs);
        std::printf("download_file:        %.3f s (%.0f MiB/s)\n", median(ours),
                    megabytes / median(ours));
        std::printf("curl -o:              %.3f s\n", median(curl));
        std::printf("curl -o, then fsync:  %.3f s\n", median(curl_fsync));
        std::printf("disk floor, no network: copy and fsync %.3f s (dd-like), with writeback as it "
                    "goes %.3f s\n",
                    median(dd_like), median(streamed));
        const double floor = std::min(median(dd_like), median(streamed));
        // Peer time over our time: above 1 means ours is faster. With curl at 2.0 s and ours at
        // 2.5 s it prints 0.80.
        std::printf("speed ours / curl:          %.2f\n", median(curl) / median(ours));
        std::printf("speed ours / curl + fsync:  %.2f\n", median(curl_fsync) / median(ours));
        std::printf("speed ours / disk floor:    %.2f\n", floor / median(ours));
        std::printf("best a flushed download can reach against curl: %.2f (disk floor)\n",
                    median(curl) / floor);
        std::printf(
            "resident memory:      %ld KiB after the first chunk, %ld KiB at most (+%ld KiB)\n",
            memory.first_kib, memory.peak_kib, memory.peak_kib - memory.first_kib);
      }
    }
  }
  // The error_code form does not throw on file-system errors, so a failed cleanup leaves the exit
  // code as it is.
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return exit_code;
}
