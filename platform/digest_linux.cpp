/*
 * Computes SHA-256 through OpenSSL's EVP interface, for bytes fed by a caller, for whole files and
 * for copies hashed in the same pass. The class carries a failure along silently until the digest
 * is asked for, whereas the stream copy checks each step as it goes. Hashing an open file reads by
 * explicit offset; the copies use up the source's own position. A copy to a path opens its target
 * through the replaceable call table.
 */
#include "platform/digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/text.h"
#include "platform/file_calls.h"
#include "platform/files.h"

namespace {

constexpr std::size_t kReadSize = 65536;
constexpr std::size_t kCopyPieceSize = 1 << 20;

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// A failed allocation and a failed initialisation both come back as null, so callers need one
// check.
DigestContext new_sha256() {
  DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) context.reset();
  return context;
}


}  // namespace

// A failed allocation does not throw: restart() sees the null and leaves ok_ false.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) { restart(); }

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::restart() {
  // Assigned afresh, so a restart also clears an earlier failure.
  ok_ = context_ != nullptr && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1;
}

void Sha256::add(std::string_view bytes) {
  // Once ok_ is false the update is skipped, so one lost piece can never end in a plausible
  // digest.
  ok_ = ok_ && EVP_DigestUpdate(context_, bytes.data(), bytes.size()) == 1;
}

std::optional<std::string> Sha256::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  // Finalising ends the context's use; restart() must come before more bytes are added.
  if (!ok_ || EVP_DigestFinal_ex(context_, digest, &length) != 1) return std::nullopt;
  return hex_lower(std::span<const unsigned char>(digest, length));
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a FIFO put in the file's place from hanging the open; regular files ignore it.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return CoreError{"Не удалось открыть файл для проверки"};
  return sha256_open_file(file.get());
}

Result<std::string> sha256_open_file(int file) {
  struct stat info {};
  // Judged on the descriptor, not the path, so the file checked is the file read.
  if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
    return CoreError{"Не удалось открыть файл для проверки"};
  }
  const CoreError read_failed{"Не удалось прочитать файл для проверки"};
  Sha256 digest;
  std::vector<char> buffer(kReadSize);
  for (off_t offset = 0;;) {
    // A short read only moves the offset by what came: 100000 bytes arrive as, say, 65536, then
    // 34464, then 0.
    const ssize_t got = ::pread(file, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return read_failed;
    if (got == 0) break;
    digest.add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    offset += got;
  }
  auto hex = digest.finish();
  if (!hex) return read_failed;
  return std::move(*hex);
}

std::optional<std::string> copy_open_file_hashing(int source, int target) {
  Sha256 digest;
  // Not zeroed: the copy only ever reads back what read() put there.
  const auto piece = std::make_unique_for_overwrite<char[]>(kCopyPieceSize);
  for (;;) {
    const ssize_t got = ::read(source, piece.get(), kCopyPieceSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    // A hashing failure surfaces only here, after the whole source has been written to the target.
    if (got == 0) return digest.finish();
    const std::string_view bytes(piece.get(), static_cast<std::size_t>(got));
    digest.add(bytes);
    if (!write_all(target, bytes)) return std::nullopt;
  }
}

HashedCopy copy_stream_hashing(const StreamRead& read, const std::filesystem::path& target,
                               TargetFlush flush) {
  const auto failed = [] { return HashedCopy{HashedCopyStatus::TargetFailed, {}, FileDescriptor(-1)}; };
  const DigestContext context = new_sha256();
  if (!context) return failed();
  // Opened only once the digest context exists, so a library failure leaves an existing target
  // untruncated. O_NOFOLLOW makes a link at the target's name fail the open.
  FileDescriptor out(file_calls().open_at(AT_FDCWD, target.c_str(),
                                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                          0666));
  if (!out) return failed();
  std::vector<char> buffer(kReadSize);
  for (;;) {
    const std::optional<std::size_t> got = read(buffer.data(), buffer.size());
    // The target stays behind with the pieces written so far.
    if (!got) return {HashedCopyStatus::SourceUnreadable, {}, FileDescriptor(-1)};
    if (*got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), *got) != 1 ||
        !write_all(out.get(), std::string_view(buffer.data(), *got))) {
      return failed();
    }
  }
  HashedCopy copy{HashedCopyStatus::Copied, {}, FileDescriptor(-1)};
  unsigned size = 0;
  if (EVP_DigestFinal_ex(context.get(), copy.sha256.data(), &size) != 1 ||
      size != copy.sha256.size()) {
    return failed();
  }
  if (flush == TargetFlush::Later) {
    start_write_back(out.get());
    return {HashedCopyStatus::Copied, copy.sha256, std::move(out)};
  }
  // Flushed before closing, as the descriptor is needed for it; a failure of either voids the
  // copy.
  if (!flush_file(out.get()) || !out.close()) return failed();
  return copy;
}

HashedCopy copy_file_hashing(int source, const std::filesystem::path& target,
                             TargetFlush flush) {
  return copy_stream_hashing(
      [source](char* buffer, std::size_t capacity) -> std::optional<std::size_t> {
        for (;;) {
          const ssize_t got = ::read(source, buffer, capacity);
          // Retried here, because copy_stream_hashing takes an empty answer as an unreadable
          // source.
          if (got < 0 && errno == EINTR) continue;
          if (got < 0) return std::nullopt;
          return static_cast<std::size_t>(got);
        }
      },
      target, flush);
}
