#include "core/mods/archive_checks.h"

#include <algorithm>
#include <system_error>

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

Result<void> verify_archive_file(const std::filesystem::path& archive,
                                 std::string_view expected_sha256, std::uint64_t expected_size) {
  if (!is_sha256_text(expected_sha256) || expected_size == 0 || expected_size > kArchiveSizeLimit) {
    return CoreError{std::string(kBadSize)};
  }
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(archive, error);
  if (error) return CoreError{std::string(kMissing)};
  if (size != expected_size) return CoreError{std::string(kBadSize)};
  const auto digest = sha256_file(archive);
  if (!digest) return CoreError{std::string(kMissing)};
  if (!equals_ignoring_ascii_case(*digest, expected_sha256)) {
    return CoreError{"Контрольная сумма файла не совпала"};
  }
  return {};
}
