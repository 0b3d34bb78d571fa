#include "core/archive/zip_reader.h"

#include <libdeflate.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "base/text.h"
#include "platform/files.h"

struct ZipInflater {
  z_stream stream{};
  bool started = false;
  std::vector<char> input;
  ~ZipInflater() {
    if (started) inflateEnd(&stream);
  }
};

namespace {

constexpr std::uint32_t kTypeMask = 0xF000;
constexpr std::uint32_t kFifo = 0x1000;
constexpr std::uint32_t kCharacterDevice = 0x2000;
constexpr std::uint32_t kBlockDevice = 0x6000;
constexpr std::uint32_t kLink = 0xA000;
constexpr std::uint32_t kSocket = 0xC000;

// The reader seeks to every local header and entry and reads each in small pieces; a stream
// buffer this large serves most of those seeks and reads from memory instead of the disk's cache.
constexpr std::size_t kStreamBufferBytes = 1024 * 1024;

ZipArchive open_descriptor(FileDescriptor file, int& error) {
  error = ZIP_ER_OPEN;
  FILE* stream = ::fdopen(file.get(), "rb");
  if (stream == nullptr) return nullptr;
  // The stream owns the descriptor now and closes it itself.
  static_cast<void>(file.release());
  auto buffer = std::make_unique<char[]>(kStreamBufferBytes);
  if (std::setvbuf(stream, buffer.get(), _IOFBF, kStreamBufferBytes) != 0) {
    std::fclose(stream);
    return nullptr;
  }
  zip_error_t failure;
  zip_error_init(&failure);
  zip_source_t* source = zip_source_filep_create(stream, 0, -1, &failure);
  if (source == nullptr) {
    zip_error_fini(&failure);
    std::fclose(stream);
    return nullptr;
  }
  // Consistency checks make the reader compare every local header with the central directory,
  // so an entry cannot say one name or size there and another where its data starts. They also
  // make two entries of one exact name fail the open with ZIP_ER_EXISTS.
  zip* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &failure);
  error = zip_error_code_zip(&failure);
  zip_error_fini(&failure);
  if (archive == nullptr) {
    zip_source_free(source);
    return nullptr;
  }
  return ZipArchive(archive, ZipArchiveCloser{std::move(buffer)});
}

ZipEntryType type_of(std::uint8_t system, std::uint32_t attributes) {
  if (system != ZIP_OPSYS_UNIX) return ZipEntryType::File;
  switch ((attributes >> 16) & kTypeMask) {
    case kLink: return ZipEntryType::Link;
    case kCharacterDevice:
    case kBlockDevice: return ZipEntryType::Device;
    case kFifo: return ZipEntryType::Fifo;
    case kSocket: return ZipEntryType::Socket;
    default: return ZipEntryType::File;
  }
}

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kLocalBytes = 30;
constexpr std::size_t kCentralBytes = 46;
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kMaxCommentBytes = 65535;
constexpr std::size_t kZip64LocatorBytes = 20;
constexpr std::size_t kZip64EndBytes = 56;
constexpr std::uint16_t kZip64Field = 0x0001;
constexpr std::uint16_t kEncryptedFlag = 0x0001;
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;
constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint32_t kAllOnes32 = 0xFFFFFFFF;
// The directory is read in large windows; a local header in a small one, as the data between
// two headers is not wanted then.
constexpr std::size_t kDirectoryWindowBytes = 1024 * 1024;
constexpr std::size_t kLocalWindowBytes = 512;
constexpr std::size_t kInflateInputBytes = 256 * 1024;

std::uint16_t u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}
std::uint32_t u32(std::string_view bytes, std::size_t at) {
  return u16(bytes, at) | static_cast<std::uint32_t>(u16(bytes, at + 2)) << 16;
}
std::uint64_t u64(std::string_view bytes, std::size_t at) {
  return u32(bytes, at) | static_cast<std::uint64_t>(u32(bytes, at + 4)) << 32;
}

// `length` bytes at `offset`; false when the file ends first or cannot be read.
bool read_exactly(int file, std::uint64_t offset, char* buffer, std::size_t length) {
  while (length > 0) {
    const ssize_t got = ::pread(file, buffer, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer += got;
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

// Records read by position through one window of the file, so that records read in order cost a
// read per window instead of one each; nothing at or past `end` is read.
struct Window {
  int file = -1;
  std::uint64_t end = 0;
  std::size_t size = 0;
  std::vector<char> bytes = {};
  std::uint64_t start = 0;
};

// A view valid until the window's next read.
std::optional<std::string_view> read_at(Window& window, std::uint64_t offset, std::size_t length) {
  if (offset > window.end || length > window.end - offset) return std::nullopt;
  if (offset < window.start || offset - window.start + length > window.bytes.size()) {
    const auto load = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max(length, window.size), window.end - offset));
    window.bytes.resize(load);
    window.start = offset;
    if (!read_exactly(window.file, offset, window.bytes.data(), load)) {
      window.bytes.clear();
      return std::nullopt;
    }
  }
  return std::string_view(window.bytes.data() + (offset - window.start), length);
}

// Blocks of id, length and data; fewer than four bytes left at the end are padding that some
// writers leave.
bool is_well_formed_extra(std::string_view extra) {
  while (extra.size() >= 4) {
    const std::size_t length = u16(extra, 2);
    if (length > extra.size() - 4) return false;
    extra.remove_prefix(4 + length);
  }
  return true;
}

std::optional<std::string_view> find_extra(std::string_view extra, std::uint16_t id) {
  while (extra.size() >= 4) {
    const std::size_t length = u16(extra, 2);
    if (u16(extra, 0) == id) return extra.substr(4, length);
    extra.remove_prefix(4 + length);
  }
  return std::nullopt;
}

// Each of `fields` that holds all ones in its header is in the ZIP64 field, 8 bytes each in
// order; a local header's field holds both sizes whenever it is there. False when one is missing.
bool widen_from_zip64(std::string_view extra, std::initializer_list<std::uint64_t*> fields,
                      bool local) {
  const std::string_view wide = find_extra(extra, kZip64Field).value_or(std::string_view());
  std::size_t at = 0;
  for (std::uint64_t* field : fields) {
    if (*field != kAllOnes32 && !local) continue;
    if (wide.size() >= at + 8) {
      if (*field == kAllOnes32) *field = u64(wide, at);
    } else if (*field == kAllOnes32) {
      return false;
    }
    at += 8;
  }
  return true;
}

// CP437's upper half, which writers that do not mark names as UTF-8 mean by those bytes.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::string cp437_to_utf8(std::string_view raw) {
  std::string text;
  for (const char byte : raw) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x80) {
      text += byte;
      continue;
    }
    const char16_t code = kCp437High[c - 0x80];
    if (code < 0x800) {
      text += static_cast<char>(0xC0 | code >> 6);
    } else {
      text += static_cast<char>(0xE0 | code >> 12);
      text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    }
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
  return text;
}

// A name not marked as UTF-8 is UTF-8 already or CP437, the two that ZIP writers use.
std::string name_as_meant(std::string_view raw, std::uint16_t flags) {
  if ((flags & kUtf8Flag) != 0 || is_valid_utf8(raw)) return std::string(raw);
  return cp437_to_utf8(raw);
}

struct DirectoryEnd {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;  // of the central directory
  std::uint64_t end = 0;     // of the central directory, at or before the end records
};

// The ZIP64 end record that the locator at `locator_at` names. Its wide fields stand for the
// plain record's, which writers may fill with all ones or anything else.
std::optional<DirectoryEnd> read_zip64_end(int file, std::uint64_t locator_at,
                                           std::string_view locator) {
  const std::uint64_t end_at = u64(locator, 8);
  if (u32(locator, 4) != 0 || end_at > locator_at || locator_at - end_at < kZip64EndBytes) {
    return std::nullopt;
  }
  std::array<char, kZip64EndBytes> record{};
  if (!read_exactly(file, end_at, record.data(), record.size())) return std::nullopt;
  const std::string_view wide(record.data(), record.size());
  const std::uint64_t entries = u64(wide, 32);
  const std::uint64_t size = u64(wide, 40);
  const std::uint64_t offset = u64(wide, 48);
  if (u32(wide, 0) != kZip64EndSignature || u64(wide, 24) != entries || offset > end_at ||
      size > end_at - offset) {
    return std::nullopt;
  }
  return DirectoryEnd{entries, offset, offset + size};
}

// The end record at `end_at` (`record` its bytes) and the directory it names, which must lie
// before it or before its ZIP64 records.
std::optional<DirectoryEnd> read_end_record(int file, std::uint64_t end_at, std::string_view record) {
  std::array<char, kZip64LocatorBytes> locator{};
  const std::string_view locator_bytes(locator.data(), locator.size());
  if (end_at >= kZip64LocatorBytes &&
      read_exactly(file, end_at - kZip64LocatorBytes, locator.data(), locator.size()) &&
      u32(locator_bytes, 0) == kZip64LocatorSignature) {
    return read_zip64_end(file, end_at - kZip64LocatorBytes, locator_bytes);
  }
  const std::uint64_t entries = u16(record, 10);
  const std::uint64_t size = u32(record, 12);
  const std::uint64_t offset = u32(record, 16);
  if (u16(record, 4) != 0 || u16(record, 6) != 0 || u16(record, 8) != entries ||
      offset > end_at || size > end_at - offset) {
    return std::nullopt;
  }
  return DirectoryEnd{entries, offset, offset + size};
}

// The last end record whose comment runs exactly to the end of the file and whose directory
// checks out: a comment may itself hold what looks like an end record.
std::optional<DirectoryEnd> read_directory_end(int file, std::uint64_t file_size) {
  if (file_size < kEndBytes) return std::nullopt;
  const std::uint64_t tail_at =
      file_size - std::min<std::uint64_t>(file_size, kEndBytes + kMaxCommentBytes);
  std::string tail(file_size - tail_at, '\0');
  if (!read_exactly(file, tail_at, tail.data(), tail.size())) return std::nullopt;
  for (std::size_t i = tail.size() - kEndBytes + 1; i-- > 0;) {
    if (u32(tail, i) != kEndSignature || i + kEndBytes + u16(tail, i + 20) != tail.size()) {
      continue;
    }
    if (auto end = read_end_record(file, tail_at + i, std::string_view(tail).substr(i, kEndBytes))) {
      return end;
    }
  }
  return std::nullopt;
}

// The central header at `at` (moved past it) with its local header at the start of its data,
// which must lie before `directory`.
std::optional<ZipDirectoryEntry> read_entry(Window& central, Window& local, std::uint64_t& at,
                                            std::uint64_t directory) {
  const auto fixed = read_at(central, at, kCentralBytes);
  if (!fixed || u32(*fixed, 0) != kCentralSignature) return std::nullopt;
  const std::size_t name_length = u16(*fixed, 28);
  const std::size_t extra_length = u16(*fixed, 30);
  const std::size_t record_length = kCentralBytes + name_length + extra_length + u16(*fixed, 32);
  const auto record = read_at(central, at, record_length);
  if (!record) return std::nullopt;
  at += record_length;
  const std::string_view raw_name = record->substr(kCentralBytes, name_length);
  const std::string_view extra = record->substr(kCentralBytes + name_length, extra_length);
  const std::uint16_t version = u16(*record, 6);
  const std::uint16_t flags = u16(*record, 8);
  const std::uint16_t method = u16(*record, 10);
  const std::uint32_t time = u32(*record, 12);
  const std::uint32_t crc = u32(*record, 16);
  std::uint64_t compressed = u32(*record, 20);
  std::uint64_t size = u32(*record, 24);
  std::uint64_t offset = u32(*record, 42);
  if (raw_name.find('\0') != std::string_view::npos ||
      !is_well_formed_extra(extra) || !widen_from_zip64(extra, {&size, &compressed, &offset}, false)) {
    return std::nullopt;
  }

  const auto local_fixed = read_at(local, offset, kLocalBytes);
  if (!local_fixed || u32(*local_fixed, 0) != kLocalSignature) return std::nullopt;
  const std::size_t local_name_length = u16(*local_fixed, 26);
  const std::size_t local_extra_length = u16(*local_fixed, 28);
  const auto local_record = read_at(local, offset, kLocalBytes + local_name_length + local_extra_length);
  if (!local_record) return std::nullopt;
  const std::string_view local_extra =
      local_record->substr(kLocalBytes + local_name_length, local_extra_length);
  const std::uint16_t local_flags = u16(*local_record, 6);
  const std::uint32_t local_crc = u32(*local_record, 14);
  std::uint64_t local_compressed = u32(*local_record, 18);
  std::uint64_t local_size = u32(*local_record, 22);
  if (u16(*local_record, 4) > version || u16(*local_record, 8) != method ||
      u32(*local_record, 10) != time ||
      local_record->substr(kLocalBytes, local_name_length) != raw_name ||
      !is_well_formed_extra(local_extra) ||
      !widen_from_zip64(local_extra, {&local_size, &local_compressed}, true)) {
    return std::nullopt;
  }
  // A writer that streams puts the CRC and sizes after the data and leaves zeros here.
  const bool described_after = (local_flags & kDataDescriptorFlag) != 0 && local_crc == 0 &&
                               local_compressed == 0 && local_size == 0;
  if (!described_after &&
      (local_crc != crc || local_compressed != compressed || local_size != size)) {
    return std::nullopt;
  }
  const std::uint64_t data_offset = offset + local_record->size();
  if (data_offset > directory || compressed > directory - data_offset) return std::nullopt;
  return ZipDirectoryEntry{name_as_meant(raw_name, flags),
                           type_of(static_cast<std::uint8_t>(u16(*record, 4) >> 8), u32(*record, 38)),
                           (flags & kEncryptedFlag) != 0,
                           method,
                           crc,
                           compressed,
                           size,
                           data_offset};
}

}  // namespace

void ZipArchiveCloser::operator()(zip* archive) const { zip_discard(archive); }

OpenedZip open_zip_archive(const std::filesystem::path& path) {
  if (!is_regular_file_following_links(path)) return {ZipOpenStatus::Missing, nullptr};
  FileDescriptor file = open_for_reading(path);
  if (!file) return {ZipOpenStatus::Missing, nullptr};
  return open_zip_descriptor(std::move(file));
}

OpenedZip open_zip_descriptor(FileDescriptor file) {
  int error = 0;
  ZipArchive archive = open_descriptor(std::move(file), error);
  if (!archive) {
    return {error == ZIP_ER_EXISTS ? ZipOpenStatus::SameNames : ZipOpenStatus::Unreadable, nullptr};
  }
  return {ZipOpenStatus::Opened, std::move(archive)};
}

ZipEntryType zip_entry_type(zip* archive, std::uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
    return ZipEntryType::File;
  }
  return type_of(system, attributes);
}

std::optional<std::vector<ZipDirectoryEntry>> read_zip_directory(int file,
                                                                 std::uint64_t file_size,
                                                                 std::size_t max_entries) {
  const std::optional<DirectoryEnd> end = read_directory_end(file, file_size);
  if (!end || end->entries > max_entries) return std::nullopt;
  Window central{.file = file, .end = end->end, .size = kDirectoryWindowBytes};
  Window local{.file = file, .end = end->offset, .size = kLocalWindowBytes};
  std::vector<ZipDirectoryEntry> entries;
  entries.reserve(static_cast<std::size_t>(end->entries));
  std::uint64_t at = end->offset;
  for (std::uint64_t i = 0; i < end->entries; ++i) {
    auto entry = read_entry(central, local, at, end->offset);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  if (at != end->end) return std::nullopt;
  std::unordered_set<std::string_view> names;
  names.reserve(entries.size());
  for (const ZipDirectoryEntry& entry : entries) {
    if (!names.insert(entry.name).second) return std::nullopt;
  }
  return entries;
}

ZipEntryReader::ZipEntryReader(int file, const ZipDirectoryEntry& entry)
    : file_(file),
      method_(entry.method),
      crc_expected_(entry.crc),
      compressed_size_(entry.compressed_size),
      data_offset_(entry.data_offset) {
  if (method_ != kDeflated) return;
  inflater_ = std::make_unique<ZipInflater>();
  // Raw deflate: the entry's data carries no zlib header.
  inflater_->started = inflateInit2(&inflater_->stream, -MAX_WBITS) == Z_OK;
  inflater_->input.resize(kInflateInputBytes);
}

ZipEntryReader::~ZipEntryReader() = default;

std::optional<std::size_t> ZipEntryReader::read(char* buffer, std::size_t capacity) {
  assert(capacity > 0);
  std::size_t produced = 0;
  if (method_ == kStored) {
    produced = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, compressed_size_ - consumed_));
    if (!read_exactly(file_, data_offset_ + consumed_, buffer, produced)) return std::nullopt;
    consumed_ += produced;
  } else if (method_ == kDeflated && inflater_->started) {
    z_stream& stream = inflater_->stream;
    const auto room = static_cast<uInt>(std::min<std::size_t>(capacity, UINT_MAX));
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = room;
    while (stream.avail_out == room && !ended_) {
      // With no input left, inflate may still hold output for a buffer that had no room.
      if (stream.avail_in == 0 && consumed_ < compressed_size_) {
        const auto piece = static_cast<std::size_t>(
            std::min<std::uint64_t>(inflater_->input.size(), compressed_size_ - consumed_));
        if (!read_exactly(file_, data_offset_ + consumed_, inflater_->input.data(), piece)) {
          return std::nullopt;
        }
        consumed_ += piece;
        stream.next_in = reinterpret_cast<Bytef*>(inflater_->input.data());
        stream.avail_in = static_cast<uInt>(piece);
      }
      // Z_BUF_ERROR: no input left and nothing more to give, so the data ended before its
      // deflate stream did.
      const int status = inflate(&stream, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        ended_ = true;
      } else if (status != Z_OK) {
        return std::nullopt;
      }
    }
    produced = room - stream.avail_out;
  } else {
    return std::nullopt;
  }
  if (produced == 0) return crc_ == crc_expected_ ? std::optional<std::size_t>(0) : std::nullopt;
  crc_ = libdeflate_crc32(crc_, buffer, produced);
  return produced;
}
