/*
 * Builds a ZIP archive in memory from a list of entries and can write it to a file. One pass
 * appends each local header, name and body to one string while the matching central directory
 * record grows in a second; the directory and the end record follow once the offsets are known.
 * Both headers draw on the same values, so an override in an entry shows in both, while the body
 * bytes depend only on the entry's data and its deflate flag.
 */
#include "tests/support/zip_builder.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace {

void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

// Low half first, so the bytes come out little-endian: 0x04034b50 is written as 50 4B 03 04.
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

std::string raw_deflate(const std::string& data) {
  z_stream stream{};
  // Negative window bits give a raw deflate stream, without the zlib header and trailer that a ZIP
  // body must not carry.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // Room for the worst case, so that one Z_FINISH call can complete the stream.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  // Checked only after deflateEnd, so that the throw does not leak zlib's state.
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace

std::string build_zip(const std::vector<CraftedZipEntry>& entries) {
  std::string archive;
  std::string directory;
  for (const CraftedZipEntry& entry : entries) {
    const std::string body = entry.deflate ? raw_deflate(entry.data) : entry.data;
    // Taken over the uncompressed data, as ZIP defines it, even when the body is deflated.
    const std::uint32_t crc = entry.crc.value_or(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
              static_cast<uInt>(entry.data.size()))));
    const std::uint16_t method = entry.method.value_or(entry.deflate ? 8 : 0);
    const std::uint32_t size =
        entry.declared_size.value_or(static_cast<std::uint32_t>(entry.data.size()));
    const std::uint32_t compressed =
        entry.declared_compressed_size.value_or(static_cast<std::uint32_t>(body.size()));
    // Read before the local header is appended: a first entry with a one-byte name and a one-byte
    // body takes 30 + 1 + 1 bytes, so the second starts at 32.
    const auto offset = static_cast<std::uint32_t>(archive.size());

    put32(archive, 0x04034b50);
    put16(archive, 20);  // version needed
    put16(archive, entry.flags);
    put16(archive, method);
    put32(archive, 0);  // time and date
    put32(archive, crc);
    put32(archive, compressed);
    put32(archive, size);
    put16(archive, static_cast<std::uint32_t>(entry.name.size()));
    put16(archive, 0);
    archive += entry.name;
    archive += body;

    put32(directory, 0x02014b50);
    // The host system goes in the high byte: 3 gives 0x0314.
    put16(directory, (static_cast<std::uint32_t>(entry.made_by_system) << 8) | 20);
    put16(directory, 20);
    put16(directory, entry.flags);
    put16(directory, method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, compressed);
    put32(directory, size);
    put16(directory, static_cast<std::uint32_t>(entry.name.size()));
    put16(directory, 0);  // extra field
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, entry.external_attributes);
    put32(directory, offset);
    directory += entry.name;
  }
  const auto directory_offset = static_cast<std::uint32_t>(archive.size());
  archive += directory;
  put32(archive, 0x06054b50);
  put16(archive, 0);
  put16(archive, 0);
  put16(archive, static_cast<std::uint32_t>(entries.size()));
  put16(archive, static_cast<std::uint32_t>(entries.size()));
  put32(archive, static_cast<std::uint32_t>(directory.size()));
  put32(archive, directory_offset);
  put16(archive, 0);
  return archive;
}

void write_zip(const std::filesystem::path& path, const std::vector<CraftedZipEntry>& entries) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = build_zip(entries);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also ends here, since it leaves the stream in a failed state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

CraftedZipEntry zip_file(std::string name, std::string data) {
  CraftedZipEntry entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  return entry;
}
