#include "core/net/downloader.h"

#include <array>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "core/net/http_client.h"
#include "core/net/web_url.h"
#include "platform/digest.h"
#include "platform/partial_file.h"

namespace fs = std::filesystem;

namespace {

constexpr int kAttempts = 4;
constexpr std::array<std::chrono::seconds, 3> kPauses{std::chrono::seconds(1),
                                                       std::chrono::seconds(3),
                                                       std::chrono::seconds(5)};

const char* const kOutside = "Путь загрузки выходит за пределы папки лаунчера";
const char* const kInterrupted = "Загрузка прервана";
const char* const kNotFetched = "Не удалось скачать файл";
const char* const kNotWritten = "Не удалось записать загрузку";
const char* const kServerBusy = "Сервер временно не отдал файл";
const char* const kNotServed = "Сервер не отдал файл";
const char* const kTooLarge = "Файл больше допустимого размера";

bool is_retried(const CoreError& error) {
  return error.message == kInterrupted || error.message == kNotFetched ||
         error.message == kNotWritten || error.message == kServerBusy;
}

// The path's parts with empty and inner "." parts dropped, joined by "/"; nothing when a part
// could leave the base folder (root, drive or share prefix, a leading ".", any "..").
std::optional<std::string> clean_relative_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos ||
      path.find(':') != std::string_view::npos || path.front() == '/' || path.front() == '\\') {
    return std::nullopt;
  }
  std::string cleaned;
  bool first = true;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view part = path.substr(start, end - start);
    start = end + 1;
    const bool leading = first;
    first = false;
    if (part.empty()) continue;
    if (part == "..") return std::nullopt;
    if (part == ".") {
      if (leading) return std::nullopt;
      continue;
    }
    if (!cleaned.empty()) cleaned += '/';
    cleaned += part;
  }
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

bool is_inside(const fs::path& folder, const fs::path& base) {
  auto part = folder.begin();
  for (const auto& base_part : base) {
    if (part == folder.end() || *part != base_part) return false;
    ++part;
  }
  return true;
}

Result<fs::path> prepare_destination(const fs::path& base_dir, std::string_view relative_path) {
  const auto cleaned = clean_relative_path(relative_path);
  if (!cleaned) return CoreError{kOutside};
  fs::path destination = base_dir / *cleaned;
  if (!destination.has_parent_path()) return CoreError{"Некорректный путь загрузки"};
  std::error_code error;
  fs::create_directories(destination.parent_path(), error);
  if (error) return CoreError{"Не удалось создать папку загрузки"};
  const fs::path parent = fs::canonical(destination.parent_path(), error);
  if (error) return CoreError{"Папка загрузки недоступна"};
  const fs::path base = fs::canonical(base_dir, error);
  if (error) return CoreError{"Папка загрузки недоступна"};
  if (!is_inside(parent, base)) return CoreError{kOutside};
  return destination;
}

// The T of "bytes N-M/T"; nothing when it is "*" or the text is no such range.
std::optional<std::uint64_t> range_total(const std::optional<std::string>& content_range) {
  if (!content_range || !content_range->starts_with("bytes ")) return std::nullopt;
  const auto slash = content_range->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return parse_decimal(std::string_view(*content_range).substr(slash + 1));
}

// What an If-Range may name: a strong ETag (a weak one never matches there), else the date.
std::optional<std::string> file_validator(const HttpHead& head) {
  if (head.etag && head.etag->starts_with('"')) return head.etag;
  return head.last_modified;
}

// "bytes N-M/T" (T may be "*") that starts at `offset` and spans `length` bytes when it is known.
bool is_range_from(const std::optional<std::string>& content_range, std::uint64_t offset,
                   std::optional<std::uint64_t> length) {
  if (!content_range || !content_range->starts_with("bytes ")) return false;
  const std::string_view range = std::string_view(*content_range).substr(6);
  const auto dash = range.find('-');
  const auto slash = range.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return false;
  }
  const auto first = parse_decimal(range.substr(0, dash));
  const auto last = parse_decimal(range.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *first != offset || *last < *first) return false;
  return !length || *last - *first + 1 == *length;
}

enum class AttemptEnd { Finished, Failed, StartOver };

struct Attempt {
  AttemptEnd end = AttemptEnd::Failed;
  CoreError error;
};

struct Download {
  const fs::path& destination;
  const fs::path& partial_path;
  const FileDescriptor& partial;
  const WebUrl& url;
  const DownloadRequest& request;
  std::uint64_t max_bytes;
  const DownloadProgress& progress;
  // What the answer that began the partial file named its version by, if anything.
  std::optional<std::string>& validator;
};

Attempt fail(std::string message) { return {AttemptEnd::Failed, CoreError{std::move(message)}}; }

void drop_partial(const Download& download) {
  std::error_code ignored;
  fs::remove(download.partial_path, ignored);
}

Attempt run_attempt(const Download& download) {
  const std::uint64_t held = partial_file_size(download.partial).value_or(0);
  // Without a digest only the server can say that the bytes held are a prefix of what it serves
  // now: a file republished meanwhile would be the old start glued to the new rest.
  const bool ranged = held > 0 && held < download.max_bytes &&
                      (download.request.sha256 || download.validator);
  HttpHeaders headers;
  if (ranged) {
    headers.emplace_back("Range", "bytes=" + std::to_string(held) + "-");
    if (download.validator) headers.emplace_back("If-Range", *download.validator);
  }

  HttpClient client;
  client.connect_timeout = std::chrono::seconds(8);
  client.total_timeout = std::chrono::seconds(download.request.sha256 ? 300 : 35);
  client.redirects.max_hops = 3;
  client.redirects.check_hop = [](const std::string& url) -> Result<void> {
    if (auto valid = validate_download_url(url); !valid) return valid.error();
    return {};
  };

  // Only a digest to check needs the bytes hashed.
  const bool hashed = download.request.sha256.has_value();
  Sha256 digest;
  PartialWrites writes;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  bool start_over = false;
  HttpHandlers handlers;
  handlers.on_head = [&](const HttpHead& head) -> Result<void> {
    if (head.status == 408 || head.status == 429 || (head.status >= 500 && head.status <= 599)) {
      return CoreError{kServerBusy};
    }
    // A 416, or a 206 for another range than ours, says the partial file is no prefix the server
    // can continue: appending would corrupt it, so it is dropped and the file fetched whole.
    const bool resumes = ranged && head.status == 206;
    if ((resumes && !is_range_from(head.content_range, held, head.content_length)) ||
        (ranged && head.status == 416)) {
      start_over = true;
      return CoreError{kNotServed};
    }
    if (!resumes && (head.status < 200 || head.status > 299)) return CoreError{kNotServed};
    if (head.content_length) {
      const std::uint64_t base = resumes ? held : 0;
      total = *head.content_length > std::numeric_limits<std::uint64_t>::max() - base
                  ? std::numeric_limits<std::uint64_t>::max()
                  : base + *head.content_length;
    } else if (resumes) {
      total = range_total(head.content_range);
    }
    if (total && *total > download.max_bytes) return CoreError{kTooLarge};
    if (!resumes) {
      // A 200 to a ranged request is the whole file again: written after the old prefix it
      // would corrupt the file.
      if (!restart_partial_file(download.partial)) return CoreError{kNotWritten};
      download.validator = file_validator(head);
      return {};
    }
    if (hashed &&
        !read_partial_file(download.partial, [&](std::string_view chunk) { digest.add(chunk); })) {
      return CoreError{kInterrupted};
    }
    received = held;
    return {};
  };
  handlers.on_chunk = [&](std::string_view chunk) -> Result<void> {
    received += chunk.size();
    if (received > download.max_bytes) {
      drop_partial(download);
      return CoreError{kTooLarge};
    }
    download.progress(received, total);
    if (hashed) digest.add(chunk);
    if (!append_to_partial_file(download.partial, writes, chunk)) return CoreError{kNotWritten};
    return {};
  };

  const HttpExchange exchange = http_get(client, download.url.text, headers, handlers);
  write_held_bytes(download.partial, writes);
  if (start_over) return {AttemptEnd::StartOver, *exchange.refusal};
  switch (exchange.outcome) {
    case HttpOutcome::Done: break;
    case HttpOutcome::Refused: return {AttemptEnd::Failed, *exchange.refusal};
    case HttpOutcome::NotPrepared: return fail("Не удалось подготовить загрузку");
    case HttpOutcome::NotAnswered: return fail(kNotFetched);
    case HttpOutcome::BodyFailed: return fail(kInterrupted);
  }
  // A body without a stated length ends where the connection does, so a cut one would pass
  // as whole; without a digest only the length can tell.
  if (!download.request.sha256 && (!total || received != *total)) {
    if (!restart_partial_file(download.partial)) return fail(kNotWritten);
    return fail(kInterrupted);
  }
  if (!flush_partial_file(download.partial, writes)) return fail(kNotWritten);
  if (hashed) {
    const auto hex = digest.finish();
    if (!hex || !equals_ignoring_ascii_case(*hex, *download.request.sha256)) {
      drop_partial(download);
      return fail("Контрольная сумма файла не совпала");
    }
  }
  if (!move_partial_file(download.partial, download.partial_path, download.destination)) {
    return fail("Не удалось заменить файл загрузки");
  }
  return {AttemptEnd::Finished, {}};
}

}  // namespace

void pause_this_thread(std::chrono::seconds pause) { std::this_thread::sleep_for(pause); }

Result<fs::path> download_file(const fs::path& base_dir, const DownloadRequest& request,
                               std::uint64_t max_bytes, const DownloadProgress& progress,
                               const DownloadPause& pause) {
  auto destination = prepare_destination(base_dir, request.relative_path);
  if (!destination) return destination.error();
  fs::path partial_path = *destination;
  partial_path += ".partial";
  auto url = validate_download_url(request.url);
  if (!url) return url.error();

  OpenedPartial partial = open_partial_file(partial_path);
  if (partial.status == PartialOpenStatus::Busy) return CoreError{"Файл уже загружается"};
  if (partial.status == PartialOpenStatus::Failed) {
    return CoreError{"Не удалось создать временный файл"};
  }
  std::optional<std::string> validator;
  const Download download{*destination, partial_path, partial.file, *url,
                          request,      max_bytes,    progress,     validator};
  bool started_over = false;
  for (int attempt = 1;; ++attempt) {
    Attempt result = run_attempt(download);
    // Starting over once is part of the attempt that found the partial file unusable.
    if (result.end == AttemptEnd::StartOver && !started_over) {
      started_over = true;
      if (!restart_partial_file(partial.file)) {
        remove_empty_partial_file(partial.file, partial_path);
        return CoreError{kNotWritten};
      }
      result = run_attempt(download);
    }
    if (result.end == AttemptEnd::Finished) return *destination;
    if (!is_retried(result.error) || attempt == kAttempts) {
      remove_empty_partial_file(partial.file, partial_path);
      return result.error;
    }
    pause(kPauses[attempt - 1]);
  }
}
