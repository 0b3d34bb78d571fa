// zip_builder.h: ZIP archives written byte by byte for tests, so that an archive can say what no
// well-behaved tool would: sizes and CRCs that lie, flags, methods, modes and names of any kind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct CraftedZipEntry {
  std::string name;  // raw bytes, written as they are (a NUL included)
  std::string data;  // the content before compression
  bool deflate = false;
  // Each written in both headers in place of the true value when given.
  std::optional<std::uint16_t> method;
  std::optional<std::uint32_t> crc;
  std::optional<std::uint32_t> declared_size;
  std::optional<std::uint32_t> declared_compressed_size;
  std::uint16_t flags = 0;  // general purpose bits; bit 0 marks the entry encrypted
  std::uint8_t made_by_system = 3;  // 3 Unix, 0 MS-DOS
  std::uint32_t external_attributes = 0100644u << 16;
};

// Unix external attributes for `mode` (type and permission bits).
inline std::uint32_t unix_mode_attributes(std::uint32_t mode) { return mode << 16; }

std::string build_zip(const std::vector<CraftedZipEntry>& entries);
void write_zip(const std::filesystem::path& path, const std::vector<CraftedZipEntry>& entries);

// A file entry of `data`, stored, with a regular Unix mode.
CraftedZipEntry zip_file(std::string name, std::string data = "x");
