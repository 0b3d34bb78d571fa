/*
 * Checks a mod archive against the size and SHA-256 announced for it. The cheap tests come first:
 * the announced values, then file type and length. Opening hands back the descriptor, so hashing
 * and reading work on the very file that was measured, even if its path is replaced meanwhile.
 * verify_archive_file hashes in line; check_archive_beside takes an already open archive and
 * hashes it alongside the caller's pass, whose answer counts only once the digest matches.
 */
#include "core/mods/archive_checks.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "platform/digest.h"

namespace {

constexpr std::size_t kCatalogIdLength = 26;
constexpr std::uint64_t kArchiveSizeLimit = 104857600;
constexpr std::string_view kBadSize = "Размер ZIP-архива недопустим.";
constexpr std::string_view kMissing = "Архив не найден";

bool is_crockford_character(char c) {
  return (c >= '0' && c <= '9') ||
         (c >= 'A' && c <= 'Z' && c != 'I' && c != 'L' && c != 'O' && c != 'U');
}

}  // namespace

bool is_catalog_file_id(std::string_view text) {
  return text.size() == kCatalogIdLength &&
         std::all_of(text.begin(), text.end(), is_crockford_character);
}

std::string cached_archive_path(std::string_view sha256) {
  return "mods/" + ascii_lower(sha256) + ".zip";
}

namespace {

Result<void> check_digest(int archive, std::string_view expected_sha256) {
  const auto digest = sha256_open_file(archive);
  if (!digest) return CoreError{std::string(kMissing)};
  if (!equals_ignoring_ascii_case(*digest, expected_sha256)) {
    return CoreError{"Контрольная сумма файла не совпала"};
  }
  return {};
}

}  // namespace

Result<FileDescriptor> open_announced_archive(const std::filesystem::path& archive,
                                              std::string_view expected_sha256,
                                              std::uint64_t expected_size) {
  if (!is_sha256_text(expected_sha256) || expected_size == 0 || expected_size > kArchiveSizeLimit) {
    return CoreError{std::string(kBadSize)};
  }
  FileDescriptor file = open_for_reading(archive);
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return CoreError{std::string(kMissing)};
  }
  if (static_cast<std::uint64_t>(status.st_size) != expected_size) {
    return CoreError{std::string(kBadSize)};
  }
  return file;
}

Result<void> verify_archive_file(const std::filesystem::path& archive,
                                 std::string_view expected_sha256, std::uint64_t expected_size) {
  const auto file = open_announced_archive(archive, expected_sha256, expected_size);
  if (!file) return file.error();
  return check_digest(file->get(), expected_sha256);
}

Result<void> check_archive_beside(FileDescriptor archive, std::string_view expected_sha256,
                                  const std::function<Result<void>(FileDescriptor archive,
                                                                   const ArchiveVerdict& verdict)>&
                                      pass) {
  // `archive` is moved into `pass`, which may close it while hashing still runs, hence a second
  // descriptor. A duplicate shares its file offset with the original, so the digest must read by
  // position.
  const FileDescriptor hashed(::fcntl(archive.get(), F_DUPFD_CLOEXEC, 0));
  if (!hashed) return CoreError{std::string(kMissing)};
  // Declared before `hashing`: should `pass` throw, the thread is joined before the result it
  // writes to is destroyed.
  Result<void> digest;
  std::optional<std::jthread> hashing;
  try {
    hashing.emplace([&] { digest = check_digest(hashed.get(), expected_sha256); });
  } catch (const std::system_error&) {
    // Without another thread the digest comes first, as one pass before the entries.
    digest = check_digest(hashed.get(), expected_sha256);
    if (!digest) return digest;
  }
  const ArchiveVerdict verdict = [&]() -> Result<void> {
    // The join makes `digest` complete and readable here. Later calls find no thread and return
    // the stored result, so `pass` may ask repeatedly, but not from two threads at once.
    if (hashing) hashing.reset();  // joins
    return digest;
  };
  const Result<void> passed = pass(std::move(archive), verdict);
  // Asked again even if `pass` never did, so no archive is accepted unhashed.
  if (auto answered = verdict(); !answered) return answered;
  return passed;
}
