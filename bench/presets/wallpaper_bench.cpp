// A preset wallpaper from a JPEG of about 12 MiB (the largest a preset image may be): our decode,
// triangle fit into 1200 x 800 and lossless WebP against ImageMagick's resize with the same
// filter and lossless WebP output, in the same run: wall time and peak resident memory of each.
// Prints figures; never fails a build.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/presets/preset_downloads.h"
#include "platform/random.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct ChildRun {
  bool succeeded = false;
  double seconds = 0;
  long peak_kib = 0;
};

// The program with these arguments, its wall time and its own peak resident memory.
ChildRun run_child(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t process = -1;
  if (::posix_spawnp(&process, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  rusage usage{};
  ::wait4(process, &status, 0, &usage);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0,
          std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss};
}

long own_peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main() {
  const fs::path work = fs::temp_directory_path() / ("orvanix-bench-" + uuid_v4());
  fs::create_directories(work);
  const fs::path source = work / "wallpaper.jpg";
  // Noise keeps the JPEG large: 4200 x 3150 at quality 97 comes to about 11.6 MiB.
  const ChildRun made = run_child({"convert", "-size", "4200x3150", "xc:gray", "+noise", "Random",
                                   "-quality", "97", source.string()});
  int exit_code = 0;
  if (!made.succeeded) {
    std::fprintf(stderr, "ImageMagick could not make the source picture\n");
    exit_code = 1;
  } else {
    const std::string bytes = read_bytes(source);
    const long before_kib = own_peak_kib();
    const auto start = Clock::now();
    auto converted = convert_preset_wallpaper(bytes);
    const double ours = std::chrono::duration<double>(Clock::now() - start).count();
    const long ours_peak_kib = own_peak_kib();
    const ChildRun magick =
        run_child({"convert", source.string(), "-filter", "Triangle", "-resize", "1200x800",
                   "-define", "webp:lossless=true", (work / "magick.webp").string()});
    if (!converted || !magick.succeeded) {
      std::fprintf(stderr, "conversion failed: %s\n",
                   converted ? "ImageMagick" : converted.error().message.c_str());
      exit_code = 1;
    } else {
      std::printf("source:            %.1f MiB JPEG, 4200 x 3150\n", bytes.size() / 1048576.0);
      std::printf("ours:              %.3f s, peak resident %ld KiB (%ld KiB before), %zu bytes\n",
                  ours, ours_peak_kib, before_kib, converted->size());
      std::printf("ImageMagick:       %.3f s, peak resident %ld KiB, %ju bytes\n", magick.seconds,
                  magick.peak_kib, static_cast<std::uintmax_t>(fs::file_size(work / "magick.webp")));
      std::printf("ratio ours / ImageMagick: %.2f in time, %.2f in peak memory\n",
                  ours / magick.seconds, double(ours_peak_kib) / magick.peak_kib);
    }
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return exit_code;
}
