// archive_checks.h: what is checked before a downloaded archive or an owner name is trusted: the
// shape of a catalog file id, and an archive against the size and SHA-256 announced for it; and
// where a downloaded mod archive is kept.
// Reading the archive's entries is left to the archive reader; the digest text is hex_lower's
// (base/text.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/files.h"

// "mods/<sha256 in lower case>.zip": a mod archive's place below the downloads folder, one cache
// for the catalog and the preset runs. Lower case, since the page may spell a digest either way
// and on this file system the spellings would be two files. `sha256` must have passed
// is_sha256_text.
std::string cached_archive_path(std::string_view sha256);

// 26 characters of Crockford's Base32 alphabet: 0-9 and A-Z without I, L, O and U.
bool is_catalog_file_id(std::string_view text);

// The archive must be `expected_size` bytes (1 to 100 MiB) with the SHA-256 `expected_sha256`
// (64 hexadecimal digits, letter case ignored). The size is compared before any byte is read.
// Errors: "Размер ZIP-архива недопустим." (a malformed digest or size, or a file of another
// length), "Архив не найден", "Контрольная сумма файла не совпала".
Result<void> verify_archive_file(const std::filesystem::path& archive,
                                 std::string_view expected_sha256, std::uint64_t expected_size);

// verify_archive_file's first half: the archive opened for reading once the digest text and the
// size are well formed and the file has that size. Errors: "Размер ZIP-архива недопустим.",
// "Архив не найден".
Result<FileDescriptor> open_announced_archive(const std::filesystem::path& archive,
                                              std::string_view expected_sha256,
                                              std::uint64_t expected_size);

// Waits for the archive's digest and answers it: nothing, or the digest's error.
using ArchiveVerdict = std::function<Result<void>()>;

// Runs `pass` over the open archive while its SHA-256 is taken on a thread of its own, read by
// position from a second descriptor of the same file so that the pass keeps its own offset.
// `pass` asks `verdict` before it keeps anything of the archive. A failed digest answers first,
// whatever the pass answered: the entries of another archive say nothing. Errors: "Архив не
// найден", "Контрольная сумма файла не совпала", the pass's.
Result<void> check_archive_beside(FileDescriptor archive, std::string_view expected_sha256,
                                  const std::function<Result<void>(FileDescriptor archive,
                                                                   const ArchiveVerdict& verdict)>&
                                      pass);
