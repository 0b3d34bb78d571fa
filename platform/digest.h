// digest.h: SHA-256 of a file, the form every game file and download is checked by.
// Comparing a digest with a published one (letter case ignored) is the caller's part.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

// 64 lower-case hexadecimal digits. Errors: "Не удалось открыть файл для проверки" (missing,
// unreadable or not a regular file), "Не удалось прочитать файл для проверки".
Result<std::string> sha256_file(const std::filesystem::path& path);
