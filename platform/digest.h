// digest.h: SHA-256 of a file, the form every game file and download is checked by.
// Comparing a digest with a published one (letter case ignored) is the caller's part.
#pragma once

#include <array>
#include <memory>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/files.h"

struct evp_md_ctx_st;

// A SHA-256 fed piece by piece, for data that passes by once (a download, an unpacked entry).
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  // Starts over as if nothing had been added.
  void restart();
  void add(std::string_view bytes);
  // 64 lower-case hexadecimal digits; nothing when the library failed on the way.
  std::optional<std::string> finish();

 private:
  evp_md_ctx_st* context_ = nullptr;
  bool ok_ = false;
};

// 64 lower-case hexadecimal digits. Errors: "Не удалось открыть файл для проверки" (missing,
// unreadable or not a regular file), "Не удалось прочитать файл для проверки".
Result<std::string> sha256_file(const std::filesystem::path& path);

// sha256_file of an open file, read from its start; its position is left as it was, so a caller
// that hashes the descriptor it will start or copy from judges exactly those bytes.
Result<std::string> sha256_open_file(int file);

enum class HashedCopyStatus { Copied, SourceUnreadable, TargetFailed };

// Whether the copy flushes its target itself, or hands it on open for a caller that flushes many
// files together.
enum class TargetFlush { Now, Later };

struct HashedCopy {
  HashedCopyStatus status = HashedCopyStatus::TargetFailed;
  std::array<unsigned char, 32> sha256{};  // of the bytes copied, when Copied
  FileDescriptor target{-1};  // open, when Copied with TargetFlush::Later
};

// Fills `buffer` with at most `capacity` bytes and answers how many, 0 at the end; nothing for a
// failed read.
using StreamRead = std::function<std::optional<std::size_t>(char* buffer, std::size_t capacity)>;

// Copies what `read` gives, 64 KiB at most a call, into `target` (created, or truncated when
// there), hashing the bytes on the way; with TargetFlush::Now flushes and closes `target`, with
// Later starts its write-back and hands it on open. SourceUnreadable when a read fails;
// TargetFailed when the target cannot be made, written, flushed or closed.
HashedCopy copy_stream_hashing(const StreamRead& read, const std::filesystem::path& target,
                               TargetFlush flush = TargetFlush::Now);

// Copies the open `source` from where it stands to its end into the open `target` in pieces of
// 1 MiB, hashing the bytes on the way: their SHA-256 (64 lower-case hexadecimal digits), or nothing
// when a read, a write or the library failed.
std::optional<std::string> copy_open_file_hashing(int source, int target);

// copy_stream_hashing from the open `source`, from where it stands to its end: one pass over it.
HashedCopy copy_file_hashing(int source, const std::filesystem::path& target,
                             TargetFlush flush = TargetFlush::Now);
