// The client archive download against loopback peers: the official server is a plain HTTP file
// server, the reserve an HTTPS one signed by the test build's own authority. Pauses are recorded,
// never slept.
#include "core/releases/client_archive.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/peers/file_server_peer.h"
#include "tests/peers/tls_reserve_peer.h"
#include "tests/sha256_text.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using Progress = std::pair<std::uint64_t, std::uint64_t>;

const std::string kPath = "/files/client.zip";

// 500 bytes that differ along the file, so a misplaced piece shows.
std::string archive_bytes() {
  std::string bytes;
  for (int i = 0; i < 500; ++i) bytes += static_cast<char>('a' + (i * 7) % 26);
  return bytes;
}

ClientRelease release_of(std::string_view bytes) {
  ClientRelease release;
  release.code = "stable";
  release.version = "1.0.0";
  release.sha256 = sha256_text(bytes);
  release.size_bytes = bytes.size();
  release.url = kPath;
  return release;
}

ScriptedAnswer status_answer(int status) { return ScriptedAnswer{status, {}, "", true}; }

struct Recorded {
  std::vector<std::chrono::seconds> pauses;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  DownloadPause pause() {
    return [this](std::chrono::seconds pause) { pauses.push_back(pause); };
  }
  ArchiveProgress receiver() {
    return [this](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); };
  }
  Result<UpdateDownload> download(const fs::path& base, const FileServerPeer& official,
                                  const ClientRelease& release) {
    return download_client_archive(base, official.url(""), release, receiver(), pause());
  }
};

struct DownloadFolder {
  TempFolder temp;
  fs::path base() const { return temp.path(); }
  fs::path partial(const ClientRelease& release) const {
    return temp.path() / "partial" / ("client-" + release.sha256 + ".part");
  }
  std::vector<std::string> release_folders() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("release-")) names.push_back(name);
    }
    return names;
  }
};

std::vector<std::optional<ScriptedAnswer>> repeated(int status, int times) {
  return std::vector<std::optional<ScriptedAnswer>>(times, status_answer(status));
}

}  // namespace

TEST(ClientArchive, ResumesOrStartsOverAsTheServerAnswers) {
  const std::string bytes = archive_bytes();
  const struct {
    const char* name;
    std::size_t existing;  // bytes of the partial file left by an earlier run
    RangeHandling range;
    std::optional<std::string> content_range;
    std::vector<std::optional<std::string>> ranges_asked;
  } kCases[] = {
      {"resumed from 300 of 500", 300, RangeHandling::Honour, std::nullopt, {"bytes=300-"}},
      {"200 to a range starts over", 300, RangeHandling::Ignore, std::nullopt, {"bytes=300-"}},
      {"another range than asked starts over", 300, RangeHandling::Honour, "bytes 300-498/499",
       {"bytes=300-", std::nullopt}},
      {"a range without the total starts over", 300, RangeHandling::Honour, "bytes 300-499/*",
       {"bytes=300-", std::nullopt}},
      {"a whole partial file asks no range", 500, RangeHandling::Honour, std::nullopt,
       {std::nullopt}},
      {"no partial file", 0, RangeHandling::Honour, std::nullopt, {std::nullopt}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DownloadFolder folder;
    const ClientRelease release = release_of(bytes);
    // The earlier run's prefix is wrong where the server starts over, so only a restart passes.
    const std::string prefix = c.range == RangeHandling::Honour && !c.content_range
                                   ? bytes.substr(0, c.existing)
                                   : std::string(c.existing, '#');
    if (c.existing > 0) write_file(folder.partial(release), prefix);
    FileServerBehaviour behaviour{bytes};
    behaviour.range = c.range;
    behaviour.content_range = c.content_range;
    FileServerPeer peer(behaviour);
    Recorded recorded;
    auto download = recorded.download(folder.base(), peer, release);
    ASSERT_TRUE(download) << download.error().message;
    EXPECT_EQ(read_file(download->file()), bytes);
    EXPECT_EQ(download->file().filename(), "client.zip");
    EXPECT_EQ(download->folder(), download->file().parent_path());
    EXPECT_FALSE(fs::exists(folder.partial(release)));
    EXPECT_TRUE(recorded.pauses.empty());
    std::vector<std::optional<std::string>> asked;
    for (const RecordedRequest& request : peer.requests()) {
      EXPECT_EQ(request.path, kPath);
      asked.push_back(request.range);
    }
    EXPECT_EQ(asked, c.ranges_asked);
    ASSERT_FALSE(recorded.progress.empty());
    const bool resumed = c.existing > 0 && c.existing < 500 && c.range == RangeHandling::Honour &&
                         !c.content_range;
    EXPECT_EQ(recorded.progress.front(), Progress(resumed ? c.existing : 0, 500));
    EXPECT_EQ(recorded.progress.back(), Progress(500, 500));
  }
}

TEST(ClientArchive, ProgressIsReportedOncePerWholePercent) {
  const std::string bytes(100000, 'p');
  DownloadFolder folder;
  FileServerPeer peer(FileServerBehaviour{bytes});
  Recorded recorded;
  auto download = recorded.download(folder.base(), peer, release_of(bytes));
  ASSERT_TRUE(download) << download.error().message;
  std::uint64_t last_whole = 0;
  for (std::size_t i = 1; i + 1 < recorded.progress.size(); ++i) {
    const std::uint64_t whole = std::min<std::uint64_t>(recorded.progress[i].first * 100 / 100000, 99);
    EXPECT_NE(whole, last_whole);
    last_whole = whole;
  }
  EXPECT_LE(recorded.progress.size(), 102u);
}

TEST(ClientArchive, FailuresEndTheDownloadOrLeadToTheNextAttemptAndTheReserve) {
  const std::string bytes = archive_bytes();
  using Pauses = std::vector<std::chrono::seconds>;
  const Pauses kAllPauses{std::chrono::seconds(1), std::chrono::seconds(3),
                          std::chrono::seconds(5)};
  const struct {
    const char* name;
    std::vector<std::optional<ScriptedAnswer>> script;
    bool earlier_partial;  // 200 bytes left by an earlier run
    bool with_reserve;
    std::string error;  // empty: the download succeeds
    Pauses pauses;
    bool reserve_asked;
  } kCases[] = {
      {"206 without a partial file is final", {ScriptedAnswer{206, {}, bytes, true}}, false, true,
       "Официальный сервер не отдал обновление (HTTP 206 /files/client.zip)", {}, false},
      {"404 is final", {status_answer(404)}, false, true,
       "Официальный сервер не отдал обновление (HTTP 404 /files/client.zip)", {}, false},
      {"a redirect is not followed", {ScriptedAnswer{302, {{"Location", "/elsewhere"}}, "", true}},
       false, true, "Официальный сервер не отдал обновление (HTTP 302 /files/client.zip)", {},
       false},
      {"503 four times without a reserve", repeated(503, 4), false, false,
       "Официальный сервер временно не отдал обновление (HTTP 503)", kAllPauses, false},
      {"429 twice, then the file", repeated(429, 2), false, false, "",
       {std::chrono::seconds(1), std::chrono::seconds(3)}, false},
      {"503 four times, then the reserve", repeated(503, 4), true, true, "", kAllPauses, true},
      {"a stated length that differs", {ScriptedAnswer{200, {}, bytes + "x", true}}, false, true,
       "Размер файла обновления не совпал", {}, false},
      {"one byte more", {ScriptedAnswer{200, {}, bytes + "x", false}}, false, true,
       "Размер файла обновления не совпал", {}, false},
      {"one byte less", {ScriptedAnswer{200, {}, bytes.substr(1), false}}, false, true,
       "Размер или SHA-256 файла обновления не совпали", {}, false},
      {"another file of the same size", {ScriptedAnswer{200, {}, std::string(500, 'z'), true}},
       false, true, "Размер или SHA-256 файла обновления не совпали", {}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DownloadFolder folder;
    FileServerBehaviour official{bytes};
    official.script = c.script;
    FileServerPeer peer(official);
    TlsReservePeer reserve(FileServerBehaviour{bytes});
    ClientRelease release = release_of(bytes);
    if (c.with_reserve) release.fallback_url = reserve.url("/reserve/client.zip");
    if (c.earlier_partial) write_file(folder.partial(release), bytes.substr(0, 200));
    Recorded recorded;
    auto download = recorded.download(folder.base(), peer, release);
    if (c.error.empty()) {
      ASSERT_TRUE(download) << download.error().message;
      EXPECT_EQ(read_file(download->file()), bytes);
    } else {
      expect_error(download, c.error);
      EXPECT_TRUE(folder.release_folders().empty());
    }
    EXPECT_EQ(recorded.pauses, c.pauses);
    EXPECT_EQ(reserve.requests().size(), c.reserve_asked ? 1u : 0u);
    // What an earlier run left stays for a later one; a wrong body goes, and an attempt that
    // wrote nothing leaves nothing.
    if (c.earlier_partial) {
      EXPECT_EQ(read_file(folder.partial(release)), bytes.substr(0, 200));
    } else {
      EXPECT_FALSE(fs::exists(folder.partial(release)));
    }
  }
}

TEST(ClientArchive, ABrokenBodyIsResumedByTheNextAttempt) {
  const std::string bytes = archive_bytes();
  for (const BodyEnd end : {BodyEnd::Close, BodyEnd::Reset}) {
    DownloadFolder folder;
    FileServerBehaviour behaviour{bytes};
    behaviour.body_end = end;
    behaviour.cut_after = 120;
    FileServerPeer peer(behaviour);
    Recorded recorded;
    auto download = recorded.download(folder.base(), peer, release_of(bytes));
    ASSERT_TRUE(download) << download.error().message;
    EXPECT_EQ(read_file(download->file()), bytes);
    EXPECT_EQ(recorded.pauses, std::vector<std::chrono::seconds>{std::chrono::seconds(1)});
    ASSERT_EQ(peer.requests().size(), 2u);
    EXPECT_EQ(peer.requests()[1].range, "bytes=120-");
  }
}

TEST(ClientArchive, TheReserveFollowsFourHttpsRedirectsAndConnectsToNoOtherTarget) {
  const std::string bytes = archive_bytes();
  FileServerPeer plain(FileServerBehaviour{bytes});
  const struct {
    const char* name;
    std::map<std::string, std::string> redirects;
    std::string error;
    std::size_t reserve_requests;
  } kCases[] = {
      {"four redirects",
       {{"/r0", "https://127.0.0.1:{port}/r1"},
        {"/r1", "https://127.0.0.1:{port}/r2"},
        {"/r2", "https://127.0.0.1:{port}/r3"},
        {"/r3", "https://127.0.0.1:{port}/r4"}},
       "", 5},
      {"a fifth redirect",
       {{"/r0", "https://127.0.0.1:{port}/r1"},
        {"/r1", "https://127.0.0.1:{port}/r2"},
        {"/r2", "https://127.0.0.1:{port}/r3"},
        {"/r3", "https://127.0.0.1:{port}/r4"},
        {"/r4", "https://127.0.0.1:{port}/r5"}},
       "Резервный сервер не отдал архив клиента", 5},
      {"a redirect to http", {{"/r0", plain.url("/r1")}}, "Резервный сервер не отдал архив клиента",
       1},
      {"a redirect with credentials", {{"/r0", "https://user:secret@127.0.0.1:{port}/r1"}},
       "Резервный сервер не отдал архив клиента", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DownloadFolder folder;
    FileServerBehaviour official{bytes};
    official.script = repeated(500, 4);
    FileServerPeer peer(official);
    FileServerBehaviour reserve_behaviour{bytes};
    reserve_behaviour.redirects = c.redirects;
    TlsReservePeer reserve(reserve_behaviour);
    ClientRelease release = release_of(bytes);
    release.fallback_url = reserve.url("/r0");
    Recorded recorded;
    auto download = recorded.download(folder.base(), peer, release);
    if (c.error.empty()) {
      ASSERT_TRUE(download) << download.error().message;
      EXPECT_EQ(read_file(download->file()), bytes);
      EXPECT_EQ(recorded.progress.front(), Progress(0, 500));
    } else {
      expect_error(download, c.error);
    }
    EXPECT_EQ(reserve.requests().size(), c.reserve_requests);
    EXPECT_TRUE(plain.requests().empty());
  }
}

TEST(ClientArchive, AReserveThatFailsDeletesItsReleaseFolder) {
  const std::string bytes = archive_bytes();
  const struct {
    const char* name;
    std::optional<ScriptedAnswer> answer;
    bool reachable;
    std::string error;
  } kCases[] = {
      {"no server", std::nullopt, false, "Резервная загрузка клиента недоступна"},
      {"404", status_answer(404), true, "Резервный сервер не отдал архив клиента"},
      {"one byte more", ScriptedAnswer{200, {}, bytes + "x", false}, true,
       "Размер файла обновления не совпал"},
      {"wrong bytes", ScriptedAnswer{200, {}, std::string(500, 'z'), true}, true,
       "Размер или SHA-256 файла обновления не совпали"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DownloadFolder folder;
    FileServerBehaviour official{bytes};
    official.script = repeated(503, 4);
    FileServerPeer peer(official);
    FileServerBehaviour reserve_behaviour{bytes};
    reserve_behaviour.script = {c.answer};
    std::optional<TlsReservePeer> reserve;
    ClientRelease release = release_of(bytes);
    if (c.reachable) {
      reserve.emplace(reserve_behaviour);
      release.fallback_url = reserve->url("/client.zip");
    } else {
      // A port nothing listens on: the official peer's, once it is gone, is not safe; port 1 is.
      release.fallback_url = "https://127.0.0.1:1/client.zip";
    }
    Recorded recorded;
    expect_error(recorded.download(folder.base(), peer, release),
                 c.error);
    EXPECT_TRUE(folder.release_folders().empty());
  }
}

TEST(ClientArchive, TheReleaseDigestInUpperCaseNamesTheSamePartialFile) {
  const std::string bytes = archive_bytes();
  DownloadFolder folder;
  ClientRelease release = release_of(bytes);
  write_file(folder.partial(release), bytes.substr(0, 200));
  for (char& c : release.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  FileServerPeer peer(FileServerBehaviour{bytes});
  Recorded recorded;
  auto download = recorded.download(folder.base(), peer, release);
  ASSERT_TRUE(download) << download.error().message;
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].range, "bytes=200-");
}

TEST(ClientArchive, ReleaseFoldersOfKilledRunsGoWhenTheNextDownloadStarts) {
  const std::string bytes = archive_bytes();
  DownloadFolder folder;
  write_file(folder.base() / "release-left-by-a-killed-run" / "client.zip", "old archive");
  write_file(folder.base() / "release-a-file", "not a folder");
  write_file(folder.base() / "kept" / "client.zip", "not a release folder");
  auto live = make_release_folder(folder.base(), "client.zip");
  ASSERT_TRUE(live);
  write_file(live->file(), "being checked");
  FileServerPeer peer(FileServerBehaviour{bytes});
  Recorded recorded;
  auto download = recorded.download(folder.base(), peer, release_of(bytes));
  ASSERT_TRUE(download) << download.error().message;
  EXPECT_FALSE(fs::exists(folder.base() / "release-left-by-a-killed-run"));
  EXPECT_TRUE(fs::exists(folder.base() / "release-a-file"));
  EXPECT_TRUE(fs::exists(folder.base() / "kept" / "client.zip"));
  EXPECT_EQ(read_file(live->file()), "being checked");
}

TEST(ClientArchive, DroppingTheDownloadDeletesItsFolderUnlessKept) {
  DownloadFolder folder;
  fs::path dropped;
  fs::path kept;
  {
    auto first = make_release_folder(folder.base(), "client.zip");
    auto second = make_release_folder(folder.base(), "setup.exe");
    ASSERT_TRUE(first && second);
    write_file(first->file(), "x");
    EXPECT_TRUE(first->folder().filename().string().starts_with("release-"));
    EXPECT_EQ(first->folder().filename().string().size(), 8u + 36u);
    dropped = first->folder();
    kept = second->folder();
    second->keep();
  }
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_TRUE(fs::exists(kept));
  expect_error(make_release_folder(folder.base() / "missing", "client.zip"),
               "Не удалось создать папку обновления");
}

// An update and a bootstrap of one release at once: the second finds the partial file held and
// gets the transient text on every attempt (so its reserve, when there is one, serves it); the
// first's archive is whole.
TEST(ClientArchive, TwoDownloadsOfOneReleaseNeverShareThePartialFile) {
  const std::string bytes = archive_bytes();
  for (const bool second_has_reserve : {false, true}) {
    SCOPED_TRACE(second_has_reserve ? "with a reserve" : "without a reserve");
    DownloadFolder folder;
    FileServerPeer peer(FileServerBehaviour{bytes});
    TlsReservePeer reserve(FileServerBehaviour{bytes});
    const ClientRelease release = release_of(bytes);
    std::mutex mutex;
    std::condition_variable changed;
    bool first_holds = false;
    bool second_done = false;
    Recorded first_recorded;
    std::optional<Result<UpdateDownload>> first;
    std::thread first_thread([&] {
      bool told = false;
      first.emplace(download_client_archive(
          folder.base(), peer.url(""), release,
          [&](std::uint64_t, std::uint64_t) {
            if (told) return;
            told = true;
            std::unique_lock<std::mutex> lock(mutex);
            first_holds = true;
            changed.notify_all();
            changed.wait(lock, [&] { return second_done; });
          },
          first_recorded.pause()));
    });
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return first_holds; });
    }
    ClientRelease second_release = release;
    if (second_has_reserve) second_release.fallback_url = reserve.url("/client.zip");
    Recorded second_recorded;
    auto second = second_recorded.download(folder.base(), peer, second_release);
    {
      std::lock_guard<std::mutex> lock(mutex);
      second_done = true;
    }
    changed.notify_all();
    first_thread.join();
    ASSERT_TRUE(*first) << (*first).error().message;
    EXPECT_EQ(read_file((*first)->file()), bytes);
    EXPECT_EQ(second_recorded.pauses.size(), 3u);
    if (second_has_reserve) {
      ASSERT_TRUE(second) << second.error().message;
      EXPECT_EQ(read_file(second->file()), bytes);
    } else {
      expect_error(second, "Загрузка обновления прервана");
    }
    EXPECT_EQ(peer.requests().size(), 1u);
  }
}

TEST(ClientArchive, TheUpdateTaskBarRunsFromOneToNinety) {
  constexpr std::uint64_t kMiB = 1048576;
  const struct {
    std::uint64_t done, total;
    std::uint8_t percent;
  } kCases[] = {
      {0, 0, 1},
      {0, 500, 1},
      {5, 500, 1},
      {6, 500, 1},
      {300 * kMiB, 500 * kMiB, 54},
      {500, 500, 90},
      {std::numeric_limits<std::uint64_t>::max(), 1, 90},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total));
    const LauncherTaskProgress progress = update_download_progress(c.done, c.total);
    EXPECT_EQ(progress.percent, c.percent);
    EXPECT_EQ(progress.label, "Скачивание обновления клиента… " + std::to_string(c.percent) + "%");
  }
}

TEST(ClientArchive, TheRedirectPolicy) {
  const struct {
    const char* target;
    unsigned requested;
    bool follow;
  } kCases[] = {
      {"https://mirror.example/client.zip", 1, true},
      {"https://mirror.example/client.zip", 4, true},
      {"https://mirror.example/client.zip", 5, false},
      {"http://mirror.example/client.zip", 1, false},
      {"https://user@mirror.example/client.zip", 1, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.requested));
    EXPECT_EQ(release_redirect_policy(c.target, c.requested), c.follow);
  }
}
