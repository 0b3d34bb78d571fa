/*
 * Drives download_file against a scripted local HTTP server and checks what it returns, what it
 * leaves on disk, which Range and If-Range headers it sends and which pauses it asks for. Most
 * tests go through download(), which gathers the calls to both callbacks in a DownloadRun, while
 * the server's log supplies the request side. The fixture names the target and its .partial
 * sibling inside a temporary folder. Cases looped over in one test share that folder, so a case
 * that needs a clean start removes "files" first.
 */
#include "core/net/downloader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "platform/files.h"
#include "tests/peers/file_server_peer.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256 is 1
// (7936 + 1, cut to eight bits). A resume that lands 256 bytes off therefore changes the content
// instead of going unnoticed.
std::string sample_file(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 251) & 0xff);
  return bytes;
}

// A missing file reads as an empty string, so a test that expects empty content has to check that
// the file exists as well.
std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, closed at the end of the statement, so the bytes can be read back as
// soon as this returns. Earlier content is truncated.
void write_whole(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// sha256_file takes a path, so the bytes go through a scratch file. It is removed again before the
// download starts and sits beside "files", not in it.
std::string sha256_of(const fs::path& folder, std::string_view bytes) {
  const fs::path file = folder / "digest-input";
  write_whole(file, bytes);
  auto digest = sha256_file(file);
  fs::remove(file);
  return digest ? *digest : "";
}

// One call of the progress callback. `received` is a running count that includes the bytes kept
// from a partial file, so a resumed download starts above zero.
struct Progress {
  std::uint64_t received;
  std::optional<std::uint64_t> total;
};

// One download with its progress calls and the pauses it asked for, none of them waited.
struct DownloadRun {
  // Holds an error until download() overwrites it, so a run that never took place cannot pass for
  // a success.
  Result<fs::path> result = CoreError{"not run"};
  std::vector<Progress> progress;
  std::vector<std::chrono::seconds> pauses;
};

// Runs one download to its end and records both callbacks. The pause callback returns at once, so
// retries follow each other without the real waits. The default relative path has to match the
// fixture's `target` and `partial`.
DownloadRun download(const fs::path& base, const std::string& url, std::uint64_t max_bytes,
             std::optional<std::string> sha256 = std::nullopt,
             const std::string& relative_path = "files/f.bin") {
  DownloadRun run;
  DownloadRequest request{url, relative_path, std::nullopt};
  if (sha256) request.sha256 = *sha256;
  run.result = download_file(
      base, request, max_bytes,
      [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        run.progress.push_back({received, total});
      },
      [&](std::chrono::seconds pause) { run.pauses.push_back(pause); });
  return run;
}

// The download gave the file at `path` with `content`, or failed with `error` when it is set.
void expect_outcome(const DownloadRun& run, const std::string& error, const fs::path& path,
                    std::string_view content) {
  // ASSERT_ leaves only this helper, not the test that called it: the caller goes on with its own
  // checks after a failure here.
  if (!error.empty()) {
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message, error);
    return;
  }
  ASSERT_TRUE(run.result) << run.result.error().message;
  EXPECT_EQ(*run.result, path);
  EXPECT_EQ(read_whole(path), content);
}

// The Range header of each request in the server's log, nullopt where there was none. A retry or a
// fresh start adds an entry, so the length of the list also tells how many requests were made.
std::vector<std::optional<std::string>> ranges_asked(const FileServerPeer& server) {
  std::vector<std::optional<std::string>> ranges;
  for (const auto& request : server.requests()) ranges.push_back(request.range);
  return ranges;
}

}  // namespace

class DownloadFile : public ::testing::Test {
 protected:
  // Must stay the first member: `target` and `partial` are initialised from it, and members are
  // initialised in order of declaration.
  TempFolder folder;
  fs::path target = folder.path() / "files" / "f.bin";
  fs::path partial = folder.path() / "files" / "f.bin.partial";

  // Plays the part of an earlier, unfinished start. The folder is created here because no download
  // may have run yet; a partial file already there is overwritten.
  void hold_partial(std::string_view bytes) {
    fs::create_directories(partial.parent_path());
    write_whole(partial, bytes);
  }
};

TEST_F(DownloadFile, FetchesInChunksChecksTheDigestAndMovesThePartialFileOver) {
  const std::string file = sample_file(200000);
  FileServerPeer server({.file = file});
  std::string digest = sha256_of(folder.path(), file);
  // The digest is passed in capitals, so the download succeeds only if the comparison ignores the
  // case of the hex digits.
  for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto run = download(folder.path(), server.url("/f.bin"), file.size(), digest);
  ASSERT_TRUE(run.result) << run.result.error().message;
  EXPECT_EQ(*run.result, target);
  EXPECT_EQ(read_whole(target), file);
  EXPECT_FALSE(fs::exists(partial));
  ASSERT_FALSE(run.progress.empty());
  std::uint64_t previous = 0;
  for (const auto& step : run.progress) {
    // The subtraction is unsigned: a count that went backwards would wrap to a huge number and
    // fail here too. 200000 bytes need at least four such steps, as three give at most 196608.
    EXPECT_LE(step.received - previous, 65536u);
    EXPECT_EQ(step.total, file.size());
    previous = step.received;
  }
  EXPECT_EQ(previous, file.size());
  // One request without a Range: with nothing on disk there is nothing to resume.
  EXPECT_EQ(ranges_asked(server), std::vector<std::optional<std::string>>{std::nullopt});
  EXPECT_TRUE(run.pauses.empty());
}

TEST_F(DownloadFile, ACutBodyIsResumedFromExactlyTheBytesOnDisk) {
  const std::string file = sample_file(150000);
  const std::string digest = sha256_of(folder.path(), file);
  // An orderly close and a connection reset reach the reader differently, and a reset can discard
  // bytes not yet read. Both must lead to a resume, not to a failure or a fresh start.
  for (BodyEnd end : {BodyEnd::Close, BodyEnd::Reset}) {
    SCOPED_TRACE(end == BodyEnd::Close ? "closed" : "reset");
    fs::remove_all(folder.path() / "files");
    // The cut strikes one answer only: 80000 bytes are still owed after it, more than cut_after,
    // and yet two requests are enough.
    FileServerPeer server({.file = file, .body_end = end, .cut_after = 70000});
    auto run = download(folder.path(), server.url("/f.bin"), 1 << 20, digest);
    ASSERT_TRUE(run.result) << run.result.error().message;
    EXPECT_EQ(read_whole(target), file);
    // One cut costs one retry, so only the first pause of the 1, 3, 5 second series is asked for.
    EXPECT_EQ(run.pauses, std::vector<std::chrono::seconds>{1s});
    const auto ranges = ranges_asked(server);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], std::nullopt);
    // The reader may have got fewer bytes than were sent before the cut; it asks for what it has.
    const std::uint64_t resumed_at = run.progress.back().received - (file.size() - 70000);
    ASSERT_TRUE(ranges[1]);
    EXPECT_EQ(*ranges[1], "bytes=" + std::to_string(resumed_at) + "-");
  }
}

TEST_F(DownloadFile, APartialFileIsResumedOnlyWhenTheServerSendsThatRange) {
  const std::string file = sample_file(100000);
  const std::string digest = sha256_of(folder.path(), file);
  // None of the file's own content: if a case that must start over kept these bytes, the digest
  // and the content check would both fail.
  const std::string bad_prefix(40000, 'z');
  // The held length decides the Range asked for. 40000 held bytes ask for "bytes=40000-"; the file
  // plus "tail" is 100004 bytes, past the end of a 100000-byte file, so the server answers 416. A
  // partial file of 1 << 20 bytes already fills the cap given below, so no range is asked for at
  // all.
  const struct {
    const char* name;
    RangeHandling range;
    std::optional<std::string> content_range;
    std::string held;
    // A 200 already carries the whole file, so starting over needs no second request. A wrong
    // Content-Range or a 416 gives nothing usable, hence the second request without a Range.
    std::vector<std::optional<std::string>> ranges;
    std::uint64_t counted_from;  // what the first progress call adds its chunk to
  } kCases[] = {
      {"206 appends", RangeHandling::Honour, std::nullopt, file.substr(0, 40000),
       {"bytes=40000-"}, 40000},
      {"200 starts over", RangeHandling::Ignore, std::nullopt, bad_prefix, {"bytes=40000-"}, 0},
      {"another range starts over", RangeHandling::Honour, "bytes 0-59999/100000", bad_prefix,
       {"bytes=40000-", std::nullopt}, 0},
      {"416 starts over", RangeHandling::Honour, std::nullopt, file + "tail",
       {"bytes=100004-", std::nullopt}, 0},
      {"as much as the cap: no range", RangeHandling::Honour, std::nullopt,
       std::string(1 << 20, 'z'), {std::nullopt}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The target of the previous case is still in place, so from the second case on the download
    // also has to replace an existing file.
    hold_partial(c.held);
    FileServerPeer server({.file = file, .range = c.range, .content_range = c.content_range});
    auto run = download(folder.path(), server.url("/f.bin"), 1 << 20, digest);
    ASSERT_TRUE(run.result) << run.result.error().message;
    EXPECT_EQ(read_whole(target), file);
    EXPECT_EQ(ranges_asked(server), c.ranges);
    ASSERT_FALSE(run.progress.empty());
    // The first call tells whether the held bytes were counted: it must lie in 40001 to 105536
    // when they are appended to, and in 1 to 65536 when the download starts over.
    EXPECT_GT(run.progress.front().received, c.counted_from);
    EXPECT_LE(run.progress.front().received, c.counted_from + 65536);
    // Dropping the partial file and asking again is not a retry after a failure, so it asks for no
    // pause.
    EXPECT_TRUE(run.pauses.empty());
  }
}

// The first 416 drops the three held bytes and leads to a request without a Range; the second one
// ends the download.
TEST_F(DownloadFile, StartsOverOnlyOnceWhenTheServerKeepsRefusingTheRange) {
  hold_partial("abc");
  const ScriptedAnswer refused{.status = 416};
  // Once the script is used up the server sends the file, so a third request would have succeeded.
  // The failure expected below shows that none was made.
  FileServerPeer server({.file = "abcdef", .script = {refused, refused}});
  auto run = download(folder.path(), server.url("/f.bin"), 100, sha256_of(folder.path(), "abcdef"));
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().message, "Сервер не отдал файл");
  // The outer parentheses keep the comma in the braced list from splitting the macro's arguments.
  EXPECT_EQ(ranges_asked(server),
            (std::vector<std::optional<std::string>>{"bytes=3-", std::nullopt}));
}

// Without a digest, bytes on disk are continued only when the server confirms, through
// If-Range, that it still serves the version they came from; a partial file left by an earlier
// start has no such proof and is fetched again whole.
TEST_F(DownloadFile, WithoutADigestOnlyTheSameVersionIsResumed) {
  const std::string file = sample_file(150000);
  // The same 150000 bytes in length but shifted by one, so the size alone cannot tell the two
  // versions apart.
  const std::string republished = sample_file(150001).substr(1);
  const struct {
    const char* name;
    std::string held;  // left by an earlier start
    std::vector<std::pair<std::string, std::string>> validators;
    BodyEnd body_end;
    // "(held)" stands for a range that starts past zero. The exact offset is left open because it
    // depends on how much arrived before the cut.
    std::vector<std::optional<std::string>> ranges;
    // Runs parallel to `ranges`: entry n belongs to request n. A weak ETag (W/) vouches for
    // equivalent content, not for identical bytes, so it must not appear here. Last-Modified takes
    // its place if there is one; otherwise the file is fetched whole.
    std::vector<std::optional<std::string>> if_ranges;
  } kCases[] = {
      {"republished between two starts", republished.substr(0, 40000), {}, BodyEnd::Whole,
       {std::nullopt}, {std::nullopt}},
      {"cut, no validator: whole again", "", {}, BodyEnd::Close, {std::nullopt, std::nullopt},
       {std::nullopt, std::nullopt}},
      {"cut, strong ETag", "", {{"ETag", "\"v7\""}}, BodyEnd::Close, {std::nullopt, "(held)"},
       {std::nullopt, "\"v7\""}},
      {"cut, weak ETag: the date", "",
       {{"ETag", "W/\"v7\""}, {"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT"}}, BodyEnd::Close,
       {std::nullopt, "(held)"}, {std::nullopt, "Tue, 01 Dec 2026 10:00:00 GMT"}},
      {"cut, only a weak ETag: whole again", "", {{"ETag", "W/\"v7\""}}, BodyEnd::Close,
       {std::nullopt, std::nullopt}, {std::nullopt, std::nullopt}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder.path() / "files");
    if (!c.held.empty()) hold_partial(c.held);
    FileServerPeer server({.file = file, .body_end = c.body_end, .cut_after = 70000,
                           .validators = c.validators});
    // No digest is passed, which leaves the validators as the only proof that held bytes belong to
    // the file.
    auto run = download(folder.path(), server.url("/f.bin"), 1 << 20);
    ASSERT_TRUE(run.result) << run.result.error().message;
    EXPECT_EQ(read_whole(target), file);
    std::vector<std::optional<std::string>> ranges;
    std::vector<std::optional<std::string>> if_ranges;
    for (const auto& request : server.requests()) {
      // "bytes=0-" is left as it is, so a pointless range from the start would show as a mismatch
      // instead of passing for a resume.
      ranges.push_back(request.range && request.range != "bytes=0-" ? "(held)" : request.range);
      if_ranges.push_back(request.if_range);
    }
    EXPECT_EQ(ranges, c.ranges);
    EXPECT_EQ(if_ranges, c.if_ranges);
  }
}

TEST_F(DownloadFile, RetriesTransientFailuresWithPausesOfOneThreeAndFiveSeconds) {
  const ScriptedAnswer busy{.status = 503};
  // Without a digest or a stated length, a body that ends where the connection does may have
  // been cut anywhere: it is no file, and nothing of it is kept.
  const ScriptedAnswer unmeasured{.body = "pay", .states_length = false};
  const struct {
    const char* name;
    // Answers used up one per request; after the last one the server sends "payload".
    std::vector<std::optional<ScriptedAnswer>> script;
    std::string error;  // empty: the file arrives
    // Three pauses are the most there can be, so four attempts in all: the fourth 503 is reported
    // instead of waited out. An empty list means the first answer was final.
    std::vector<std::chrono::seconds> pauses;
  } kCases[] = {
      {"four 503s", {busy, busy, busy, busy}, "Сервер временно не отдал файл", {1s, 3s, 5s}},
      {"429 then 408 then the file", {ScriptedAnswer{.status = 429}, ScriptedAnswer{.status = 408}},
       "", {1s, 3s}},
      {"404 is final", {ScriptedAnswer{.status = 404}}, "Сервер не отдал файл", {}},
      {"a body of no stated length, then the file", {unmeasured}, "", {1s}},
      {"never a stated length", {unmeasured, unmeasured, unmeasured, unmeasured},
       "Загрузка прервана", {1s, 3s, 5s}},
      {"a stated length over the cap", {ScriptedAnswer{.body = std::string(101, 'x')}},
       "Файл больше допустимого размера", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's target and partial file, so the checks below speak of this case
    // alone.
    fs::remove_all(folder.path() / "files");
    FileServerPeer server({.file = "payload", .script = c.script});
    auto run = download(folder.path(), server.url("/f.bin"), 100);
    expect_outcome(run, c.error, target, "payload");
    EXPECT_EQ(run.pauses, c.pauses);
    // Each pause is followed by exactly one more request: {1s, 3s, 5s} makes four, an empty list
    // one.
    EXPECT_EQ(server.requests().size(), c.pauses.size() + 1);
    // No byte came, or none worth keeping: no partial file is left behind.
    EXPECT_FALSE(fs::exists(partial));
  }
}

TEST_F(DownloadFile, TheCapAndTheDigestKeepOrDropThePartialFile) {
  const std::string held = "held bytes";
  const struct {
    const char* name;
    ScriptedAnswer answer;
    std::uint64_t max_bytes;
    std::optional<std::string> sha256;
    std::string error;  // empty: the file arrives
    // Kept only when the stated length alone refuses the answer, before any byte of it replaces
    // the held ones. Too long a stream or a wrong digest shows only after the body has been
    // written, and those bytes must not be left for a later start to resume.
    bool partial_kept;
  } kCases[] = {
      {"exactly the cap", {.body = std::string(100, 'x')}, 100, std::nullopt, "", false},
      {"stated over the cap", {.body = std::string(101, 'x')}, 100, std::nullopt,
       "Файл больше допустимого размера", true},
      {"streamed over the cap", {.body = std::string(101, 'x'), .states_length = false}, 100,
       std::nullopt, "Файл больше допустимого размера", false},
      {"another digest", {.body = "abc"}, 100, std::string(64, '0'),
       "Контрольная сумма файла не совпала", false},
      {"a digest of another length", {.body = "abc"}, 100, "abc",
       "Контрольная сумма файла не совпала", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    hold_partial(held);
    FileServerPeer server({.script = {c.answer}});
    auto run = download(folder.path(), server.url("/f.bin"), c.max_bytes, c.sha256);
    // The body counts only for the case that succeeds; with an error set, expect_outcome looks at
    // the message and returns.
    expect_outcome(run, c.error, target, c.answer.body);
    EXPECT_EQ(fs::exists(partial), c.partial_kept);
    if (c.partial_kept) {
      EXPECT_EQ(read_whole(partial), held);
    }
    // None of these failures is retried: another attempt would meet the same cap or the same
    // digest.
    EXPECT_TRUE(run.pauses.empty());
  }
}

TEST_F(DownloadFile, AnEmptyBodyGivesAnEmptyFileWithoutProgress) {
  FileServerPeer server({.file = ""});
  auto run = download(folder.path(), server.url("/f.bin"), 100, sha256_of(folder.path(), ""));
  ASSERT_TRUE(run.result) << run.result.error().message;
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  // Progress is reported per chunk received, and an empty body has none.
  EXPECT_TRUE(run.progress.empty());
}

TEST_F(DownloadFile, EveryRedirectHopKeepsTheUrlRule) {
  FileServerBehaviour behaviour{.file = "payload"};
  behaviour.redirects = {
      {"/relative", "next"},
      {"/next", "/f.bin"},
      {"/loop", "/loop"},
      {"/userinfo", "http://user@127.0.0.1:{port}/f.bin"},
      {"/private", "http://10.0.0.5/f.bin"},
      {"/foreign-http", "http://files.example/f.bin"},
      {"/other-scheme", "ftp://127.0.0.1:{port}/f.bin"},
  };
  FileServerPeer server(behaviour);
  const struct {
    const char* name;
    const char* path;
    std::string error;  // empty: the file arrives
    // Requests this case adds. The relative chain asks for /relative, /next and /f.bin, which
    // makes 3. The loop takes four attempts of four requests each, the first address and three
    // hops, which makes 16.
    std::size_t requests;
  } kCases[] = {
      {"a relative chain", "/relative", "", 3},
      {"a loop is a failed send, retried", "/loop", "Не удалось скачать файл", 16},
      {"userinfo", "/userinfo", "Адрес загрузки не должен содержать логин", 1},
      {"a private address", "/private", "Разрешены только HTTPS и локальный HTTP", 1},
      {"plain http to a foreign host", "/foreign-http",
       "Разрешены только HTTPS и локальный HTTP", 1},
      {"another scheme", "/other-scheme", "Разрешены только HTTPS и локальный HTTP", 1},
  };
  // The server outlives the cases and its counters never restart, so the expected count is a
  // running sum.
  std::size_t asked = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder.path() / "files");
    auto run = download(folder.path(), server.url(c.path), 100);
    expect_outcome(run, c.error, target, "payload");
    asked += c.requests;
    // A refused hop is never connected to: only the answers that named it were asked for.
    EXPECT_EQ(server.requests().size(), asked);
    // Counted apart from requests, so a hop that was connected to and then dropped without a
    // request would show as well.
    EXPECT_EQ(server.connections(), asked);
  }
}

TEST_F(DownloadFile, TheDestinationStaysInsideTheBaseFolder) {
  FileServerPeer server({.file = "payload"});
  const std::string outside = "Путь загрузки выходит за пределы папки лаунчера";
  fs::create_directories(folder.path() / "base");
  // The link leads to the parent of the base folder, so "link/f.bin" leaves the base without a
  // ".." in its text. Checking the text alone would let it through.
  fs::create_symlink(folder.path(), folder.path() / "base" / "link");
  const struct {
    const char* name;
    const char* relative_path;
    // A backslash counts as a separator here even though Linux allows it in file names. ".." is
    // refused even where the path would end up inside, as in "a/../f.bin", and a dot is refused at
    // the start but dropped further in.
    std::string error;  // empty: lands at `lands_at`
    const char* lands_at;
  } kCases[] = {
      {"empty", "", outside, ""},
      {"absolute", "/etc/f.bin", outside, ""},
      {"backslash root", "\\f.bin", outside, ""},
      {"drive letter", "C:f.bin", outside, ""},
      {"leading dot", "./f.bin", outside, ""},
      {"two dots inside", "a/../f.bin", outside, ""},
      {"two dots behind a backslash", "a\\..\\..\\f.bin", outside, ""},
      {"through a link out", "link/f.bin", outside, ""},
      {"a dot and a doubled separator inside", "a/./b//f.bin", "", "a/b/f.bin"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto run = download(folder.path() / "base", server.url("/f.bin"), 100, std::nullopt,
                        c.relative_path);
    expect_outcome(run, c.error, folder.path() / "base" / c.lands_at, "payload");
  }
  // The one accepted path made the one request: the other eight were refused before the server was
  // contacted.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DownloadFile, ASecondDownloadOfTheSameTargetIsRefusedWhileTheFirstWrites) {
  const std::string file = sample_file(100000);
  FileServerPeer server({.file = file});
  // Filled on the first progress call, so later calls of the same callback do not start yet
  // another download.
  std::optional<DownloadRun> second;
  const std::string url = server.url("/f.bin");
  // The path must equal the default in download(), or the two would not compete for one target.
  DownloadRequest request{url, "files/f.bin", std::nullopt};
  auto first = download_file(
      folder.path(), request, 1 << 20,
      [&](std::uint64_t, std::optional<std::uint64_t>) {
        // Started from inside the first download's callback, so the first is certain to be still
        // under way. No threads or timing are involved.
        if (!second) second = download(folder.path(), server.url("/f.bin"), 1 << 20);
      },
      [](std::chrono::seconds) {});
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(read_whole(target), file);
  ASSERT_TRUE(second);
  ASSERT_FALSE(second->result);
  EXPECT_EQ(second->result.error().message, "Файл уже загружается");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DownloadFile, AReplacedFileKeepsItsPermissions) {
  fs::create_directories(target.parent_path());
  ASSERT_TRUE(replace_file_atomically(target, "old"));
  // Narrower than a new file usually gets, so the check below can tell kept permissions from
  // default ones.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  FileServerPeer server({.file = "new"});
  auto run = download(folder.path(), server.url("/f.bin"), 100);
  ASSERT_TRUE(run.result) << run.result.error().message;
  EXPECT_EQ(read_whole(target), "new");
  // The mask leaves the read, write and execute bits and drops any set-id or sticky bit.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}
