/*
 * Fetches a client release's ZIP into a private, locked folder and hands back an object that owns
 * that folder and removes it when destroyed. The official origin is tried first, through a partial
 * file that outlives a failed attempt, so a later one can continue it. When transient errors use
 * up the official attempts, the release's fallback address is fetched from the start, straight
 * into a new folder. Both routes pass the body through one writer that counts, hashes and stores
 * it, and its closing check must succeed before the archive is returned. Folder locks tell live
 * downloads from the leftovers that are swept at the start of a download.
 */
#include "core/releases/client_archive.h"

#include <sys/stat.h>

#include <array>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "core/net/http_client.h"
#include "platform/digest.h"
#include "platform/partial_file.h"
#include "platform/random.h"

namespace fs = std::filesystem;

namespace {

constexpr int kOfficialAttempts = 4;
// One pause before each attempt after the first, so the array must hold kOfficialAttempts - 1
// values: raising the attempts alone would index past its end.
constexpr std::array<std::chrono::seconds, 3> kPauses{
    std::chrono::seconds(1), std::chrono::seconds(3), std::chrono::seconds(5)};
constexpr unsigned kReserveAddresses = 4;
// Both the making of folders and the sweep of stale ones rely on this prefix. The "partial" folder
// beside them does not match it, so the sweep leaves resumable data alone.
constexpr std::string_view kReleaseFolderPrefix = "release-";
constexpr std::string_view kArchiveName = "client.zip";

const char* const kInterrupted = "Загрузка обновления прервана";
const char* const kNotSaved = "Не удалось сохранить обновление";
const char* const kSizeMismatch = "Размер файла обновления не совпал";
const char* const kSizeOrDigestMismatch = "Размер или SHA-256 файла обновления не совпали";
const char* const kReserveUnavailable = "Резервная загрузка клиента недоступна";
const char* const kReserveRefused = "Резервный сервер не отдал архив клиента";

// Built anew for each request, so the redirect rules that the reserve attempt sets on its client
// do not reach the official one.
HttpClient release_client() {
  HttpClient client;
  client.connect_timeout = std::chrono::seconds(8);
  client.total_timeout = std::chrono::seconds(1800);
  return client;
}

// The body of one answer appended to an open file, counted against the release's size, hashed on
// the way and reported once per whole percent.
struct BodyWriter {
  BodyWriter(const FileDescriptor& file, const fs::path& path, const ClientRelease& release,
             const ArchiveProgress& progress)
      : file(file), path(path), release(release), progress(progress) {}

  // References, not copies: the open file, path, release and callback must all outlive the writer.
  const FileDescriptor& file;
  const fs::path& path;
  const ClientRelease& release;
  const ArchiveProgress& progress;
  Sha256 digest;
  PartialWrites writes;
  std::uint64_t count = 0;
  std::uint64_t whole_reported = 0;

  // The size is checked before the chunk is hashed or stored, so an overlong body is dropped at
  // the first chunk that crosses the limit, and its file is removed rather than left to be
  // resumed.
  Result<void> take(std::string_view chunk) {
    count += chunk.size();
    if (count > release.size_bytes) {
      std::error_code ignored;
      fs::remove(path, ignored);
      return CoreError{kSizeMismatch};
    }
    digest.add(chunk);
    if (!append_to_partial_file(file, writes, chunk)) return CoreError{kNotSaved};
    // The product is taken in 128 bits so that count * 100 cannot overflow. With a size of 200, a
    // count of 3 gives 300 / 200 = 1 percent. The cap of 99 keeps the full figure for finish(),
    // after the digest has matched and the file is flushed.
    const auto whole = static_cast<std::uint64_t>(std::min<unsigned __int128>(
        static_cast<unsigned __int128>(count) * 100 / release.size_bytes, 99));
    if (whole != whole_reported) {
      whole_reported = whole;
      progress(count, release.size_bytes);
    }
    return {};
  }

  // The size and digest at the end of the body, then the file on disk.
  Result<void> finish() {
    const auto hex = digest.finish();
    // A short body and a wrong digest end alike: the file is removed, because continuing from
    // bytes that failed the check could not produce the right archive.
    if (count != release.size_bytes || !hex || !equals_ignoring_ascii_case(*hex, release.sha256)) {
      std::error_code ignored;
      fs::remove(path, ignored);
      return CoreError{kSizeOrDigestMismatch};
    }
    if (!flush_partial_file(file, writes)) return CoreError{kNotSaved};
    progress(release.size_bytes, release.size_bytes);
    return {};
  }
};

// These statuses get an error text of their own in the official attempt; the retry decision in
// download_client_archive is made from that text.
bool is_busy_status(long status) {
  return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// "bytes FROM-(SIZE-1)/SIZE", exactly: anything else appended to the partial file corrupts it.
bool is_expected_range(const std::optional<std::string>& content_range, std::uint64_t from,
                       std::uint64_t size) {
  // An absent header compares unequal and so is refused. For from = 100 and size = 250 the only
  // accepted value is "bytes 100-249/250".
  return content_range == "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
                              std::to_string(size);
}

// StartOver means the partial file was emptied because the server's range could not be appended to
// it; run_official_attempt answers it with a second request.
enum class AttemptEnd { Succeeded, Failed, StartOver };

// `download` is set only with Succeeded; with the other two ends `error` says why.
struct Attempt {
  AttemptEnd end = AttemptEnd::Failed;
  CoreError error;
  std::optional<UpdateDownload> download;
};

Attempt failed(const char* message) { return {AttemptEnd::Failed, CoreError{message}, {}}; }

Attempt run_official_attempt_once(const fs::path& base_dir, const std::string& origin,
                                  const ClientRelease& release, const fs::path& partial_path,
                                  const ArchiveProgress& progress) {
  // BodyWriter::take divides by the size, so a zero size is turned away before any request.
  if (release.size_bytes == 0) return failed(kSizeMismatch);
  // Locked for the attempt: an update and a bootstrap of one release may run at once, and two
  // writers appending to one partial file would corrupt it.
  OpenedPartial partial = open_partial_file(partial_path);
  if (partial.status == PartialOpenStatus::Busy) return failed(kInterrupted);
  if (partial.status == PartialOpenStatus::Failed) return failed(kNotSaved);
  // Measured after the lock is taken, so no other download changes it meanwhile. An unreadable
  // size counts as 0, which leads to a whole fetch.
  const std::uint64_t existing = partial_file_size(partial.file).value_or(0);
  // A partial file already as long as the release, or longer, is not continued: with 1000 of 1000
  // bytes held no Range is sent, and a 200 answer rewrites the file from its start.
  const bool ranged = existing > 0 && existing < release.size_bytes;
  HttpHeaders headers;
  if (ranged) headers.emplace_back("Range", "bytes=" + std::to_string(existing) + "-");

  BodyWriter writer(partial.file, partial_path, release, progress);
  bool start_over = false;
  const HttpHandlers handlers{
      [&](const HttpHead& head) -> Result<void> {
        if (is_busy_status(head.status)) {
          return CoreError{"Официальный сервер временно не отдал обновление (HTTP " +
                           std::to_string(head.status) + ")"};
        }
        // A 206 counts as a continuation only when there were bytes to continue; with an empty
        // file it falls into the refusal below.
        const bool resumed = head.status == 206 && existing > 0;
        if (head.status != 200 && !resumed) {
          return CoreError{"Официальный сервер не отдал обновление (HTTP " +
                           std::to_string(head.status) + " " + release.url + ")"};
        }
        // `ranged` is tested as well because a server may send 206 unasked, when the file was
        // already full length and no Range header went out.
        if (resumed && !(ranged && is_expected_range(head.content_range, existing,
                                                     release.size_bytes))) {
          start_over = true;
          return CoreError{kInterrupted};
        }
        if (!resumed) {
          // Compared before the file is emptied, so an answer of the wrong length does not cost
          // the bytes already held.
          if (head.content_length && *head.content_length != release.size_bytes) {
            return CoreError{kSizeMismatch};
          }
          // A 200 carries the body from byte 0 even when a range was asked for, so the old bytes
          // must go before the first chunk is appended.
          if (!restart_partial_file(partial.file)) return CoreError{kNotSaved};
        } else {
          // The hash state is not kept between attempts, so the bytes on disk are hashed again
          // before new chunks arrive. Without this the final digest would cover only the tail.
          if (!read_partial_file(partial.file,
                                 [&](std::string_view chunk) { writer.digest.add(chunk); })) {
            return CoreError{kInterrupted};
          }
          writer.count = existing;
        }
        progress(writer.count, release.size_bytes);
        return {};
      },
      [&](std::string_view chunk) { return writer.take(chunk); }};

  const HttpExchange exchange =
      http_get(release_client(), origin + release.url, headers, handlers);
  // Done for every outcome, so that an interrupted body can be resumed from all it received, and
  // before the check for an empty file, which would otherwise miss bytes still held in memory.
  write_held_bytes(partial.file, writer.writes);
  // An attempt that wrote no byte leaves no partial file behind.
  if (exchange.outcome != HttpOutcome::Done) remove_empty_partial_file(partial.file, partial_path);
  // Looked at before the outcome, because the head handler ended this exchange with an error too
  // and the switch would report it as an ordinary failure.
  if (start_over) {
    if (!restart_partial_file(partial.file)) return failed(kNotSaved);
    return {AttemptEnd::StartOver, CoreError{kInterrupted}, {}};
  }
  switch (exchange.outcome) {
    case HttpOutcome::Done: break;
    case HttpOutcome::Refused: return {AttemptEnd::Failed, *exchange.refusal, {}};
    case HttpOutcome::NotPrepared: return failed("Не удалось подготовить загрузку обновления");
    case HttpOutcome::NotAnswered: return failed("Официальный сервер обновлений недоступен");
    case HttpOutcome::BodyFailed: return failed(kInterrupted);
  }
  if (auto finished = writer.finish(); !finished) {
    return {AttemptEnd::Failed, finished.error(), {}};
  }
  // Made only once the archive has passed its check, so failed attempts leave no release folder.
  // If the move below fails, `download` goes out of scope and takes the folder with it.
  auto download = make_release_folder(base_dir, kArchiveName);
  if (!download) return {AttemptEnd::Failed, download.error(), {}};
  // Moved while still locked, so no other download can open the file in between and append to
  // what is now the checked archive.
  if (!move_partial_file(partial.file, partial_path, download->file())) return failed(kNotSaved);
  return {AttemptEnd::Succeeded, {}, std::move(*download)};
}

// A partial file the server cannot continue is fetched whole at once, within the same attempt.
Attempt run_official_attempt(const fs::path& base_dir, const std::string& origin,
                             const ClientRelease& release, const fs::path& partial_path,
                             const ArchiveProgress& progress) {
  Attempt first = run_official_attempt_once(base_dir, origin, release, partial_path, progress);
  if (first.end != AttemptEnd::StartOver) return first;
  // The first call's lock ended with it, so this call opens and locks the file again and reads its
  // size afresh.
  return run_official_attempt_once(base_dir, origin, release, partial_path, progress);
}

Result<UpdateDownload> run_reserve_attempt(const fs::path& base_dir, const ClientRelease& release,
                                           const ArchiveProgress& progress) {
  HttpClient client = release_client();
  // One more hop than the policy follows, so that the fifth redirect reaches the policy and is
  // refused like one to http, before any connection is made to it.
  client.redirects.max_hops = kReserveAddresses + 1;
  // Counts addresses from 1 for the original one and grows with each accepted redirect. The fourth
  // redirect is judged with 4 and passes; the fifth is judged with 5 and is refused.
  unsigned requested = 1;
  client.redirects.check_hop = [&](const std::string& target) -> Result<void> {
    if (!release_redirect_policy(target, requested)) return CoreError{kReserveRefused};
    ++requested;
    return {};
  };

  // The order of these three matters: the writer refers to the open file, so it is destroyed
  // first, and the folder is removed last. Any error return therefore cleans up what was
  // downloaded.
  std::optional<UpdateDownload> download;
  std::optional<OpenedPartial> file;
  std::optional<BodyWriter> writer;
  const HttpHandlers handlers{
      [&](const HttpHead& head) -> Result<void> {
        // Status and length are judged before the folder is made, so a refused answer creates
        // nothing on disk.
        if (head.status != 200) return CoreError{kReserveRefused};
        if (head.content_length && *head.content_length != release.size_bytes) {
          return CoreError{kSizeMismatch};
        }
        auto folder = make_release_folder(base_dir, kArchiveName);
        if (!folder) return folder.error();
        download.emplace(std::move(*folder));
        // The folder is new and locked, so nothing else can be at this name.
        file.emplace(open_partial_file(download->file()));
        if (file->status != PartialOpenStatus::Opened) return CoreError{kNotSaved};
        writer.emplace(file->file, download->file(), release, progress);
        progress(0, release.size_bytes);
        return {};
      },
      [&](std::string_view chunk) { return writer->take(chunk); }};

  // The caller must have checked that fallback_url is set.
  const HttpExchange exchange = http_get(client, *release.fallback_url, {}, handlers);
  // A reserve body that breaks off is not resumed: its folder is removed on return.
  switch (exchange.outcome) {
    case HttpOutcome::Done: break;
    case HttpOutcome::Refused: return *exchange.refusal;
    case HttpOutcome::NotPrepared:
    case HttpOutcome::NotAnswered: return CoreError{kReserveUnavailable};
    case HttpOutcome::BodyFailed: return CoreError{kInterrupted};
  }
  if (auto finished = writer->finish(); !finished) return finished.error();
  return std::move(*download);
}

}  // namespace

UpdateDownload::UpdateDownload(fs::path folder, fs::path file, FileDescriptor lock)
    : folder_(std::move(folder)), file_(std::move(file)), lock_(std::move(lock)) {}

// The moved-from object is marked as kept, so its destructor does not delete the folder that now
// belongs to the new one.
UpdateDownload::UpdateDownload(UpdateDownload&& other) noexcept
    : folder_(std::move(other.folder_)),
      file_(std::move(other.file_)),
      lock_(std::move(other.lock_)),
      keep_(std::exchange(other.keep_, true)) {}

// The lock is a member and is released only after this body, so the folder stays locked while it
// is being removed.
UpdateDownload::~UpdateDownload() {
  if (keep_) return;
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

Result<UpdateDownload> make_release_folder(const fs::path& base_dir, std::string_view file_name) {
  const CoreError not_made{"Не удалось создать папку обновления"};
  const fs::path folder = base_dir / (std::string(kReleaseFolderPrefix) + uuid_v4());
  // Only the user may enter it: nothing another user puts there is ever opened, checked or run.
  if (::mkdir(folder.c_str(), 0700) != 0) return not_made;
  std::error_code error;
  FileLock lock = lock_folder_exclusively(folder);
  if (lock.status != FileLockStatus::Locked) {
    // A plain remove is enough, as nothing has been put into the folder yet.
    fs::remove(folder, error);
    return not_made;
  }
  return UpdateDownload(folder, folder / file_name, std::move(lock.file));
}

void remove_stale_release_folders(const fs::path& base_dir) {
  std::error_code error;
  // A base folder that cannot be listed ends the loop at once, without an error to the caller.
  for (fs::directory_iterator entry(base_dir, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // is_directory follows links, so links are ruled out separately; a linked folder elsewhere is
    // never emptied through its name here.
    if (!name.starts_with(kReleaseFolderPrefix) || !entry->is_directory(error) ||
        entry->is_symlink(error)) {
      continue;
    }
    // Locked: a live download's folder, whose archive is being checked.
    const FileLock lock = lock_folder_exclusively(entry->path());
    if (lock.status != FileLockStatus::Locked) continue;
    std::error_code ignored;
    // `lock` lives until the end of the iteration and so covers the removal.
    fs::remove_all(entry->path(), ignored);
  }
}

Result<UpdateDownload> download_client_archive(const fs::path& base_dir, const std::string& origin,
                                               const ClientRelease& release,
                                               const ArchiveProgress& progress,
                                               const DownloadPause& pause) {
  const fs::path partial_folder = base_dir / "partial";
  if (!create_folders(partial_folder)) return CoreError{"Не удалось создать папку загрузки"};
  remove_stale_release_folders(base_dir);
  // Named by digest, so a later run finds the same release's bytes and another archive never
  // continues them. Lower case makes the name independent of how the manifest spells the digest.
  const fs::path partial_path =
      partial_folder / ("client-" + ascii_lower(release.sha256) + ".part");

  CoreError last_error;
  for (int attempt = 1; attempt <= kOfficialAttempts; ++attempt) {
    // Attempt 2 waits kPauses[0], 1 second; attempt 4 waits kPauses[2], 5 seconds.
    if (attempt > 1) pause(kPauses[static_cast<std::size_t>(attempt - 2)]);
    Attempt result = run_official_attempt(base_dir, origin, release, partial_path, progress);
    if (result.end == AttemptEnd::Succeeded) return std::move(*result.download);
    // The decision rests on the message text alone, so rewording an error can change whether it is
    // retried. An error that is not transient ends the download without trying the reserve.
    if (!is_transient_download_error(result.error.message)) return result.error;
    last_error = std::move(result.error);
  }
  if (!release.fallback_url) return last_error;
  return run_reserve_attempt(base_dir, release, progress);
}

bool release_redirect_policy(std::string_view target, unsigned requested) {
  return requested <= kReserveAddresses && is_allowed_https_url(target);
}

LauncherTaskProgress update_download_progress(std::uint64_t done, std::uint64_t total) {
  std::uint64_t percent = 1;
  if (total > 0) {
    // Saturates instead of wrapping when done * 90 would not fit in 64 bits.
    const std::uint64_t scaled = done > std::numeric_limits<std::uint64_t>::max() / 90
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : done * 90;
    // Percent runs from 1 to 90. For a total of 1000, done = 500 gives 45000 / 1000 = 45, while
    // done = 10 gives 900, below the total, and stays at 1. A total of 0 also stays at 1, and done
    // above total is held at 90.
    if (scaled >= total) percent = std::min<std::uint64_t>(scaled / total, 90);
  }
  return {"Скачивание обновления клиента… " + std::to_string(percent) + "%",
          static_cast<std::uint8_t>(percent)};
}

CoreError client_branches_unavailable_error() {
  return CoreError{"Запрошенная и стабильная ветки клиента недоступны"};
}
