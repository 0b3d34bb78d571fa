// client_archive.h: one published client release's archive fetched into a release folder of its
// own, resumed from the partial file an earlier attempt or run left, checked for size and
// SHA-256, with a fixed number of attempts at the official server and then one at the release's
// reserve address. Checking what is inside the archive is archive_check.h's.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/net/downloader.h"
#include "core/releases/launcher_task.h"
#include "core/releases/release_manifests.h"
#include "platform/files.h"

// A downloaded file alone in its release folder ("release-" and a fresh UUID in the base folder).
// Dropping it deletes the folder with everything in it, ignoring a failure, unless keep() was
// called. While it lives the folder is locked, so that the next download's clean-up of folders
// left by killed runs passes it by.
class UpdateDownload {
 public:
  UpdateDownload(std::filesystem::path folder, std::filesystem::path file, FileDescriptor lock);
  UpdateDownload(UpdateDownload&& other) noexcept;
  UpdateDownload(const UpdateDownload&) = delete;
  UpdateDownload& operator=(const UpdateDownload&) = delete;
  UpdateDownload& operator=(UpdateDownload&&) = delete;
  ~UpdateDownload();

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& file() const { return file_; }
  // The folder outlives the record (a setup program runs from it).
  void keep() { keep_ = true; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
  FileDescriptor lock_;
  bool keep_ = false;
};

// A new locked release folder in `base_dir` for its owner alone (which must exist; only the
// folder is made), the file to be `file_name` in it. Error: "Не удалось создать папку обновления".
Result<UpdateDownload> make_release_folder(const std::filesystem::path& base_dir,
                                           std::string_view file_name);

// Removes the release folders of `base_dir` that no live UpdateDownload holds: a killed run's
// archive (up to 1 GiB) is never used again.
void remove_stale_release_folders(const std::filesystem::path& base_dir);

// (bytes done, bytes total)
using ArchiveProgress = std::function<void(std::uint64_t, std::uint64_t)>;

// Blocks for the whole download, pauses included: never on the command thread. The partial file
// is `base_dir`/partial/client-<sha256 in lower case>.part; `origin` is the official server's.
// The answer's file is client.zip. Errors: the download's sentences, of which "Загрузка
// обновления прервана" is also the answer to a second download of the same release at once.
Result<UpdateDownload> download_client_archive(const std::filesystem::path& base_dir,
                                               const std::string& origin,
                                               const ClientRelease& release,
                                               const ArchiveProgress& progress,
                                               const DownloadPause& pause = pause_this_thread);

// Judges a redirect of the reserve download before it is connected to: stop once 4 redirects
// were followed (`requested` counts the first address and every hop followed), or when the target
// is no https address without credentials.
bool release_redirect_policy(std::string_view target, unsigned requested);

// The client update's task bar during its download: "Скачивание обновления клиента… P%", P from
// 1 to 90.
LauncherTaskProgress update_download_progress(std::uint64_t done, std::uint64_t total);

// "Запрошенная и стабильная ветки клиента недоступны".
CoreError client_branches_unavailable_error();
