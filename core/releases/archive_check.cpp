#include "core/releases/archive_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/text.h"
#include "base/threads.h"
#include "core/backup/object_store.h"
#include "core/archive/zip_reader.h"
#include "core/game_folder/client_paths.h"
#include "core/game_folder/game_file_names.h"
#include "core/mods/staging.h"
#include "core/releases/releases.h"
#include "platform/digest.h"
#include "platform/file_calls.h"
#include "platform/files.h"
#include "platform/random.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxEntries = 48000;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint64_t kMaxUnpackedBytes = 2147483648;
constexpr std::size_t kArchiveReadBytes = 1024 * 1024;
// An update entry up to this size is hashed in memory before anything is written.
constexpr std::size_t kHeldEntryBytes = 4 * 1024 * 1024;
constexpr std::size_t kZipEntryBufferBytes = 131072;
// Hashing the entries of an update is most of its work, and each entry is hashed on its own.
constexpr std::size_t kUpdateSinkThreads = 4;

constexpr std::string_view kRefusedEntry = "Недопустимый тип файла в архиве клиента";
constexpr std::string_view kEntrySizeMismatch = "Размер записи ZIP клиента не совпал";

// The text after the last "." of the last segment; a last segment without a dot has none.
std::string_view key_extension(std::string_view key) {
  const std::string_view name = key.substr(key.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// Read as a Windows path, with either separator: a root or drive at the start, or a ".." that
// climbs above the start. (The directory reader refuses a name that holds a NUL.)
bool escapes_its_root(std::string_view name) {
  if (name.starts_with('/') || name.starts_with('\\')) return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  long depth = 0;
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view segment = name.substr(start, end - start);
    start = end + 1;
    if (segment == "..") {
      if (--depth < 0) return true;
    } else if (!segment.empty() && segment != ".") {
      ++depth;
    }
  }
  return false;
}

Result<void> check_archive_size(int file, const ClientRelease& release) {
  struct stat status {};
  if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) return invalid_manifest_error();
  if (static_cast<std::uint64_t>(status.st_size) != release.size_bytes) {
    return CoreError{"Размер архива клиента не совпал"};
  }
  return {};
}

// The SHA-256 of the open file from its start to its end, read by position so that another
// reader of the same file keeps its own.
Result<void> check_archive_digest(int file, const ClientRelease& release) {
  Sha256 digest;
  std::vector<char> buffer(kArchiveReadBytes);
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(file, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return invalid_manifest_error();
    if (got == 0) break;
    digest.add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    offset += got;
  }
  const auto hex = digest.finish();
  if (!hex) return invalid_manifest_error();
  if (!equals_ignoring_ascii_case(*hex, release.sha256)) {
    return CoreError{"Контрольная сумма архива клиента не совпала"};
  }
  return {};
}

// The release's files by key, each with its declared size.
Result<std::map<std::string, std::uint64_t>> manifest_map(const ClientRelease& release) {
  std::map<std::string, std::uint64_t> listed;
  for (const ClientReleaseFile& file : release.files) {
    auto normalized = normalize_client_entry_path(file.path);
    if (!normalized) return normalized.error();
    std::string key = client_path_key(*normalized);
    if (is_forbidden_archive_extension(key_extension(key))) {
      return CoreError{"Запрещённый тип файла в архиве клиента"};
    }
    if (!listed.emplace(std::move(key), file.size).second) return invalid_manifest_error();
  }
  if (!listed.contains(std::string(kGameProgram)) ||
      !listed.contains(std::string(kConfigCfgPath))) {
    return CoreError{"В архиве отсутствуют обязательные файлы клиента"};
  }
  return listed;
}

// A file entry that passed the check of the directory, under its key.
struct CheckedEntry {
  std::string key;
  const ZipDirectoryEntry* entry;
};

// Every entry of the archive's directory checked against the release's list, before any is read.
Result<std::vector<CheckedEntry>> check_directory(const ClientRelease& release,
                                                  const std::vector<ZipDirectoryEntry>& directory) {
  auto listed = manifest_map(release);
  if (!listed) return listed.error();
  std::vector<CheckedEntry> files;
  std::uint64_t total = 0;
  for (const ZipDirectoryEntry& entry : directory) {
    if (entry.encrypted || (entry.method != kStored && entry.method != kDeflated)) {
      return invalid_manifest_error();
    }
    if (entry.name.ends_with('/') || entry.name.ends_with('\\')) continue;
    // Only plain files are unpacked: a link, a device, a FIFO or a socket is refused.
    if (entry.type != ZipEntryType::File || escapes_its_root(entry.name)) {
      return CoreError{std::string(kRefusedEntry)};
    }
    auto normalized = normalize_client_entry_path(entry.name);
    if (!normalized) return normalized.error();
    std::string key = client_path_key(*normalized);
    if (entry.size > kMaxUnpackedBytes - total) return invalid_manifest_error();
    total += entry.size;
    const auto match = listed->find(key);
    if (match == listed->end() || match->second != entry.size) return invalid_manifest_error();
    listed->erase(match);
    files.push_back({std::move(key), &entry});
  }
  if (!listed->empty()) return invalid_manifest_error();
  return files;
}

// One checked entry's data handed to `sink`, which must read it to its end.
Result<std::string> sink_entry(int file, const CheckedEntry& checked, const ClientEntrySink& sink,
                               std::vector<char>& scratch) {
  ZipEntryReader data(file, *checked.entry);
  // One byte more than declared may come out, so that a longer entry shows itself.
  std::uint64_t left = checked.entry->size + 1;
  auto digest = sink(
      checked.key,
      [&](char* buffer, std::size_t capacity) -> std::optional<std::size_t> {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left));
        if (wanted == 0) return 0;
        const std::optional<std::size_t> got = data.read(buffer, wanted);
        if (got) left -= *got;
        return got;
      },
      scratch);
  if (!digest) return digest.error();
  if (left != 1) return CoreError{std::string(kEntrySizeMismatch)};
  return digest;
}

// Every checked entry through `sink`, on up to `threads` threads, each taking the next entry not
// taken yet. Once one fails no other is begun; those taken before it all end, so the first
// failure in directory order is the one answered, whichever thread met it first.
Result<ClientFileMap> sink_entries(int file, const std::vector<CheckedEntry>& files,
                                   const ClientEntrySink& sink, std::size_t threads) {
  std::vector<std::optional<Result<std::string>>> digests(files.size());
  ItemQueue items(files.size());
  const auto sink_next = [&] {
    std::vector<char> scratch;
    while (const auto i = items.take()) {
      digests[*i] = sink_entry(file, files[*i], sink, scratch);
      if (!*digests[*i]) items.stop();
    }
  };
  run_on_threads(std::min(threads, files.size()), sink_next);
  ClientFileMap written;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!*digests[i]) return digests[i]->error();
    written.emplace(files[i].key, std::move(**digests[i]));
  }
  return written;
}

// Every entry of the open archive checked against the release's list, then each file entry
// handed to `sink`.
Result<ClientFileMap> check_entries(const ClientRelease& release, const FileDescriptor& file,
                                    const ClientEntrySink& sink, std::size_t sink_threads) {
  const auto directory = read_zip_directory(file.get(), release.size_bytes, kMaxEntries);
  if (!directory) return invalid_manifest_error();
  const auto files = check_directory(release, *directory);
  if (!files) return files.error();
  return sink_entries(file.get(), *files, sink, sink_threads);
}

}  // namespace

Result<ClientFileMap> check_client_archive(const ClientRelease& release, const fs::path& archive,
                                           const ClientEntrySink& sink, std::size_t sink_threads) {
  FileDescriptor file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return invalid_manifest_error();
  if (auto sized = check_archive_size(file.get(), release); !sized) return sized.error();
  // The whole archive's digest is taken on a thread of its own while the entries are checked
  // and staged, from the same open file: what the sink wrote is used only once both have ended,
  // and a digest that fails answers first, since entries of another archive say nothing.
  const FileDescriptor hashed(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
  if (!hashed) return invalid_manifest_error();
  Result<void> digest;
  Result<ClientFileMap> entries = ClientFileMap{};
  {
    std::optional<std::jthread> hashing;
    try {
      hashing.emplace([&] { digest = check_archive_digest(hashed.get(), release); });
    } catch (const std::system_error&) {
      // Without another thread the digest comes first, as one pass before the entries.
      digest = check_archive_digest(hashed.get(), release);
      if (!digest) return digest.error();
    }
    entries = check_entries(release, file, sink, sink_threads);
  }
  if (!digest) return digest.error();
  return entries;
}

Result<std::string> extract_client_entry(std::mutex& shared, FolderListings& listings,
                                         const fs::path& game_root, const fs::path& staging_folder,
                                         ObjectBatch& objects, const ClientFileMap& old_files,
                                         std::vector<char>& held, const std::string& key,
                                         const StreamRead& read) {
  {
    const std::lock_guard lock(shared);
    if (auto target = resolve_client_path(listings, game_root, key, CreateFolders::No); !target) {
      return target.error();
    }
  }
  const CoreError unpack_failed{"Не удалось распаковать обновление"};
  // Most entries of an update are the files already installed: an entry that fits in memory is
  // hashed there first and touches the disk only when it differs. The buffer is sized once for
  // the whole pass, not cleared and filled anew per entry.
  held.resize(kHeldEntryBytes);
  std::size_t filled = 0;
  bool ended = false;
  while (filled < held.size()) {
    const std::optional<std::size_t> got = read(held.data() + filled, held.size() - filled);
    if (!got) return unpack_failed;
    if (*got == 0) {
      ended = true;
      break;
    }
    filled += *got;
  }
  if (ended) {
    Sha256 digest;
    digest.add(std::string_view(held.data(), filled));
    auto hex = digest.finish();
    if (!hex) return unpack_failed;
    if (const auto known = old_files.find(key); known != old_files.end() && known->second == *hex) {
      return std::move(*hex);
    }
  }
  // What was held first, then the rest of the entry.
  std::size_t handed = 0;
  const StreamRead held_then_rest = [&](char* out, std::size_t capacity) -> std::optional<std::size_t> {
    if (handed < filled) {
      const std::size_t piece = std::min(capacity, filled - handed);
      std::memcpy(out, held.data() + handed, piece);
      handed += piece;
      return piece;
    }
    if (ended) return 0;
    return read(out, capacity);
  };
  if (!create_folders(staging_folder)) return unpack_failed;
  fs::path staged = staging_folder / uuid_v4();
  HashedCopy copy = copy_stream_hashing(held_then_rest, staged, TargetFlush::Later);
  if (copy.status != HashedCopyStatus::Copied) return unpack_failed;
  std::string copied = hex_lower(copy.sha256);
  // A large entry already installed: its copy goes at once, so that a client of such entries
  // never holds a second copy of itself in staging.
  if (const auto known = old_files.find(key); known != old_files.end() && known->second == copied) {
    std::error_code ignored;
    fs::remove(staged, ignored);
    return copied;
  }
  if (auto added = objects.add(StagedObject{std::move(staged), copied, std::move(copy.target)});
      !added) {
    return added.error();
  }
  return copied;
}

CoreError staging_write_error() { return CoreError{"Не удалось сохранить данные пресета"}; }

Result<std::string> extract_zip_entry(const fs::path& root, std::set<fs::path>& created_folders,
                                      std::string_view relative, const StreamRead& read) {
  const fs::path target = root / relative;
  if (!target.has_parent_path()) return staging_write_error();
  const fs::path parent = target.parent_path();
  if (created_folders.insert(parent).second && !create_folders(parent)) return staging_write_error();
  FileDescriptor out(file_calls().open_at(
      AT_FDCWD, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return staging_write_error();
  Sha256 digest;
  std::vector<char> buffer(kZipEntryBufferBytes);
  for (;;) {
    const std::optional<std::size_t> got = read(buffer.data(), buffer.size());
    if (!got) return staging_write_error();
    if (*got == 0) break;
    const std::string_view piece(buffer.data(), *got);
    digest.add(piece);
    if (!write_all(out.get(), piece)) return staging_write_error();
  }
  // On disk before the caller records the file's digest: a short file after a power cut would
  // fail that record at every later start.
  if (file_calls().sync(out.get()) != 0 || !out.close()) return staging_write_error();
  auto hex = digest.finish();
  if (!hex) return staging_write_error();
  return std::move(*hex);
}

Result<ClientFileMap> verify_and_extract_client_archive(const ClientRelease& release,
                                                        const fs::path& archive,
                                                        const fs::path& destination,
                                                        std::set<fs::path>& created_folders) {
  // One entry at a time: the sink's folders are remembered in a set of the caller's.
  return check_client_archive(
      release, archive,
      [&](const std::string& key, const StreamRead& read, std::vector<char>&) {
        return extract_zip_entry(destination, created_folders, key, read);
      },
      1);
}

Result<CheckedClientUpdate> check_client_update_archive(Connection& db, const fs::path& game_root,
                                                        const fs::path& backup_dir,
                                                        const ClientRelease& release,
                                                        const fs::path& archive,
                                                        GameRunning game_running) {
  if (game_running == GameRunning::Yes) {
    return CoreError{"Закройте CS 1.6 перед обновлением клиента"};
  }
  auto baseline = read_client_baseline(db, game_root);
  if (!baseline) return baseline.error();
  if (!*baseline) return CoreError{"Нет проверенной базовой версии этой папки клиента"};
  const std::optional<std::string>& installed = (*baseline)->version;
  // Judged by the same order as the release check, so that what it offers is never refused
  // here (1.2.0 over 1.2.0-beta.1 is an update).
  if (installed && is_newer_version(*installed, release.version)) {
    return CoreError{"Откат клиента на более старую версию запрещён"};
  }
  const bool branch_switch = installed && *installed == release.version &&
                             (*baseline)->branch != release.code;
  if (!installed || !(is_newer_version(release.version, *installed) || branch_switch)) {
    return CoreError{"Обновление клиента больше недоступно"};
  }
  const StagingFolder staging(backup_dir);
  ObjectBatch objects(backup_dir);
  const ClientFileMap& old_files = (*baseline)->files;
  // The pass only reads the game folder, so each of its folders is listed once; what the overlay
  // writes later is resolved again under the game-operation lock.
  FolderListings listings;
  std::mutex shared;
  auto release_files = check_client_archive(
      release, archive,
      [&](const std::string& key, const StreamRead& read, std::vector<char>& held) {
        return extract_client_entry(shared, listings, game_root, staging.path(), objects,
                                    old_files, held, key, read);
      },
      kUpdateSinkThreads);
  if (!release_files) return release_files.error();
  // Every changed file a blob on disk before the overlay's journal names it.
  if (auto flushed = objects.flush(); !flushed) return flushed.error();
  return CheckedClientUpdate{std::move(**baseline), std::move(*release_files)};
}
