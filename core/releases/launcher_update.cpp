/*
 * Fetches the published setup program, proves it twice, starts it on the launcher's own folder and
 * then asks the application to end. apply_launcher_release_command runs the steps in a fixed
 * order: permission, manifest, download, permission again, claim on the game files, verification,
 * start. The download is hashed while it streams to disk, and verification hashes it again through
 * a new descriptor while making the copy that is started. The UpdateDownload passed between the
 * steps owns the release folder, so an early return drops that folder and only the final keep()
 * leaves it in place.
 */
#include "core/releases/launcher_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "base/text.h"
#include "base/version.h"
#include "core/game_folder/game_operation_lock.h"
#include "core/releases/client_archive.h"
#include "core/releases/release_manifests.h"
#include "core/releases/releases.h"
#include "core/store/app_state.h"
#include "platform/digest.h"
#include "platform/process_start.h"
#include "platform/random.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {

const CoreError kSizeMismatch{"Размер файла обновления не совпал"};
const CoreError kSaveFailed{"Не удалось сохранить обновление"};
const CoreError kNotRegistered{
    "Обновление на месте доступно только для зарегистрированной установки лаунчера"};
const CoreError kDigestMismatch{"Файл обновления не совпал с опубликованной контрольной суммой"};
const CoreError kBusy{"Уже выполняется обновление"};
// Compared with the text of the lock's error in claim_quiet_game_files, so it has to match that
// text exactly. If the two drift apart, the lock's own wording is answered in place of kBusy.
constexpr std::string_view kGameOperationBusy = "Операция с файлами игры уже выполняется";

// What the two download callbacks share. The release folder and the file are empty until the
// response's length has been accepted; the count and the digest then grow chunk by chunk. Members
// are destroyed in reverse order, so after a failure the descriptor goes before the folder that
// holds its file.
struct InstallerDownload {
  std::optional<UpdateDownload> release;
  std::optional<FileDescriptor> file;
  std::uint64_t received = 0;
  Sha256 digest;
};

// The private release folder (see make_release_folder) and the file made there exclusively,
// never through a link: no other user can put another program where the check will look.
Result<void> create_setup_file(const fs::path& installer_dir, InstallerDownload& download) {
  auto release = make_release_folder(installer_dir, "launcher-setup.exe");
  if (!release) return release.error();
  download.release.emplace(std::move(*release));
  // O_EXCL refuses a name that already exists, and O_CLOEXEC keeps this writable descriptor out of
  // programs the launcher starts meanwhile.
  download.file.emplace(::open(download.release->file().c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  // The optional is filled even when open failed, so the descriptor inside it is what has to be
  // tested.
  if (!*download.file) return kSaveFailed;
  return {};
}

// The length callback creates the file before the first chunk arrives, which is why the chunk
// callback may use it unchecked. On success the caller receives the folder, with the file written
// out and closed.
Result<UpdateDownload> download_launcher_installer(const std::string& origin,
                                                   const fs::path& installer_dir,
                                                   const LauncherRelease& release) {
  InstallerDownload download;
  auto fetched = request_official_server(
      origin, release.url, std::chrono::seconds(300),
      [&](std::string_view chunk) -> Result<void> {
        // The count never passes the published size, so the subtraction cannot wrap. With 100
        // bytes published and 90 received, a chunk of 10 is taken and one of 11 is refused before
        // anything of it is written.
        if (chunk.size() > release.size_bytes - download.received) return kSizeMismatch;
        download.received += chunk.size();
        download.digest.add(chunk);
        if (!write_all(download.file->get(), chunk)) return kSaveFailed;
        return {};
      },
      [&](std::optional<std::uint64_t> length) -> Result<void> {
        // A response that names no length is let through; the count taken after the transfer
        // settles its size.
        if (length && *length != release.size_bytes) return kSizeMismatch;
        return create_setup_file(installer_dir, download);
      },
      CoreError{"Загрузка обновления прервана"});
  if (!fetched) return fetched.error();
  const auto digest = download.digest.finish();
  // Catches a body that ended early, which the check on each chunk cannot see, and a digest that
  // could not be finished.
  if (download.received != release.size_bytes || !digest ||
      !equals_ignoring_ascii_case(*digest, release.sha256)) {
    return CoreError{"Размер или SHA-256 файла обновления не совпали"};
  }
  // Write errors may surface only at fsync or close, so both results count before the download is
  // called saved.
  if (::fsync(download.file->get()) != 0 || !download.file->close()) return kSaveFailed;
  return std::move(*download.release);
}

// Answers false on every doubt: a failed lookup, a value that is not text, an empty one, or a
// folder that cannot be resolved. canonical follows links and needs an existing path, so two
// spellings of one folder compare equal.
bool is_registered_installation(const fs::path& registry_file, const fs::path& program_dir) {
  const RegistryLookup lookup =
      query_registry_value(registry_file, kLauncherUninstallKey, "InstallLocation");
  const auto* location = lookup.data ? std::get_if<std::string>(&*lookup.data) : nullptr;
  if (lookup.status != RegistryStatus::Done || location == nullptr || location->empty()) {
    return false;
  }
  std::error_code error;
  const fs::path registered = fs::canonical(*location, error);
  if (error) return false;
  const fs::path running = fs::canonical(program_dir, error);
  return !error && registered == running;
}

// The hand-off ends the launcher, so it is refused while a change of game files or a preset
// bootstrap runs; the lock it answers keeps new changes out until the setup program has started.
Result<GameOperationLock> claim_quiet_game_files(const fs::path& backup_dir,
                                                 const std::function<bool()>& bootstrap_running) {
  if (bootstrap_running()) return kBusy;
  auto lock = acquire_game_operation_lock(backup_dir);
  // Only the busy text is replaced; another lock error goes to the caller unchanged.
  if (!lock && lock.error().message == kGameOperationBusy) return kBusy;
  return lock;
}

// Asked before the download and again after it: the player may turn automatic updates off
// meanwhile. The store is held for the read alone.
Result<void> ensure_update_allowed(AppState& state, bool automatic) {
  auto guard = lock_database(state);
  if (!guard) return guard.error();
  const auto settings = read_release_settings(guard->db());
  if (!settings) return settings.error();
  return ensure_auto_update_allowed(settings->auto_update, automatic);
}

}  // namespace

Result<VerifiedInstaller> verify_installer(const fs::path& setup_file,
                                           std::string_view expected_sha256,
                                           const fs::path& registry_file,
                                           const fs::path& program_dir) {
  if (program_dir.empty()) return CoreError{"Не удалось определить путь лаунчера"};
  // O_NONBLOCK keeps the open from hanging should the name lead to a pipe; the regular file test
  // below then refuses it.
  const FileDescriptor source(
      ::open(setup_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!source || ::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return CoreError{"Не удалось открыть файл обновления для проверки"};
  }
  // Asked before anything is copied, so an unregistered launcher leaves no checked folder behind.
  if (!is_registered_installation(registry_file, program_dir)) return kNotRegistered;
  // wine opens a Windows program again by its name, so the bytes judged are copied, as they are
  // hashed, into a folder made now that only this user can write, and that copy is what starts.
  const fs::path checked_dir = setup_file.parent_path() / ("checked-" + uuid_v4());
  // mkdir fails on an existing name, so a folder that was already there is never reused.
  if (::mkdir(checked_dir.c_str(), 0700) != 0) return kSaveFailed;
  const fs::path copy_path = checked_dir / setup_file.filename();
  const HashedCopy copy = copy_file_hashing(source.get(), copy_path);
  if (copy.status != HashedCopyStatus::Copied) return kSaveFailed;
  // The digest belongs to the bytes read from the source descriptor during the copy, not to a
  // later reading of the file by name.
  if (!equals_ignoring_ascii_case(hex_lower(copy.sha256), expected_sha256)) return kDigestMismatch;
  if (::chmod(copy_path.c_str(), 0700) != 0) return kSaveFailed;
  VerifiedInstaller installer{
      FileDescriptor(::open(copy_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)), copy_path};
  if (!installer.file) return kSaveFailed;
  return installer;
}

Result<void> start_verified_installer(const VerifiedInstaller& installer,
                                      const fs::path& program_dir) {
  const std::vector<std::string> arguments{"/UPDATE",    "/VERYSILENT", "/SUPPRESSMSGBOXES",
                                           "/NORESTART", "/NOCANCEL",   "/DIR=" + program_dir.string()};
  const auto started = start_program_from(installer.file, installer.path, {}, arguments);
  if (!std::holds_alternative<ChildProcess>(started)) {
    return CoreError{"Не удалось запустить проверенный установщик"};
  }
  return {};
}

Result<UpdateSummary> apply_launcher_release_command(AppState& state, std::string_view version,
                                                     bool automatic,
                                                     const std::function<bool()>& bootstrap_running,
                                                     const std::function<void()>& end_application) {
  if (auto allowed = ensure_update_allowed(state, automatic); !allowed) return allowed.error();
  const auto release = fetch_launcher_manifest(state.environment.update_origin);
  if (!release) return release.error();
  // A release other than the one chosen is not installed in its place: if 1.3 was published after
  // 1.2 was offered, a request for 1.2 ends here. An empty manifest answer and a version no newer
  // than the running one end here too.
  if (!*release || (*release)->version != version ||
      !is_newer_version((*release)->version, kLauncherVersion)) {
    return CoreError{"Выбранное обновление лаунчера больше недоступно"};
  }
  // An empty base would turn the path below into a relative one, under whatever the current folder
  // is.
  if (state.environment.shell_data_dir.empty()) {
    return CoreError{"Не удалось определить папку данных оболочки"};
  }
  const fs::path installer_dir = state.environment.shell_data_dir / "installer-updates";
  if (create_private_folder(installer_dir)) return CoreError{"Не удалось создать папку установщика"};
  auto download = download_launcher_installer(state.environment.update_origin, installer_dir,
                                              **release);
  if (!download) return download.error();

  if (auto allowed = ensure_update_allowed(state, automatic); !allowed) return allowed.error();
  // The installer's digest and its start run with the store free; the game files stay quiet
  // through their own claim.
  const auto quiet = claim_quiet_game_files(state.backup_dir, bootstrap_running);
  if (!quiet) return quiet.error();
  const fs::path& program_dir = state.environment.program_dir;
  const auto installer = verify_installer(download->file(), (*release)->sha256,
                                          state.environment.registry_file, program_dir);
  if (!installer) return installer.error();
  // The last step that can answer an error: once the setup program runs, the command reports
  // success.
  if (auto started = start_verified_installer(*installer, program_dir); !started) {
    return started.error();
  }
  // The installer runs already: the line waits for the store rather than going missing.
  (void)write_log(wait_for_database(state).db(), state.environment.clock, "info",
                  "Проверенный установщик " + (*release)->version + " запущен");
  end_application();
  // Without this the release folder would go when download is destroyed, and with it the checked
  // copy the setup program was started from.
  download->keep();
  return UpdateSummary{};
}
