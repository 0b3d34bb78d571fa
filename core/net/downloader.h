// downloader.h: the one downloader: a file fetched into a folder the caller names, through a
// partial file that survives failures and is resumed with a range request, within a size cap,
// with a fixed retry policy, an optional SHA-256 check and a final rename over the target.
// Which URLs are acceptable is web_url.h's rule, applied to the address and every redirect hop.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/result.h"

struct DownloadRequest {
  std::string_view url;
  // A file name, or folder names and a file name joined by "/", below the base folder.
  std::string_view relative_path;
  // Hexadecimal, letter case ignored.
  std::optional<std::string_view> sha256;
};

// (received bytes, the expected total when the answer stated its length)
using DownloadProgress = std::function<void(std::uint64_t, std::optional<std::uint64_t>)>;
// Waits between attempts; tests hand in one that only records.
using DownloadPause = std::function<void(std::chrono::seconds)>;

void pause_this_thread(std::chrono::seconds pause);

// Blocks the calling thread for the whole download, pauses included: never call it on the
// command thread. Returns `base_dir` joined with the cleaned `relative_path`. A second download
// of the same target while one runs is refused with "Файл уже загружается". Errors: those of
// validate_download_url and the downloader's own sentences.
Result<std::filesystem::path> download_file(const std::filesystem::path& base_dir,
                                            const DownloadRequest& request, std::uint64_t max_bytes,
                                            const DownloadProgress& progress,
                                            const DownloadPause& pause = pause_this_thread);
